#pragma once
// The answers of the hosting services' repository listings, read strictly: a page is used only when
// every record in it reads, and a record fails on a missing required key, a repeated key or a value
// of another type. Keys a record does not know are skipped with whatever they hold.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.hpp"

namespace dovrelan::provider {

// One repository as the listing answers it.
struct RemoteRepo {
  std::string id;
  std::string name;
  std::string full_name;
  std::string owner;
  std::string url;
  std::optional<std::string> clone_url;
  std::optional<std::string> ssh_url;
  std::optional<std::string> default_branch;
  std::optional<std::string> language;
  std::optional<bool> is_private;
};
void to_json(Json& j, const RemoteRepo& r);

// GitHub
struct GhOwner {
  std::string login;
};
struct GhRepo {
  uint64_t id = 0;
  std::string name;
  std::string full_name;
  std::string html_url;
  std::optional<std::string> clone_url;
  std::optional<std::string> ssh_url;
  std::optional<std::string> default_branch;
  std::optional<std::string> language;
  bool is_private = false;  // the service's `private`
  GhOwner owner;
};

// GitLab
struct GlNamespace {
  std::string path;
};
struct GlProject {
  uint64_t id = 0;
  std::string name;
  std::string path_with_namespace;
  std::string web_url;
  std::optional<std::string> http_url_to_repo;
  std::optional<std::string> ssh_url_to_repo;
  std::optional<std::string> default_branch;
  std::optional<std::string> visibility;
  std::optional<GlNamespace> namespace_;  // the service's `namespace`
};

// Azure DevOps
struct AzProject {
  std::string name;
  std::optional<std::string> visibility;
};
struct AzRepo {
  std::string id;
  std::string name;
  AzProject project;
  std::optional<std::string> webUrl;
  std::optional<std::string> remoteUrl;
  std::optional<std::string> sshUrl;
  std::optional<std::string> defaultBranch;
  bool isDisabled = false;
};
struct AzList {
  std::vector<AzRepo> value;
};

// Bitbucket Cloud
struct BbWorkspace {
  std::string slug;
};
struct BbWorkspaceAccess {
  std::optional<BbWorkspace> workspace;
};
struct BbHref {
  std::string href;
};
struct BbCloneLink {
  std::string name;
  std::string href;
};
struct BbLinks {
  std::optional<BbHref> html;
  std::optional<std::vector<BbCloneLink>> clone;
};
struct BbMainBranch {
  std::string name;
};
struct BbRepo {
  std::string uuid;
  std::string name;
  std::string full_name;
  bool is_private = false;
  std::optional<BbLinks> links;
  std::optional<BbMainBranch> mainbranch;
};
template <class T> struct BbPaginated {
  std::vector<T> values;
  std::optional<std::string> next;
};

// One answer body read as `T` (a record, or a list of records); nothing when the text is not JSON
// or any record in it fails.
template <class T> std::optional<T> read_answer(std::string_view body);

extern template std::optional<std::vector<GhRepo>> read_answer(std::string_view);
extern template std::optional<std::vector<GlProject>> read_answer(std::string_view);
extern template std::optional<AzList> read_answer(std::string_view);
extern template std::optional<BbPaginated<BbWorkspaceAccess>> read_answer(std::string_view);
extern template std::optional<BbPaginated<BbRepo>> read_answer(std::string_view);

RemoteRepo map_gh_repo(const GhRepo& r);
RemoteRepo map_gl_project(const GlProject& p);
RemoteRepo map_az_repo(const AzRepo& r);
RemoteRepo map_bb_repo(const BbRepo& r);

}  // namespace dovrelan::provider
