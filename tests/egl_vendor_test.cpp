// The page process's EGL vendor, loaded by the system's EGL dispatcher as the page process loads it:
// in a process of its own (the dispatcher reads its vendors once per process).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "host/egl_vendors.hpp"

using namespace dovrelan::host;

namespace {

// Runs in the child: any failed expectation ends it with a message and a non-zero code.
[[noreturn]] void check_vendor_through_dispatcher() {
  // The variable has to be set before libEGL is loaded and called, since the dispatcher picks its
  // vendors once. The two null arguments stand for a user without lists of their own.
  auto vendors = egl_vendors_first(DOVRELAN_EGL_VENDOR_DIR, nullptr, nullptr);
  setenv(vendors.name, vendors.value.c_str(), 1);
  // _Exit ends the child at once, without running exit handlers or destructors, and the message on
  // stderr names the step that failed.
  auto fail = [](const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::_Exit(1);
  };
  void* egl = dlopen("libEGL.so.1", RTLD_NOW);
  if (!egl) fail("no libEGL");
  auto fn = [&](const char* name) {
    void* f = dlsym(egl, name);
    if (!f) fail(name);
    return f;
  };
  auto get_platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYPROC>(fn("eglGetPlatformDisplay"));
  auto get_display = reinterpret_cast<PFNEGLGETDISPLAYPROC>(fn("eglGetDisplay"));
  auto initialize = reinterpret_cast<PFNEGLINITIALIZEPROC>(fn("eglInitialize"));
  auto query_string = reinterpret_cast<PFNEGLQUERYSTRINGPROC>(fn("eglQueryString"));
  auto get_configs = reinterpret_cast<PFNEGLGETCONFIGSPROC>(fn("eglGetConfigs"));
  auto bind_api = reinterpret_cast<PFNEGLBINDAPIPROC>(fn("eglBindAPI"));
  auto create_context = reinterpret_cast<PFNEGLCREATECONTEXTPROC>(fn("eglCreateContext"));
  auto get_error = reinterpret_cast<PFNEGLGETERRORPROC>(fn("eglGetError"));
  auto make_current = reinterpret_cast<PFNEGLMAKECURRENTPROC>(fn("eglMakeCurrent"));
  auto terminate = reinterpret_cast<PFNEGLTERMINATEPROC>(fn("eglTerminate"));

  EGLDisplay dpy = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (dpy == EGL_NO_DISPLAY) fail("no surfaceless display");
  EGLint major = 0, minor = 0;
  if (!initialize(dpy, &major, &minor) || major != 1 || minor != 5) fail("not initialised as EGL 1.5");
  const char* vendor = query_string(dpy, EGL_VENDOR);
  if (!vendor || std::string(vendor).find("Dovrelan") == std::string::npos) fail("another vendor answered");
  // Starting from -1 shows that the call really wrote a count: a value left untouched would fail
  // the check just as a positive one does. The null array asks for the number alone.
  EGLint count = -1;
  if (!get_configs(dpy, nullptr, 0, &count) || count != 0) fail("configurations offered");
  if (!bind_api(EGL_OPENGL_ES_API)) fail("OpenGL ES not bound");
  const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  if (create_context(dpy, nullptr, EGL_NO_CONTEXT, attributes) != EGL_NO_CONTEXT) fail("a context was made");
  // eglGetError reports on the most recent EGL call and then resets, so it must come directly
  // after the refused context.
  if (get_error() != EGL_BAD_CONFIG) fail("a refused context gives no EGL_BAD_CONFIG");
  // With no surfaces and no context this call only releases the current context, which must work
  // even though none was ever made.
  if (!make_current(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT)) fail("releasing nothing failed");
  // The display an X or default caller asks for is the machine's vendors' business.
  EGLDisplay other = get_display(EGL_DEFAULT_DISPLAY);
  if (other == dpy) fail("the default display was taken");
  // Lists every library mapped into this process. It is read after the calls above, so anything
  // they caused to be loaded and kept shows up.
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  if (text.str().find("libdovrelan_egl.so") == std::string::npos) fail("the vendor was not loaded");
  for (const char* driver : {"libLLVM", "_dri.so"})
    if (text.str().find(driver) != std::string::npos) fail("a GL driver was loaded");
  if (!terminate(dpy)) fail("not terminated");
  // Reached only when every check has passed, so exit code 0 is what the parent takes for success.
  std::_Exit(0);
}

}  // namespace

TEST(EglVendor, SurfacelessDisplayWithoutGlThroughTheDispatcher) {
  // In this style googletest starts the test program afresh for the child instead of only forking,
  // so libraries and threads of the parent are not carried over.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(check_vendor_through_dispatcher(), testing::ExitedWithCode(0), "");
}

TEST(EglVendor, GoesAheadOfTheUsersListOrTheDefaultFolders) {
  struct Case {
    const char* filenames;
    const char* dirs;
    std::string name, value;
  } cases[] = {
      {nullptr, nullptr, "__EGL_VENDOR_LIBRARY_DIRS", "/p/egl:/etc/glvnd/egl_vendor.d:/usr/share/glvnd/egl_vendor.d"},
      {"", "", "__EGL_VENDOR_LIBRARY_DIRS", "/p/egl:/etc/glvnd/egl_vendor.d:/usr/share/glvnd/egl_vendor.d"},
      {nullptr, "/opt/egl", "__EGL_VENDOR_LIBRARY_DIRS", "/p/egl:/opt/egl"},
      // The dispatcher ignores the folders when files are named.
      {"/opt/a.json:/opt/b.json", "/opt/egl", "__EGL_VENDOR_LIBRARY_FILENAMES",
       "/p/egl/10_dovrelan.json:/opt/a.json:/opt/b.json"},
  };
  for (const auto& c : cases) {
    auto got = egl_vendors_first("/p/egl", c.filenames, c.dirs);
    EXPECT_EQ(got.name, c.name) << c.value;
    EXPECT_EQ(got.value, c.value);
  }
}
