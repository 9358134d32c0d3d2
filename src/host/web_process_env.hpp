#pragma once
// The environment every web engine process of the program is started with: the first one, and any
// started again after one ended (the page then reloads in a new process).
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace dovrelan::host {

// The folder of the program's extension of the web process, beside the program; empty when the
// build has none there.
std::filesystem::path own_web_extensions_dir();

class WebProcessEnvironment {
 public:
  // The settings made from the user's environment as it is now (read it before overriding any).
  static WebProcessEnvironment from_current();

  void set(std::string name, std::string value);
  const std::vector<std::pair<std::string, std::string>>& settings() const { return settings_; }

  // Runs `launch` (main thread) while the process's environment is this process's own with the
  // settings over it, then puts the environment back as it was. The environment is swapped whole,
  // never edited: other threads reading it meanwhile see one complete list or the other, and every
  // list made here is kept for the life of the process for them.
  void while_launching(const std::function<void()>& launch);

 private:
  struct Block {
    std::vector<std::string> entries;
    std::vector<char*> pointers;
  };
  std::vector<std::pair<std::string, std::string>> settings_;
  std::deque<Block> blocks_;
};

// The entries of `current` ("NAME=value"), those named in `settings` replaced by the settings'
// values, in the order of `current` and then the settings that were not there yet.
std::vector<std::string> environment_with(const std::vector<std::string>& current,
                                          const std::vector<std::pair<std::string, std::string>>& settings);

}  // namespace dovrelan::host
