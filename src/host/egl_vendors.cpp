#include "host/egl_vendors.hpp"

#include <system_error>

namespace dovrelan::host {

namespace fs = std::filesystem;

namespace {
constexpr const char* kDescription = "10_dovrelan.json";
// libglvnd's own search when neither variable is set.
constexpr const char* kDefaultDirs = "/etc/glvnd/egl_vendor.d:/usr/share/glvnd/egl_vendor.d";
}  // namespace

fs::path own_egl_vendor_dir() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  auto dir = exe.parent_path() / "egl_vendor.d";
  return fs::is_regular_file(dir / kDescription, ec) ? dir : fs::path{};
}

EnvSetting egl_vendors_first(const fs::path& own_dir, const char* filenames, const char* dirs) {
  // The dispatcher reads the list of files alone when it is set, so ours joins that list.
  if (filenames && *filenames)
    return {"__EGL_VENDOR_LIBRARY_FILENAMES", (own_dir / kDescription).string() + ":" + filenames};
  return {"__EGL_VENDOR_LIBRARY_DIRS", own_dir.string() + ":" + (dirs && *dirs ? dirs : kDefaultDirs)};
}

}  // namespace dovrelan::host
