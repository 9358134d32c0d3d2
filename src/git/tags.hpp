#pragma once
// Tags: listing the local tags, creating a lightweight or annotated tag, deleting one.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovrelan::git {

inline constexpr std::string_view kAnnotatedTagNeedsMessage = "An annotated tag needs a message";

struct TagListRequest {
  std::string repo_id;
};

struct TagCreateRequest {
  std::string repo_id;
  std::string name;
  std::optional<std::string> ref;
  std::optional<std::string> message;
  bool annotated = false;
};

struct TagDeleteRequest {
  std::string repo_id;
  std::string name;
  bool confirm = false;
};

// "tag", then "-a" name "-m" message when there is a message (annotated whatever `annotated`
// says), else the name alone; the ref last. No "--": the name is checked for a leading dash
// before, and git reads the ref only as a revision here. Refused: `annotated` without a message.
std::expected<std::vector<std::string>, std::string> tag_create_args(std::string_view name,
                                                                    const std::optional<std::string>& message,
                                                                    bool annotated,
                                                                    const std::optional<std::string>& ref);

}  // namespace dovrelan::git
