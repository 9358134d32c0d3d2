#pragma once
// Where the page process looks for EGL vendors: the program's own vendor (src/host/egl_vendor.cpp)
// first, then those the machine would use anyway.
#include <filesystem>
#include <string>

namespace dovrelan::host {

struct EnvSetting {
  const char* name;
  std::string value;
};

// The folder of the program's vendor description, beside the executable; empty when it is not there
// (a program copied without it keeps the machine's vendors alone).
std::filesystem::path own_egl_vendor_dir();

// The variable that puts the vendor described in `own_dir` ahead of the user's list of vendor files
// (`filenames`) or folders (`dirs`), or else of the dispatcher's default folders. Either may be null.
EnvSetting egl_vendors_first(const std::filesystem::path& own_dir, const char* filenames, const char* dirs);

}  // namespace dovrelan::host
