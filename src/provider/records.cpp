#include "provider/records.hpp"

#include <initializer_list>
#include <set>
#include <type_traits>

namespace dovrelan::provider {

// Absent optionals are written as null instead of being left out, so the object has the same ten
// keys for every repository.
void to_json(Json& j, const RemoteRepo& r) {
  j = Json{{"id", r.id},
           {"name", r.name},
           {"full_name", r.full_name},
           {"owner", r.owner},
           {"url", r.url},
           {"clone_url", r.clone_url ? Json(*r.clone_url) : Json(nullptr)},
           {"ssh_url", r.ssh_url ? Json(*r.ssh_url) : Json(nullptr)},
           {"default_branch", r.default_branch ? Json(*r.default_branch) : Json(nullptr)},
           {"language", r.language ? Json(*r.language) : Json(nullptr)},
           {"is_private", r.is_private ? Json(*r.is_private) : Json(nullptr)}};
}

namespace {

// Thrown inside this file only: one unreadable value fails the whole answer.
struct Unreadable {};

// The parser keeps the last of two equal keys; an object that repeats a key is replaced here by a
// binary value, which no JSON text can produce, so exactly the records that hold it fail to read
// while a repeat inside a skipped value does no harm.
std::optional<Json> parse_marking_repeats(std::string_view text) {
  // One entry for each object still being parsed, innermost last: the keys seen so far and whether
  // one came twice. Arrays add no entry, so a key is checked only against its own object.
  std::vector<std::pair<std::set<std::string, std::less<>>, bool>> open;
  auto note = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: open.push_back({{}, false}); break;
      case Json::parse_event_t::key:
        if (!open.empty() && parsed.is_string() && !open.back().first.insert(parsed.get<std::string>()).second)
          open.back().second = true;
        break;
      case Json::parse_event_t::object_end:
        if (!open.empty()) {
          // The finished object is swapped in place, leaving its parent intact. In
          // {"a":{"k":1,"k":2}} only the value of "a" becomes binary, so the outer record fails
          // only if its reader asks for "a".
          if (open.back().second) parsed = Json::binary({});
          open.pop_back();
        }
        break;
      default: break;
    }
    // Returning false would drop the value from the result.
    return true;
  };
  // The last argument turns parse exceptions off; a syntax error comes back as a discarded value
  // instead.
  Json value = Json::parse(text, note, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// Declared ahead because Record calls it, while its definition reaches Record again through the
// Readers.
template <class T> T read_value(const Json& j);

// The keys of one record in declaration order; the record may be an object or an array of exactly
// its values.
class Record {
 public:
  // The key list matters only for the array form, where its order gives each value its name:
  // ["site","public"] read with name and visibility becomes {"name":"site","visibility":"public"}.
  // In the object form nothing is checked until a key is asked for.
  Record(const Json& j, std::initializer_list<std::string_view> keys) {
    if (j.is_object()) {
      object_ = &j;
    } else if (j.is_array()) {
      // An array must fill optional places too, with null where there is no value.
      if (j.size() != keys.size()) throw Unreadable{};
      // The right side is evaluated before the key is inserted, so the size is the index of the
      // current value: 0 for the first key, 1 for the second. This needs the keys in the list to
      // be distinct.
      for (auto key : keys) owned_[std::string(key)] = j[owned_.size()];
      object_ = &owned_;
    } else {
      throw Unreadable{};
    }
  }
  // A null counts as present here and is then refused by read_value, since no type it reads
  // accepts null.
  template <class T> T req(std::string_view key) const {
    auto it = object_->find(key);
    if (it == object_->end()) throw Unreadable{};
    return read_value<T>(*it);
  }
  // Absent and null both give nothing, but a present value of the wrong type still fails the whole
  // answer.
  template <class T> std::optional<T> opt(std::string_view key) const {
    auto it = object_->find(key);
    if (it == object_->end() || it->is_null()) return std::nullopt;
    return read_value<T>(*it);
  }
  const Json* find(std::string_view key) const {
    auto it = object_->find(key);
    return it == object_->end() ? nullptr : &*it;
  }

 private:
  // Points either at the caller's value, which must outlive this Record, or at owned_ below. A
  // copy of an array-form Record would still point into the source's owned_.
  const Json* object_ = nullptr;
  Json owned_ = Json::object();
};

// Left undefined on purpose of the type check: asking read_value for a record type without a
// specialization does not compile.
template <class T> struct Reader;

template <class T> struct is_vector : std::false_type {};
template <class T> struct is_vector<std::vector<T>> : std::true_type {};

template <class T> T read_value(const Json& j) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (!j.is_string()) throw Unreadable{};
    return j.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!j.is_boolean()) throw Unreadable{};
    return j.get<bool>();
  } else if constexpr (std::is_same_v<T, uint64_t>) {
    // An integer too large for 64 bits is held by the parser as a floating-point number, so it
    // fails here instead of wrapping.
    if (!j.is_number_unsigned()) throw Unreadable{};  // negative and fractional numbers fail
    return j.get<uint64_t>();
  } else if constexpr (is_vector<T>::value) {
    if (!j.is_array()) throw Unreadable{};
    T out;
    out.reserve(j.size());
    // One bad item throws out of the loop, so the list is never returned short.
    for (const auto& item : j) out.push_back(read_value<typename T::value_type>(item));
    return out;
  } else {
    return Reader<T>::read(j);
  }
}

