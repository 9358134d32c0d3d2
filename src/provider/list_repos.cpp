/*
 * Lists the repositories an account can reach on GitHub, GitLab, Azure DevOps or Bitbucket and
 * answers the provider_list_repos command with them. The entry function cleans up the request,
 * picks the authorization and hands over to a routine for the platform, which sends requests,
 * parses each body and maps the records to one common shape. A Run object goes through these calls
 * carrying the authorization and the addresses already requested, which is how paging avoids
 * loops. Paging also stops at the repository limit, and a failure after some results were
 * collected usually yields a shortened list with a note instead of an error.
 */
#include "provider/list_repos.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <glib.h>

#include "command_bus.hpp"
#include "git/commands.hpp"
#include "git/executor.hpp"
#include "git/fs_io.hpp"
#include "json_read.hpp"
#include "outside_addresses.hpp"
#include "runtime/task_runtime.hpp"

namespace dovrelan {

template <> struct JsonReader<provider::ProviderListReposRequest> {
  static provider::ProviderListReposRequest read(const Json& raw) {
    // Has to match the number of names given to record_object and read below; it also appears in
    // the error text.
    static constexpr size_t kFields = 6;
    // An array of the wrong length is refused before record_object sees it: five elements give
    // "invalid length 5" with 6 expected.
    if (raw.is_array() && raw.size() != kFields)
      throw ArgError(fmt::format("invalid length {}, expected struct ProviderListReposRequest with {} elements",
                                 raw.size(), kFields));
    Json j = git::record_object(raw, {"platform", "token", "api_url", "per_page", "max_repos", "username"});
    Fields f(j, "struct ProviderListReposRequest");
    provider::ProviderListReposRequest r;
    f.req("platform", r.platform);
    f.req("token", r.token);
    f.req("api_url", r.api_url);
    git::opt_not_null(f, "per_page", r.per_page);
    f.req("max_repos", r.max_repos);
    f.req("username", r.username);
    return r;
  }
};

namespace provider {

// The message key is written even when there is no message, with null as its value.
void to_json(Json& j, const ProviderListReposResponse& r) {
  j = Json{{"repos", r.repos}, {"message", r.message ? Json(*r.message) : Json(nullptr)}, {"truncated", r.truncated}};
}

namespace {

constexpr std::string_view kUserAgent = "Dovrelan/0.3.0";
// Applies to each call of send, not to the whole run, so a listing of many pages may take much
// longer.
constexpr auto kRequestTimeout = std::chrono::seconds(15);
constexpr size_t kMaxRedirects = 10;
// Workspaces answer 100 to a page; no account has more than a hundred pages of them.
constexpr size_t kMaxWorkspacePages = 100;

using Listing = ProviderListReposResponse;

struct ProviderAuth {
  std::string header;  // the value of "Authorization"
  static ProviderAuth bearer(std::string_view token) { return {fmt::format("Bearer {}", token)}; }
  // HTTP basic authentication joins the two parts with a colon before encoding; an empty user
  // therefore encodes ":password".
  static ProviderAuth basic(std::string_view user, std::string_view password) {
    return {"Basic " + git::encode_base64(fmt::format("{}:{}", user, password))};
  }
};

// The result is a view into the caller's text and must not outlive it. The casts matter because
// isspace is undefined for negative char values.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Used on header values before they are interpreted: one with control characters other than tab,
// or with bytes above 0x7e, is treated as unusable.
bool visible_ascii(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

// The name must be passed in lower case, as only the stored names are lowered. The pointer refers
// into headers and is valid only as long as they are.
const std::string* first_header(const net::Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (net::ascii_lower(n) == name) return &v;
  return nullptr;
}

// Lets callers append "/path" without doubling the slash, however many the configured address ends
// with.
std::string without_trailing_slashes(std::string text) {
  while (text.ends_with('/')) text.pop_back();
  return text;
}

std::string api_or(const std::optional<std::string>& value, std::string_view fallback) {
  // A value made only of white space counts as missing.
  if (value && !trim(*value).empty()) return *value;
  return std::string(fallback);
}

// A path segment as the interface's encodeURIComponent writes it: a slug can never reach another
// endpoint of the API host.
std::string encode_segment(std::string_view text) {
  // Works byte by byte on UTF-8: "a/b" becomes "a%2Fb" and "é" becomes "%C3%A9".
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || std::string_view("-_.!~*'()").find(char(c)) != std::string_view::npos) out += char(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

// ---- one request ----

// The pages of one run, so that an address announced twice is not read twice.
struct Run {
  // Addresses are kept exactly as requested, so two spellings of one address count as two.
  std::set<std::string> requested;
  // Sent with each request of the run, so it must hold the right scheme before the first call of
  // send.
  ProviderAuth auth;
};

// An answer that arrived, whatever its status. Callers test the status themselves, then use
// read_body, which turns body_failure into an error.
struct Answer {
  long status = 0;
  net::Headers headers;
  std::string body;
  std::optional<std::string> body_failure;  // the body could not be read
};

std::expected<Answer, std::string> send(Run& run, const std::string& url_text, std::string_view label) {
  // Recorded before anything is sent, so a next link that points back to the page carrying it is
  // recognised.
  run.requested.insert(url_text);
  auto url = net::parse_url(url_text);
  if (!url) return std::unexpected(fmt::format("{} request failed: builder error for url ({})", label, url_text));
  net::ensure_provider();
  net::HttpRequest request{"GET", *url, {{"User-Agent", std::string(kUserAgent)}, {"Authorization", run.auth.header}}};
  net::HttpOptions options{std::chrono::steady_clock::now() + kRequestTimeout, SIZE_MAX, nullptr};
  // Ten addresses in the chain are still accepted; the eleventh ends the request with an error.
  auto policy = [](const std::vector<net::Url>& chain, const net::Url&) -> std::optional<std::string> {
    if (chain.size() > kMaxRedirects) return "too many redirects";
    return std::nullopt;
  };
  auto response = net::send(std::move(request), options, policy);
  if (!response) {
    const auto& e = response.error();
    // The status is already known when only the body failed, so it is passed on as an answer. An
    // HTTP error can then still be reported with its status, and a good status fails later in
    // read_body.
    if (e.kind == net::HttpFailure::Body) return Answer{e.status, {}, {}, e.description};
    return std::unexpected(fmt::format("{} request failed: {}", label, e.description));
  }
  return Answer{response->status, std::move(response->headers), std::move(response->body), std::nullopt};
}

bool success(long status) { return status >= 200 && status < 300; }

// Builds messages such as "GitHub API 404 Not Found: " followed by the body, which often holds the
// service's own explanation.
std::string error_text(const Answer& answer, std::string_view label) {
  std::string_view reason = net::reason_phrase(answer.status);
  if (reason.empty()) reason = "<unknown status code>";
  // An unreadable body counts as empty.
  std::string body = answer.body_failure ? std::string() : git::decode_lossy(answer.body);
  return fmt::format("{} API {} {}: {}", label, answer.status, reason, body);
}

template <class T> std::expected<T, std::string> read_body(const Answer& answer, std::string_view label) {
  // Checked first because body is empty in this case, and parsing it would hide the real cause.
  if (answer.body_failure) return std::unexpected(fmt::format("{} JSON parse failed: {}", label, *answer.body_failure));
  auto records = read_answer<T>(answer.body);
  // The reader's own detail stays inside: the message is the client's generic decoding error.
  if (!records) return std::unexpected(fmt::format("{} JSON parse failed: error decoding response body", label));
  return std::move(*records);
}

// Keeps what was collected and marks it incomplete, so the caller can return it as a success.
void partial(Listing& listing, const std::string& error) {
  listing.truncated = true;
  listing.message = fmt::format("Showing the first {} repositories — loading more failed: {}", listing.repos.size(), error);
}

// ---- paging ----

// The form-encoding of a query (application/x-www-form-urlencoded).
std::string form_decode(std::string_view text) {
  // "a%2Bb+c" decodes to "a+b c". A "%" without two hex digits after it is copied unchanged, so
  // "50%" stays "50%".
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() + 0 && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      // Both characters were checked as hex digits above, so stoi cannot throw here.
      out += char(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string form_encode(std::string_view text) {
  // Differs from encode_segment: a space becomes "+" instead of "%20", and "~" is escaped as
  // "%7E".
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') out += char(c);
    else if (c == ' ') out += '+';
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

// Ends the paging when the next address is missing, of another origin, already read, or follows a
// page that brought nothing new: a service that keeps announcing pages cannot keep a run going.
std::optional<std::string> usable_next(const Run& run, std::optional<std::string> next, std::string_view first,
                                       bool page_added_something) {
  // The null test has to come first since the others dereference next. The origin test also keeps
  // the Authorization header from being sent to another host that a page names.
  if (!next || !same_origin(*next, first) || !page_added_something || run.requested.contains(*next)) return std::nullopt;
  return next;
}

// Serves the services that answer with a plain JSON array and announce the next page in headers.
// Record is the type parsed from the array, and map turns one into the common form.
template <class Record, class Mapper>
std::expected<Listing, std::string> collect_array_pages(Run& run, const std::string& first_url, std::string_view label,
                                                        size_t max, Mapper map) {
  Listing listing;
  std::string url = first_url;
  bool first_page = true;
  while (true) {
    // An error on the first page fails the whole call. Later ones keep the results: if two pages
    // of 100 were read and the third fails, the caller gets 200 repositories, truncated set and a
    // message.
    auto fail = [&](std::string error) -> std::expected<Listing, std::string> {
      if (first_page) return std::unexpected(std::move(error));
      partial(listing, error);
      return listing;
    };
    auto answer = send(run, url, label);
    if (!answer) return fail(answer.error());
    if (!success(answer->status)) return fail(error_text(*answer, label));
    auto next = link_next(answer->headers);
    // The Link header has priority; the page number header is consulted only when Link names no
    // next page.
    if (!next) next = gitlab_next_page(answer->headers, url);
    auto records = read_body<std::vector<Record>>(*answer, label);
    if (!records) return fail(records.error());
    // Set only after the body was parsed, so an unreadable first page still counts as a complete
    // failure.
    first_page = false;
    for (const auto& record : *records) {
      // Reached with a record still in hand, so there is certainly more than max: a page of 120
      // with a limit of 100 stops at the 101st record.
      if (listing.repos.size() >= max) {
        listing.truncated = true;
        return listing;
      }
      listing.repos.push_back(map(record));
    }
    next = usable_next(run, std::move(next), first_url, !records->empty());
    // The limit was met exactly at the end of a page, so the list is incomplete only if another
    // usable page is announced.
    if (listing.repos.size() >= max) {
      listing.truncated = next.has_value();
      return listing;
    }
    if (!next) return listing;
    url = std::move(*next);
  }
}

std::expected<Listing, std::string> azure_list_repos(Run& run, const std::optional<std::string>& api_url, size_t max) {
  // There is no default to fall back on, because the organization is part of the address.
  if (!api_url || trim(*api_url).empty())
    return std::unexpected(fmt::format("Azure DevOps needs the organization URL ({}/<org>) in the account settings",
                                       outside::outside_addresses().azure_devops_origin));
  std::string url = fmt::format("{}/_apis/git/repositories?api-version=7.1", without_trailing_slashes(*api_url));
  auto answer = send(run, url, "Azure DevOps");
  if (!answer) return std::unexpected(answer.error());
  const std::string* type = first_header(answer->headers, "content-type");
  // Azure DevOps can answer a rejected token with an HTML sign-in page under a success status, so
  // the content type has to be checked as well.
  bool json = type && visible_ascii(*type) && type->find("json") != std::string::npos;
  // Must come before the general status test: 203 lies within 200 to 299 and would otherwise go on
  // to the JSON parser.
  if (answer->status == 401 || answer->status == 203 || (success(answer->status) && !json))
    return std::unexpected(
        std::string("Azure DevOps sign-in failed — check the personal access token and the organization URL"));
  if (!success(answer->status)) return std::unexpected(error_text(*answer, "Azure DevOps"));
  auto list = read_body<AzList>(*answer, "Azure DevOps");
  if (!list) return std::unexpected(list.error());
  Listing listing;
  for (const auto& repo : list->value) {
    // Skipped before the limit is checked, so disabled repositories neither use up places nor mark
    // the list as truncated.
    if (repo.isDisabled) continue;
    if (listing.repos.size() >= max) {
      listing.truncated = true;
      break;
    }
    listing.repos.push_back(map_az_repo(repo));
  }
  return listing;
}

// Fetches and parses one page; unlike the array services, Bitbucket puts the next address in the
// body, as page->next.
template <class Record>
std::expected<BbPaginated<Record>, std::string> bb_page(Run& run, const std::string& url) {
  auto answer = send(run, url, "Bitbucket");
  if (!answer) return std::unexpected(answer.error());
  if (!success(answer->status)) return std::unexpected(error_text(*answer, "Bitbucket"));
  return read_body<BbPaginated<Record>>(*answer, "Bitbucket");
}

// A failure on any page fails the whole collection, whereas a failure in the repository listing
// costs only one workspace.
std::expected<std::vector<std::string>, std::string> bb_collect_workspace_slugs(Run& run, const std::string& base) {
  std::vector<std::string> slugs;
  const std::string first = fmt::format("{}/user/workspaces?pagelen=100", base);
  std::string url = first;
  for (size_t pages = 1;; ++pages) {
    auto page = bb_page<BbWorkspaceAccess>(run, url);
    if (!page) return std::unexpected(page.error());
    // Counts only slugs not seen before, so a page that merely repeats known workspaces ends the
    // paging.
    bool added = false;
    for (const auto& access : page->values) {
      if (!access.workspace) continue;
      const std::string& slug = access.workspace->slug;
      // "." and ".." would step out of the repositories path, encoded or not.
      if (slug.empty() || slug == "." || slug == ".." || std::ranges::find(slugs, slug) != slugs.end()) continue;
      slugs.push_back(slug);
      added = true;
    }
    auto next = usable_next(run, page->next, first, added);
    // At the page limit the slugs gathered so far are returned without an error.
    if (!next || pages >= kMaxWorkspacePages) return slugs;
    url = std::move(*next);
  }
}

std::expected<Listing, std::string> bitbucket_list_repos(Run& run, const ProviderListReposRequest& req,
                                                         std::string_view token, uint32_t per_page, size_t max) {
  std::string user(req.username ? trim(*req.username) : std::string_view());
  if (user.empty()) return std::unexpected(std::string("Bitbucket username or Atlassian email is required"));
  // The "/2.0" is added only to the default; an address from the request must already contain its
  // API path.
  std::string base = without_trailing_slashes(api_or(req.api_url, outside::outside_addresses().bitbucket_api_origin + "/2.0"));
  // "x-token-auth" is the user name Bitbucket pairs with access tokens, which it takes as bearer
  // tokens; other users sign in with basic authentication. This has to be set before the workspace
  // request below.
  run.auth = user == "x-token-auth" ? ProviderAuth::bearer(token) : ProviderAuth::basic(user, token);

  auto slugs = bb_collect_workspace_slugs(run, base);
  if (!slugs) return std::unexpected(slugs.error());
  Listing listing;
  std::vector<std::string> failed;
  for (const auto& slug : *slugs) {
    const std::string first =
        fmt::format("{}/repositories/{}?role=member&pagelen={}&sort=-updated_on", base, encode_segment(slug), per_page);
    std::string url = first;
    while (true) {
      auto page = bb_page<BbRepo>(run, url);
      if (!page) {
        // One workspace that cannot be read does not hide the others.
        failed.push_back(slug);
        // Repositories already read from earlier pages of this workspace stay in the list.
        listing.truncated = true;
        break;
      }
      for (const auto& repo : page->values) {
        // The limit spans all workspaces, so reaching it must leave both loops at once, which a
        // break could not do.
        if (listing.repos.size() >= max) {
          listing.truncated = true;
          goto done;
        }
        listing.repos.push_back(map_bb_repo(repo));
      }
      auto next = usable_next(run, page->next, first, !page->values.empty());
      if (!next) break;
      url = std::move(*next);
    }
  }
done:
  // Also runs after the jump, so workspaces that failed before the limit was reached are still
  // named. Reaching the limit alone sets truncated without a message.
  if (!failed.empty()) listing.message = fmt::format("Couldn't list repositories in: {}", fmt::join(failed, ", "));
  return listing;
}

std::string lower_platform(const std::string& text) {
  // GLib allocates the result, so it is released with g_free through the deleter.
  std::unique_ptr<gchar, decltype(&g_free)> lower(g_utf8_strdown(text.c_str(), gssize(text.size())), g_free);
  return lower ? std::string(lower.get()) : text;
}

}  // namespace

// Splits the header at commas into entries and each entry at semicolons. From <u?page=2>;
// rel="next", <u?page=5>; rel="last" it returns u?page=2.
std::optional<std::string> link_next(const net::Headers& headers) {
  const std::string* value = first_header(headers, "link");
  if (!value || !visible_ascii(*value)) return std::nullopt;
  std::string_view rest(*value);
  while (true) {
    size_t comma = rest.find(',');
    std::string_view entry = rest.substr(0, comma);
    size_t semi = entry.find(';');
    std::string_view target = trim(entry.substr(0, semi));
    bool next = false;
    while (semi != std::string_view::npos) {
      std::string_view params = entry.substr(semi + 1);
      size_t end = params.find(';');
      std::string param(trim(params.substr(0, end)));
      // Spaces are removed so that rel = "next" matches as well.
      std::erase(param, ' ');
      if (param == "rel=\"next\"") next = true;
      // The offset end counts from just after semi, so it is converted back to a position in
      // entry: with semi at 3 and end at 2, the next semicolon is at 6.
      semi = end == std::string_view::npos ? end : semi + 1 + end;
    }
    if (next && target.size() >= 2 && target.front() == '<' && target.back() == '>')
      return std::string(target.substr(1, target.size() - 2));
    if (comma == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(comma + 1);
  }
}

// Rebuilds the current address with a new page number. With "per_page=100&page=2" as the query and
// 3 in the header, the result ends in "per_page=100&page=3".
std::optional<std::string> gitlab_next_page(const net::Headers& headers, std::string_view current_url) {
  const std::string* value = first_header(headers, "x-next-page");
  // GitLab sends this header empty on the last page, which counts as no next page.
  if (!value || !visible_ascii(*value) || trim(*value).empty()) return std::nullopt;
  auto url = net::parse_url(current_url);
  if (!url || url->host.empty()) return std::nullopt;
  std::string_view text = url->text;
  // The fragment is split off first so that a "?" inside it is not mistaken for the start of the
  // query.
  size_t hash = text.find('#');
  std::string_view fragment = hash == std::string_view::npos ? std::string_view() : text.substr(hash);
  std::string_view before = text.substr(0, hash);
  size_t question = before.find('?');
  std::string_view query = question == std::string_view::npos ? std::string_view() : before.substr(question + 1);
  std::string kept;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string name = form_decode(pair.substr(0, eq));
    std::string value_text = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    // Drops each old page parameter, since exactly one is appended after the loop. The whole name
    // is compared, so per_page is kept.
    if (name == "page") continue;
    kept += form_encode(name) + "=" + form_encode(value_text) + "&";
  }
  kept += "page=" + form_encode(trim(*value));
  return fmt::format("{}?{}{}", before.substr(0, question), kept, fragment);
}

bool same_origin(std::string_view a, std::string_view b) {
  auto ua = net::parse_url(a);
  auto ub = net::parse_url(b);
  // An address that cannot be parsed matches nothing, which makes usable_next end the paging.
  if (!ua || !ub) return false;
  return ua->scheme == ub->scheme && ua->host == ub->host && ua->effective_port() == ub->effective_port();
}

std::expected<ProviderListReposResponse, std::string> provider_list_repos(const ProviderListReposRequest& req) {
  std::string platform = lower_platform(req.platform);
  // A view into req.token, so req must stay alive throughout the call.
  std::string_view token = trim(req.token);
  if (token.empty()) return std::unexpected(std::string("token is required — connect a provider account first"));
  // A request for 0 per page becomes 1, and 500 becomes 100.
  uint32_t per_page = std::clamp<uint32_t>(req.per_page, 1, 100);
  // Without a value the limit is 1000; 5000 is lowered to 2000 and 0 raised to 1.
  size_t max = std::clamp<uint32_t>(req.max_repos.value_or(1000), 1, 2000);

  // Bearer suits GitHub and GitLab; the other two platforms replace it before their first request.
  Run run{{}, ProviderAuth::bearer(token)};
  if (platform == "github") {
    std::string base = without_trailing_slashes(api_or(req.api_url, outside::outside_addresses().github_api_origin));
    return collect_array_pages<GhRepo>(
        run, fmt::format("{}/user/repos?per_page={}&sort=updated&affiliation=owner,collaborator,organization_member",
                         base, per_page),
        "GitHub", max, map_gh_repo);
  }
  if (platform == "gitlab") {
    std::string base = without_trailing_slashes(api_or(req.api_url, outside::outside_addresses().gitlab_origin + "/api/v4"));
    return collect_array_pages<GlProject>(
        run, fmt::format("{}/projects?membership=true&per_page={}&order_by=last_activity_at", base, per_page), "GitLab",
        max, map_gl_project);
  }
  if (platform == "azure") {
    // Azure DevOps takes a personal access token as the password of basic authentication, with the
    // user name left empty.
    run.auth = ProviderAuth::basic("", token);
    return azure_list_repos(run, req.api_url, max);
  }
  if (platform == "bitbucket") return bitbucket_list_repos(run, req, token, per_page, max);
  return std::unexpected(fmt::format("unsupported platform: {}", platform));
}

namespace {

// Pages come one after another, each waiting up to 15 s: off the command workers.
const bool list_repos_registered =
    register_async_command("provider_list_repos", [](CommandContext&, const Args& args, Responder respond) {
      auto req = args.req<ProviderListReposRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      // Both objects are moved into the task because it may run after this handler has returned;
      // provider_list_repos then works on the task's own request.
      TaskRuntime::global().spawn_blocking([req = std::move(*req), respond = std::move(respond)] {
        respond(to_reply(provider_list_repos(req)));
      });
    });

}  // namespace

}  // namespace provider
}  // namespace dovrelan
