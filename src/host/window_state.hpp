#pragma once
// Window-state persistence: size, position, maximized and full-screen state of the windows that
// take part (the splash window does not). Visibility is never saved or restored.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace dovrelan::host {

struct WindowGeometry {
  int width = 0, height = 0;
  int x = 0, y = 0;
  bool has_position = false;
  bool maximized = false;
  bool fullscreen = false;
};

class WindowStateStore {
 public:
  explicit WindowStateStore(std::filesystem::path dir);
  std::optional<WindowGeometry> get(const std::string& label) const;
  void set(const std::string& label, const WindowGeometry& g);
  void save();
  static constexpr const char* kFileName = ".window-state.json";

 private:
  std::filesystem::path dir_;
  mutable std::mutex mutex_;
  std::map<std::string, WindowGeometry> windows_;
  bool dirty_ = false;
};

}  // namespace dovrelan::host