template <> struct Reader<GhOwner> {
  static GhOwner read(const Json& j) { return {Record(j, {"login"}).req<std::string>("login")}; }
};
template <> struct Reader<GhRepo> {
  static GhRepo read(const Json& j) {
    Record r(j, {"id", "name", "full_name", "html_url", "clone_url", "ssh_url", "default_branch", "language", "private",
                 "owner"});
    // The braces fill GhRepo by position, so this order must follow the struct's fields. Swapping
    // two neighbouring strings would still compile.
    return {r.req<uint64_t>("id"),
            r.req<std::string>("name"),
            r.req<std::string>("full_name"),
            r.req<std::string>("html_url"),
            r.opt<std::string>("clone_url"),
            r.opt<std::string>("ssh_url"),
            r.opt<std::string>("default_branch"),
            r.opt<std::string>("language"),
            r.req<bool>("private"),
            r.req<GhOwner>("owner")};
  }
};
template <> struct Reader<GlNamespace> {
  static GlNamespace read(const Json& j) { return {Record(j, {"path"}).req<std::string>("path")}; }
};
template <> struct Reader<GlProject> {
  static GlProject read(const Json& j) {
    Record r(j, {"id", "name", "path_with_namespace", "web_url", "http_url_to_repo", "ssh_url_to_repo",
                 "default_branch", "visibility", "namespace"});
    return {r.req<uint64_t>("id"),
            r.req<std::string>("name"),
            r.req<std::string>("path_with_namespace"),
            r.req<std::string>("web_url"),
            r.opt<std::string>("http_url_to_repo"),
            r.opt<std::string>("ssh_url_to_repo"),
            r.opt<std::string>("default_branch"),
            r.opt<std::string>("visibility"),
            r.opt<GlNamespace>("namespace")};
  }
};
template <> struct Reader<AzProject> {
  static AzProject read(const Json& j) {
    Record r(j, {"name", "visibility"});
    return {r.req<std::string>("name"), r.opt<std::string>("visibility")};
  }
};
template <> struct Reader<AzRepo> {
  static AzRepo read(const Json& j) {
    Record r(j, {"id", "name", "project", "webUrl", "remoteUrl", "sshUrl", "defaultBranch", "isDisabled"});
    // `isDisabled` alone defaults when absent and refuses null.
    const Json* disabled = r.find("isDisabled");
    return {r.req<std::string>("id"),
            r.req<std::string>("name"),
            r.req<AzProject>("project"),
            r.opt<std::string>("webUrl"),
            r.opt<std::string>("remoteUrl"),
            r.opt<std::string>("sshUrl"),
            r.opt<std::string>("defaultBranch"),
            disabled ? read_value<bool>(*disabled) : false};
  }
};
template <> struct Reader<AzList> {
  static AzList read(const Json& j) { return {Record(j, {"value"}).req<std::vector<AzRepo>>("value")}; }
};
template <> struct Reader<BbWorkspace> {
  static BbWorkspace read(const Json& j) { return {Record(j, {"slug"}).req<std::string>("slug")}; }
};
template <> struct Reader<BbWorkspaceAccess> {
  // An entry without a workspace still reads, so it does not cost the rest of its page.
  static BbWorkspaceAccess read(const Json& j) { return {Record(j, {"workspace"}).opt<BbWorkspace>("workspace")}; }
};
template <> struct Reader<BbHref> {
  static BbHref read(const Json& j) { return {Record(j, {"href"}).req<std::string>("href")}; }
};
template <> struct Reader<BbCloneLink> {
  static BbCloneLink read(const Json& j) {
    Record r(j, {"name", "href"});
    return {r.req<std::string>("name"), r.req<std::string>("href")};
  }
};
template <> struct Reader<BbLinks> {
  static BbLinks read(const Json& j) {
    Record r(j, {"html", "clone"});
    return {r.opt<BbHref>("html"), r.opt<std::vector<BbCloneLink>>("clone")};
  }
};
template <> struct Reader<BbMainBranch> {
  static BbMainBranch read(const Json& j) { return {Record(j, {"name"}).req<std::string>("name")}; }
};
template <> struct Reader<BbRepo> {
  static BbRepo read(const Json& j) {
    Record r(j, {"uuid", "name", "full_name", "is_private", "links", "mainbranch"});
    return {r.req<std::string>("uuid"),      r.req<std::string>("name"),   r.req<std::string>("full_name"),
            r.req<bool>("is_private"),       r.opt<BbLinks>("links"),      r.opt<BbMainBranch>("mainbranch")};
  }
};
// Covers a page of whatever record type has a Reader; an absent or null "next" leaves the address
// empty.
template <class T> struct Reader<BbPaginated<T>> {
  static BbPaginated<T> read(const Json& j) {
    Record r(j, {"values", "next"});
    return {r.req<std::vector<T>>("values"), r.opt<std::string>("next")};
  }
};

