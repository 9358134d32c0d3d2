/*
 * Reads saved window geometries from a JSON file once, at construction, and then serves them from
 * a map under a mutex. Changes stay in memory until save writes the whole map back, which it skips
 * when nothing was set since the last successful write.
 */
#include "host/window_state.hpp"

#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "host/kv_store.hpp"
#include "json.hpp"

namespace dovrelan::host {

WindowStateStore::WindowStateStore(std::filesystem::path dir) : dir_(std::move(dir)) {
  std::ifstream in(dir_ / kFileName);
  if (!in) return;
  std::stringstream s;
  s << in.rdbuf();
  // With exceptions off, broken JSON gives a value that is not an object, so a damaged file starts
  // the store empty.
  Json j = Json::parse(s.str(), nullptr, false);
  if (!j.is_object()) return;
  for (auto& [label, v] : j.items()) {
    if (!v.is_object()) continue;
    WindowGeometry g;
    g.width = v.value("width", 0);
    g.height = v.value("height", 0);
    g.x = v.value("x", 0);
    g.y = v.value("y", 0);
    // A missing coordinate reads as 0, so this flag tells a real 0 from an absent one.
    g.has_position = v.contains("x") && v.contains("y");
    g.maximized = v.value("maximized", false);
    g.fullscreen = v.value("fullscreen", false);
    // A size of nothing would leave an unusable window.
    if (g.width > 0 && g.height > 0) windows_[label] = g;
  }
}

std::optional<WindowGeometry> WindowStateStore::get(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

void WindowStateStore::set(const std::string& label, const WindowGeometry& g) {
  std::lock_guard lock(mutex_);
  windows_[label] = g;
  dirty_ = true;
}

void WindowStateStore::save() {
  std::lock_guard lock(mutex_);
  if (!dirty_) return;
  Json j = Json::object();
  for (auto& [label, g] : windows_) {
    j[label] = {{"width", g.width}, {"height", g.height}, {"x", g.x}, {"y", g.y},
                {"maximized", g.maximized}, {"fullscreen", g.fullscreen}};
  }
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  ::chmod(dir_.c_str(), 0700);
  // A failed write leaves dirty_ set, so the next save tries again.
  if (write_file_atomic(dir_ / kFileName, j.dump(2), 0600)) dirty_ = false;
}

}  // namespace dovrelan::host
