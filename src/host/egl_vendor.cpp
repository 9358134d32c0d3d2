// An EGL vendor for the web engine's page process, loaded by the system's EGL dispatcher (libglvnd)
// ahead of the GL drivers. The program paints its pages on the processor, yet the page process will
// not start without an EGL display, and the only driver on most machines without a GPU is Mesa's
// software one, which brings all of LLVM with it: some 47 MiB resident for a display that is never
// drawn with. This vendor answers that one request, a surfaceless display, with a display that has
// no configurations: anything that asks it for a GL context is told there is none, and the engine
// then draws on the processor as it already does. Every other display is left to the vendors
// behind it.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <glvnd/libeglabi.h>

#include <string_view>

namespace {

thread_local EGLint g_error = EGL_SUCCESS;

// The one display; its address is its handle.
struct Display {
} g_display;

EGLDisplay own() { return &g_display; }

EGLBoolean fail(EGLint error) {
  g_error = error;
  return EGL_FALSE;
}

EGLBoolean known(EGLDisplay dpy) { return dpy == own() ? EGL_TRUE : fail(EGL_BAD_DISPLAY); }

EGLDisplay get_platform_display(EGLenum platform, void* native, const EGLAttrib*) {
  return platform == EGL_PLATFORM_SURFACELESS_MESA && native == nullptr ? own() : EGL_NO_DISPLAY;
}

EGLBoolean supports_api(EGLenum api) { return api == EGL_OPENGL_ES_API; }

const char* vendor_string(int name) {
  return name == __EGL_VENDOR_STRING_PLATFORM_EXTENSIONS ? "EGL_MESA_platform_surfaceless" : nullptr;
}

EGLBoolean initialize(EGLDisplay dpy, EGLint* major, EGLint* minor) {
  if (!known(dpy)) return EGL_FALSE;
  if (major) *major = 1;
  if (minor) *minor = 5;
  return EGL_TRUE;
}

EGLBoolean terminate(EGLDisplay dpy) { return known(dpy); }

const char* query_string(EGLDisplay dpy, EGLint name) {
  // Without a display the dispatcher gathers the client extensions that name our platform.
  if (dpy == EGL_NO_DISPLAY)
    return name == EGL_EXTENSIONS ? "EGL_EXT_platform_base EGL_MESA_platform_surfaceless" : nullptr;
  if (!known(dpy)) return nullptr;
  switch (name) {
    case EGL_VENDOR: return "Dovrelan (no GL)";
    case EGL_VERSION: return "1.5";
    case EGL_EXTENSIONS: return "";
    case EGL_CLIENT_APIS: return "OpenGL_ES";
    default: fail(EGL_BAD_PARAMETER); return nullptr;
  }
}

EGLint get_error() {
  EGLint error = g_error;
  g_error = EGL_SUCCESS;
  return error;
}

EGLBoolean no_configs(EGLDisplay dpy, EGLint* count) {
  if (!known(dpy)) return EGL_FALSE;
  if (!count) return fail(EGL_BAD_PARAMETER);
  *count = 0;
  return EGL_TRUE;
}
EGLBoolean get_configs(EGLDisplay dpy, EGLConfig*, EGLint, EGLint* count) { return no_configs(dpy, count); }
EGLBoolean choose_config(EGLDisplay dpy, const EGLint*, EGLConfig*, EGLint, EGLint* count) {
  return no_configs(dpy, count);
}
EGLBoolean get_config_attrib(EGLDisplay, EGLConfig, EGLint, EGLint*) { return fail(EGL_BAD_CONFIG); }

EGLContext create_context(EGLDisplay, EGLConfig, EGLContext, const EGLint*) {
  fail(EGL_BAD_CONFIG);
  return EGL_NO_CONTEXT;
}
EGLBoolean destroy_context(EGLDisplay, EGLContext) { return fail(EGL_BAD_CONTEXT); }
EGLBoolean query_context(EGLDisplay, EGLContext, EGLint, EGLint*) { return fail(EGL_BAD_CONTEXT); }
EGLBoolean make_current(EGLDisplay, EGLSurface draw, EGLSurface read, EGLContext context) {
  // Letting go of nothing is allowed; no context of ours can be made current.
  if (context == EGL_NO_CONTEXT && draw == EGL_NO_SURFACE && read == EGL_NO_SURFACE) return EGL_TRUE;
  return fail(EGL_BAD_CONTEXT);
}

EGLSurface no_surface() {
  fail(EGL_BAD_CONFIG);
  return EGL_NO_SURFACE;
}
EGLSurface create_window_surface(EGLDisplay, EGLConfig, EGLNativeWindowType, const EGLint*) { return no_surface(); }
EGLSurface create_pixmap_surface(EGLDisplay, EGLConfig, EGLNativePixmapType, const EGLint*) { return no_surface(); }
EGLSurface create_pbuffer_surface(EGLDisplay, EGLConfig, const EGLint*) { return no_surface(); }
EGLSurface create_pbuffer_from_client_buffer(EGLDisplay, EGLenum, EGLClientBuffer, EGLConfig, const EGLint*) {
  return no_surface();
}
EGLBoolean destroy_surface(EGLDisplay, EGLSurface) { return fail(EGL_BAD_SURFACE); }
EGLBoolean query_surface(EGLDisplay, EGLSurface, EGLint, EGLint*) { return fail(EGL_BAD_SURFACE); }
EGLBoolean surface_attrib(EGLDisplay, EGLSurface, EGLint, EGLint) { return fail(EGL_BAD_SURFACE); }
EGLBoolean swap_buffers(EGLDisplay, EGLSurface) { return fail(EGL_BAD_SURFACE); }
EGLBoolean copy_buffers(EGLDisplay, EGLSurface, EGLNativePixmapType) { return fail(EGL_BAD_SURFACE); }
EGLBoolean bind_tex_image(EGLDisplay, EGLSurface, EGLint) { return fail(EGL_BAD_SURFACE); }
EGLBoolean release_tex_image(EGLDisplay, EGLSurface, EGLint) { return fail(EGL_BAD_SURFACE); }
EGLBoolean swap_interval(EGLDisplay, EGLint) { return fail(EGL_BAD_CONTEXT); }

EGLBoolean bind_api(EGLenum api) { return supports_api(api) ? EGL_TRUE : fail(EGL_BAD_PARAMETER); }
// With no context there is nothing to wait for or to let go of.
EGLBoolean nothing_pending() { return EGL_TRUE; }
EGLBoolean wait_native(EGLint) { return EGL_TRUE; }

struct Entry {
  std::string_view name;
  void* function;
};

// The core functions the dispatcher asks every vendor for; it gives the others' callers an error.
const Entry kEntries[] = {
    {"eglBindAPI", reinterpret_cast<void*>(bind_api)},
    {"eglBindTexImage", reinterpret_cast<void*>(bind_tex_image)},
    {"eglChooseConfig", reinterpret_cast<void*>(choose_config)},
    {"eglCopyBuffers", reinterpret_cast<void*>(copy_buffers)},
    {"eglCreateContext", reinterpret_cast<void*>(create_context)},
    {"eglCreatePbufferFromClientBuffer", reinterpret_cast<void*>(create_pbuffer_from_client_buffer)},
    {"eglCreatePbufferSurface", reinterpret_cast<void*>(create_pbuffer_surface)},
    {"eglCreatePixmapSurface", reinterpret_cast<void*>(create_pixmap_surface)},
    {"eglCreateWindowSurface", reinterpret_cast<void*>(create_window_surface)},
    {"eglDestroyContext", reinterpret_cast<void*>(destroy_context)},
    {"eglDestroySurface", reinterpret_cast<void*>(destroy_surface)},
    {"eglGetConfigAttrib", reinterpret_cast<void*>(get_config_attrib)},
    {"eglGetConfigs", reinterpret_cast<void*>(get_configs)},
    {"eglGetError", reinterpret_cast<void*>(get_error)},
    {"eglInitialize", reinterpret_cast<void*>(initialize)},
    {"eglMakeCurrent", reinterpret_cast<void*>(make_current)},
    {"eglQueryContext", reinterpret_cast<void*>(query_context)},
    {"eglQueryString", reinterpret_cast<void*>(query_string)},
    {"eglQuerySurface", reinterpret_cast<void*>(query_surface)},
    {"eglReleaseTexImage", reinterpret_cast<void*>(release_tex_image)},
    {"eglReleaseThread", reinterpret_cast<void*>(nothing_pending)},
    {"eglSurfaceAttrib", reinterpret_cast<void*>(surface_attrib)},
    {"eglSwapBuffers", reinterpret_cast<void*>(swap_buffers)},
    {"eglSwapInterval", reinterpret_cast<void*>(swap_interval)},
    {"eglTerminate", reinterpret_cast<void*>(terminate)},
    {"eglWaitClient", reinterpret_cast<void*>(nothing_pending)},
    {"eglWaitGL", reinterpret_cast<void*>(nothing_pending)},
    {"eglWaitNative", reinterpret_cast<void*>(wait_native)},
};

void* proc_address(const char* name) {
  for (const auto& e : kEntries)
    if (e.name == name) return e.function;
  return nullptr;
}

void* dispatch_address(const char*) { return nullptr; }
void set_dispatch_index(const char*, int) {}

}  // namespace

extern "C" __attribute__((visibility("default"))) EGLBoolean __egl_Main(uint32_t version, const __EGLapiExports*,
                                                                         __EGLvendorInfo*, __EGLapiImports* imports) {
  if (EGL_VENDOR_ABI_GET_MAJOR_VERSION(version) != EGL_VENDOR_ABI_MAJOR_VERSION) return EGL_FALSE;
  imports->getPlatformDisplay = get_platform_display;
  imports->getSupportsAPI = supports_api;
  imports->getVendorString = vendor_string;
  imports->getProcAddress = proc_address;
  imports->getDispatchAddress = dispatch_address;
  imports->setDispatchIndex = set_dispatch_index;
  return EGL_TRUE;
}