// The first link with exactly this name wins; missing links, a missing clone list and no match all
// give nothing.
std::optional<std::string> clone_link(const std::optional<BbLinks>& links, std::string_view name) {
  if (!links || !links->clone) return std::nullopt;
  for (const auto& link : *links->clone)
    if (link.name == name) return link.href;
  return std::nullopt;
}

}  // namespace

// Only Unreadable becomes an empty result; other exceptions, such as a failed allocation, pass
// through to the caller.
template <class T> std::optional<T> read_answer(std::string_view body) {
  auto parsed = parse_marking_repeats(body);
  if (!parsed) return std::nullopt;
  try {
    return read_value<T>(*parsed);
  } catch (const Unreadable&) {
    return std::nullopt;
  }
}

// The template body is visible only in this file, so other files can link just the types
// instantiated here. A new answer type needs a line here and its extern twin in the header.
template std::optional<std::vector<GhRepo>> read_answer(std::string_view);
template std::optional<std::vector<GlProject>> read_answer(std::string_view);
template std::optional<AzList> read_answer(std::string_view);
template std::optional<BbPaginated<BbWorkspaceAccess>> read_answer(std::string_view);
template std::optional<BbPaginated<BbRepo>> read_answer(std::string_view);

RemoteRepo map_gh_repo(const GhRepo& r) {
  return {std::to_string(r.id), r.name,           r.full_name,      r.owner.login, r.html_url,
          r.clone_url,          r.ssh_url,        r.default_branch, r.language,    r.is_private};
}

// Without a namespace the owner is an empty string. Only the exact visibility "private" counts as
// private, so "internal" and an absent visibility both give false.
RemoteRepo map_gl_project(const GlProject& p) {
  return {std::to_string(p.id),
          p.name,
          p.path_with_namespace,
          p.namespace_ ? p.namespace_->path : std::string(),
          p.web_url,
          p.http_url_to_repo,
          p.ssh_url_to_repo,
          p.default_branch,
          std::nullopt,
          p.visibility == "private"};
}

RemoteRepo map_az_repo(const AzRepo& r) {
  std::optional<std::string> branch = r.defaultBranch;
  // The prefix is 11 characters long: "refs/heads/feature/x" becomes "feature/x". A ref outside
  // that prefix is kept whole.
  if (branch && branch->starts_with("refs/heads/")) branch->erase(0, 11);
  // The full name is composed as project/repository. An absent visibility compares unequal to
  // "public", so such a repository counts as private, the opposite of the GitLab mapping.
  return {r.id,
          r.name,
          r.project.name + "/" + r.name,
          r.project.name,
          r.webUrl.value_or(""),
          r.remoteUrl,
          r.sshUrl,
          branch,
          std::nullopt,
          r.project.visibility != "public"};
}

RemoteRepo map_bb_repo(const BbRepo& r) {
  // The owner is the part before the first slash: "acme/site" gives "acme". Without a slash, find
  // returns npos and the whole name is taken.
  std::string owner = r.full_name.substr(0, r.full_name.find('/'));
  std::string url = r.links && r.links->html ? r.links->html->href : std::string();
  return {r.uuid,
          r.name,
          r.full_name,
          owner,
          url,
          clone_link(r.links, "https"),
          clone_link(r.links, "ssh"),
          r.mainbranch ? std::optional<std::string>(r.mainbranch->name) : std::nullopt,
          std::nullopt,
          r.is_private};
}

}  // namespace dovrelan::provider
