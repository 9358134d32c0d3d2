#include "host/web_process_env.hpp"

#include <cstdlib>
#include <string_view>

#include "git/process.hpp"
#include "host/egl_vendors.hpp"

extern char** environ;

namespace dovrelan::host {

std::filesystem::path own_web_extensions_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  auto dir = exe.parent_path() / "web-extensions";
  return std::filesystem::is_regular_file(dir / "libdovrelan_web.so", ec) ? dir : std::filesystem::path{};
}

WebProcessEnvironment WebProcessEnvironment::from_current() {
  WebProcessEnvironment env;
  // The pages are painted on the processor: the web process needs no GTK GL, and in an X session
  // where no GTK program has run yet its GTK would set GL up all the same.
  env.set("GDK_GL", "disable");
  // It will not start without an EGL display: the program's own vendor gives it one without loading
  // a GL driver. Any other display it asks for goes to the machine's vendors.
  if (auto own = own_egl_vendor_dir(); !own.empty()) {
    auto vendors = egl_vendors_first(own, std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES"),
                                     std::getenv("__EGL_VENDOR_LIBRARY_DIRS"));
    env.set(vendors.name, std::move(vendors.value));
  }
  // The collector marks with two threads instead of one per core (up to eight). The page's heap is a
  // few megabytes at rest, and the engine collects it on a timer once the page goes quiet (a second
  // after the start, again after the update check): its seven helpers woke each other some three
  // hundred to a thousand times in a tenth of a second for it, two woke about fifteen times. Opening
  // a history of 50,000 commits, whose heap grows to some 150 MB, was no slower. A user's own choice
  // stands.
  if (!std::getenv("JSC_numberOfGCMarkers")) env.set("JSC_numberOfGCMarkers", "2");
  // The engine allocates with malloc's huge pages, as git does: a reply of megabytes is copied
  // several times on its way into the page and then parsed there, and each copy faulted its memory
  // in four kilobytes at a time. The engine's own allocator asks for none, so it is switched to
  // malloc ("Malloc" is its switch). A user's choice of huge pages leaves both alone.
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if (auto huge = git::tunables_with_huge_pages(tunables ? tunables : "")) {
    env.set("GLIBC_TUNABLES", *huge);
    if (!std::getenv("Malloc")) env.set("Malloc", "1");
  }
  return env;
}

void WebProcessEnvironment::set(std::string name, std::string value) {
  for (auto& [n, v] : settings_)
    if (n == name) {
      v = std::move(value);
      return;
    }
  settings_.emplace_back(std::move(name), std::move(value));
}

std::vector<std::string> environment_with(const std::vector<std::string>& current,
                                          const std::vector<std::pair<std::string, std::string>>& settings) {
  std::vector<std::string> out;
  std::vector<bool> placed(settings.size(), false);
  for (const auto& entry : current) {
    std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    size_t i = 0;
    while (i < settings.size() && settings[i].first != name) ++i;
    if (i == settings.size()) {
      out.push_back(entry);
    } else if (!placed[i]) {
      placed[i] = true;
      out.push_back(settings[i].first + "=" + settings[i].second);
    }
  }
  for (size_t i = 0; i < settings.size(); ++i)
    if (!placed[i]) out.push_back(settings[i].first + "=" + settings[i].second);
  return out;
}

void WebProcessEnvironment::while_launching(const std::function<void()>& launch) {
  std::vector<std::string> current;
  for (char** e = environ; e && *e; ++e) current.emplace_back(*e);
  Block& block = blocks_.emplace_back();
  block.entries = environment_with(current, settings_);
  for (auto& entry : block.entries) block.pointers.push_back(entry.data());
  block.pointers.push_back(nullptr);
  char** own = environ;
  environ = block.pointers.data();
  launch();
  environ = own;
}

}  // namespace dovrelan::host
