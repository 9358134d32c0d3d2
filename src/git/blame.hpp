#pragma once
// Blame of one file, at the working tree or at a revision.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "git/types.hpp"

namespace dovrelan::git {

struct BlameRequest {
  std::string repo_id;
  std::string path;
  std::optional<std::string> git_ref;
};

// Reads "blame --porcelain" output piece by piece as git writes it, handing each line on as soon
// as its text has come. The record is reused for the next line (its texts keep their room): read
// it, or move it away.
class BlameStreamParser {
 public:
  explicit BlameStreamParser(std::function<void(BlameLine&)> on_line) : on_line_(std::move(on_line)) {}
  void feed(std::string_view bytes);
  // Reads a last line without its line end.
  void finish();

 private:
  struct Author {
    std::string name;
    int64_t date = 0;
  };
  void line(std::string_view text);

  std::function<void(BlameLine&)> on_line_;
  // git prints a commit's author lines only at its first group; later groups of the same commit
  // take them from here.
  std::unordered_map<std::string, Author> authors_;
  Author* current_ = nullptr;
  BlameLine scratch_;
  std::string pending_;  // a line cut at the end of a piece
};

}  // namespace dovrelan::git
