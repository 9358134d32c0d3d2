/*
 * Keeps account secrets in a SecretStore and manages git's global credential.helper by running
 * git. Each command handler reads its request struct from the call's JSON, calls one operation,
 * and turns the result into a reply. The secret operations hold no state between calls: the main
 * item either is the secret, or carries a marker and a part count while its label names the
 * generation of the parts. Writing therefore has a fixed order, parts first, then the main item,
 * then cleanup, and reading follows the main item to its parts.
 */
#include "credentials.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include <fmt/format.h>
#include <libsecret/secret.h>

#include "command_bus.hpp"
#include "git/binary.hpp"
#include "git/commands.hpp"
#include "git/error.hpp"
#include "git/executor.hpp"
#include "git/process.hpp"
#include "random_hex.hpp"

namespace dovrelan {

namespace {
// Both texts stay as sent; store_secret trims them and refuses blank ones.
struct CredentialStoreRequest {
  std::string account_id;
  std::string token;
};
// Shared by the get, delete and exists commands.
struct CredentialAccountRequest {
  std::string account_id;
};
// A blank helper is a valid request: credential_helper_set takes it as the order to unset the
// value.
struct CredentialHelperSetRequest {
  std::string helper;
};
}  // namespace

// The specialisations stand outside the anonymous namespace because they must be declared in a
// namespace that encloses the primary template. An ArgError or Json::exception thrown while
// reading is caught in Args::read and becomes the call's rejection text.
template <> struct JsonReader<CredentialStoreRequest> {
  static CredentialStoreRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"account_id", "token"});
    Fields f(j, "struct CredentialStoreRequest");
    CredentialStoreRequest r;
    f.req("account_id", r.account_id);
    f.req("token", r.token);
    return r;
  }
};
template <> struct JsonReader<CredentialAccountRequest> {
  static CredentialAccountRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"account_id"});
    Fields f(j, "struct CredentialAccountRequest");
    CredentialAccountRequest r;
    f.req("account_id", r.account_id);
    return r;
  }
};
template <> struct JsonReader<CredentialHelperSetRequest> {
  static CredentialHelperSetRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"helper"});
    Fields f(j, "struct CredentialHelperSetRequest");
    CredentialHelperSetRequest r;
    f.req("helper", r.helper);
    return r;
  }
};

namespace credentials {

namespace {

// The reason read_secret gives when an account has no main item; the other operations do not treat
// that as a failure.
constexpr std::string_view kMissingEntry = "No matching entry found in secure storage";
// Written by main_label and searched for by label_generation. Changing it would hide the
// generation in labels already stored, and their parts would then be looked up without one.
constexpr std::string_view kGenerationOpen = " [generation ";

// The Secret Service schema of every item: the service and our lookup attributes.
const SecretSchema* schema() {
  // With SECRET_SCHEMA_NONE, searches match on the schema name too, so renaming it would hide the
  // items already stored. An attribute name used in main_attributes, part_attributes or HashTable
  // must be listed here, since libsecret checks attributes against the schema. The null name ends
  // the list.
  static const SecretSchema s = {"com.dovrelan.app",
                                 SECRET_SCHEMA_NONE,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"role", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"owner", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"generation", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// The attribute table libsecret expects. It borrows its texts: g_hash_table_new sets no destroy
// functions and nothing is copied, so the Attributes given must outlive this object.
struct HashTable {
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  explicit HashTable(const Attributes& attributes) {
    // data() serves as a C text here only because kService views a whole literal, which ends in
    // NUL.
    g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(kService.data()));
    for (const auto& [k, v] : attributes)
      g_hash_table_insert(table, const_cast<char*>(k.c_str()), const_cast<char*>(v.c_str()));
  }
  ~HashTable() { g_hash_table_unref(table); }
};

// Takes ownership of the error. The message is copied before the free because it belongs to the
// error.
std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "unknown Secret Service error";
  if (error) g_error_free(error);
  return text;
}

std::string_view trim(std::string_view s) { return git::trim_unicode(s); }

// Characters are Unicode scalar values: a run never cuts a multi-byte character. The input is
// UTF-8 from the JSON layer.
std::vector<std::string_view> split_runs(std::string_view text, size_t chars_per_run) {
  // The runs are views into `text`, which must outlive them. With two characters per run, "aéb"
  // gives "aé" (three bytes) and "b". An empty text gives no runs.
  std::vector<std::string_view> runs;
  size_t start = 0, count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
    // Tested before the character is counted, so a run closes only when another character follows:
    // 1000 characters at 1000 per run give one run and no empty tail, 1001 give two.
    if (count == chars_per_run) {
      runs.push_back(text.substr(start, i - start));
      start = i;
      count = 0;
    }
    ++count;
  }
  if (start < text.size()) runs.push_back(text.substr(start));
  return runs;
}

// The generation a split value's label names, if it names one.
std::optional<std::string> label_generation(std::string_view label) {
  // Reads back what main_label wrote: "com.dovrelan.app: bob [generation 0a1f]" gives "0a1f". No
  // generation is not an error for read_secret; it only looks the parts up less narrowly.
  if (!label.ends_with(']')) return std::nullopt;
  // The last opening counts, so an account name that itself contains this text does not shift the
  // result.
  auto open = label.rfind(kGenerationOpen);
  if (open == std::string_view::npos) return std::nullopt;
  auto g = label.substr(open + kGenerationOpen.size());
  g.remove_suffix(1);
  if (g.empty() || g.find_first_not_of("0123456789abcdef") != std::string_view::npos) return std::nullopt;
  return std::string(g);
}

// Counts written after the marker: digits with one optional leading "+", within 64 bits.
std::optional<uint64_t> parse_count(std::string_view text) {
  // Only one sign is dropped: "+3" gives 3, while "++3" fails the digit check below.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Catches what the digit check cannot: 18446744073709551616 is all digits but exceeds 64 bits.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// Leaves out the part number and generation, so it matches every part of the account. The main
// item has neither this role nor an owner and stays untouched.
Attributes parts_of(std::string_view account) { return {{"role", "part"}, {"owner", std::string(account)}}; }

// Keeps three outcomes apart: an error, an empty optional when nothing matched, and an item. If
// several items match, the first one is taken.
std::expected<std::optional<StoredItem>, std::string> find_one(SecretStore& store, const Attributes& match) {
  auto items = store.find(match);
  if (!items) return std::unexpected(items.error());
  if (items->empty()) return std::optional<StoredItem>{};
  return std::optional<StoredItem>(std::move(items->front()));
}

// Removes the account's parts of every generation but `keep` (all of them when `keep` is empty).
std::expected<void, std::string> remove_parts_except(SecretStore& store, std::string_view account,
                                                     std::string_view keep) {
  if (keep.empty()) return store.remove(parts_of(account));
  auto parts = store.find(parts_of(account));
  if (!parts) return std::unexpected(parts.error());
  // A match can only ask for equal attributes, not for "any generation but this one", so the parts
  // are listed first and removed one at a time.
  for (const auto& part : *parts) {
    auto g = part.attributes.find("generation");
    if (g != part.attributes.end() && g->second == keep) continue;
    if (auto removed = store.remove(part.attributes); !removed) return removed;
  }
  return {};
}

}  // namespace

// The generation is deliberately not an attribute: the set stays the same from store to store, so
// storing again replaces the main item instead of adding a second one. It travels in the label.
Attributes main_attributes(std::string_view account) {
  return {{"account", std::string(account)}, {"role", "main"}};
}

// With the generation among the attributes, new parts are added beside the old ones instead of
// replacing them. `k` counts from 1: part 2 of "bob" has the account "bob#2".
Attributes part_attributes(std::string_view account, size_t k, std::string_view generation) {
  return {{"account", fmt::format("{}#{}", account, k)},
          {"role", "part"},
          {"owner", std::string(account)},
          {"generation", std::string(generation)}};
}

// The closing bracket in the second format is what label_generation checks for first, so the two
// must change together.
std::string main_label(std::string_view account, std::optional<std::string_view> generation) {
  if (!generation) return fmt::format("{}: {}", kService, account);
  return fmt::format("{}: {}{}{}]", kService, account, kGenerationOpen, *generation);
}

std::expected<void, std::string> store_secret(SecretStore& store, std::string_view account_id, std::string_view token) {
  // Every operation trims the account in the same way, so " bob " and "bob" name the same item.
  auto account = trim(account_id);
  if (account.empty()) return std::unexpected(std::string("account_id is required"));
  auto secret = trim(token);
  if (secret.empty()) return std::unexpected(std::string("token is required"));
  auto failed = [](const std::string& why) { return std::unexpected(fmt::format("keychain store failed: {}", why)); };

  // 2500 characters give runs of 1000, 1000 and 500.
  auto runs = split_runs(secret, kPartChars);
  // A secret that itself begins with the marker is split too, so that it never reads as one.
  if (runs.size() <= 1 && !secret.starts_with(kSplitMarker)) {
    // The value is written before the parts of an earlier split secret go, so a failed write
    // leaves that secret whole.
    if (auto set = store.set(main_attributes(account), main_label(account, std::nullopt), std::string(secret)); !set)
      return failed(set.error());
    // An unsplit value has no parts, so every generation goes. An error here is reported as a
    // failed store, though the new value is in place by then.
    if (auto cleaned = remove_parts_except(store, account, ""); !cleaned) return failed(cleaned.error());
    return {};
  }
  // The limit is 64 parts of 1000 characters; 64001 characters make 65 runs and are refused before
  // anything is written.
  if (runs.size() > kMaxParts) return failed("secret is too long for the keychain");

  // The new parts go beside the current ones; until the main item names them, the old value stays.
  std::string generation = random_hex<16>();
  auto discard_new = [&] {
    // Best effort: parts of a generation no main item names are ignored by reads and removed by
    // the next store or delete of the account.
    (void)store.remove({{"role", "part"}, {"owner", std::string(account)}, {"generation", generation}});
  };
  // Numbering from 1 must agree with the loop in read_secret, hence `runs[k - 1]`.
  for (size_t k = 1; k <= runs.size(); ++k) {
    if (auto set = store.set(part_attributes(account, k, generation), fmt::format("{}: {}#{}", kService, account, k),
                             std::string(runs[k - 1]));
        !set) {
      discard_new();
      return failed(set.error());
    }
  }
  // This one call switches the account to the new secret: value and label change together, so the
  // count always belongs to the generation named. Three runs give the value "dovrelan-split:v1:3".
  if (auto set = store.set(main_attributes(account), main_label(account, generation),
                           fmt::format("{}{}", kSplitMarker, runs.size()));
      !set) {
    discard_new();
    return failed(set.error());
  }
  // Only now are the old parts unreferenced; removing them before the switch would break the old
  // secret if the switch then failed.
  if (auto cleaned = remove_parts_except(store, account, generation); !cleaned) return failed(cleaned.error());
  return {};
}

std::expected<std::string, std::string> read_secret(SecretStore& store, std::string_view account_id) {
  auto account = trim(account_id);
  if (account.empty()) return std::unexpected(std::string("account_id is required"));
  auto failed = [](std::string_view why) { return std::unexpected(fmt::format("keychain read failed: {}", why)); };
  auto main = find_one(store, main_attributes(account));
  if (!main) return failed(main.error());
  if (!*main) return failed(kMissingEntry);
  std::string_view value = (*main)->secret;
  // The prefix is unambiguous because store_secret splits even a short secret that begins with the
  // marker.
  if (!value.starts_with(kSplitMarker)) return std::string(value);
  auto count = parse_count(value.substr(kSplitMarker.size()));
  // Reached when nothing, or something other than a count, follows the marker.
  if (!count) return failed("corrupt keychain entry");
  auto generation = label_generation((*main)->label);
  std::string joined;
  // Parts are fetched by number, one at a time, because the order in which a search returns items
  // is not relied on.
  for (uint64_t k = 1; k <= *count; ++k) {
    Attributes match = {{"account", fmt::format("{}#{}", account, k)}, {"role", "part"}, {"owner", std::string(account)}};
    // Without a generation in the label, account and owner alone choose the part.
    if (generation) match["generation"] = *generation;
    auto part = find_one(store, match);
    if (!part) return failed(part.error());
    // A gap fails the whole read, so a shortened secret is never returned as if complete.
    if (!*part) return failed(fmt::format("keychain entry is missing part {} of {}", k, *count));
    joined += (*part)->secret;
  }
  return joined;
}

// Parts go first: if their removal fails, the main item is still there, so secret_exists keeps
// reporting the account and the delete can be repeated. An unknown account succeeds, as removing
// nothing is no error.
std::expected<void, std::string> delete_secret(SecretStore& store, std::string_view account_id) {
  auto account = trim(account_id);
  if (account.empty()) return std::unexpected(std::string("account_id is required"));
  // Every part of the account goes, whatever its number or generation; then the main item.
  if (auto parts = store.remove(parts_of(account)); !parts)
    return std::unexpected(fmt::format("keychain delete failed: {}", parts.error()));
  if (auto main = store.remove(main_attributes(account)); !main)
    return std::unexpected(fmt::format("keychain delete failed: {}", main.error()));
  return {};
}

// Looks at the main item alone: an absent one is the answer false, not an error as in read_secret,
// and the parts of a split secret are not checked.
std::expected<bool, std::string> secret_exists(SecretStore& store, std::string_view account_id) {
  auto account = trim(account_id);
  if (account.empty()) return std::unexpected(std::string("account_id is required"));
  auto main = find_one(store, main_attributes(account));
  if (!main) return std::unexpected(fmt::format("keychain probe failed: {}", main.error()));
  return main->has_value();
}

// ---- the Secret Service ----

namespace {

// The Secret Service takes C texts: a NUL byte would cut an account name ("victim\0evil" reaching
// "victim") or a secret short while the call succeeds.
std::optional<std::string> refuse_nul(const Attributes& attributes, std::initializer_list<std::string_view> texts = {}) {
  // A string_view knows its length and keeps NUL as an ordinary byte, so this sees what a reader
  // of C texts would stop at.
  auto holds = [](std::string_view s) { return s.find('\0') != std::string_view::npos; };
  bool nul = std::ranges::any_of(texts, holds) ||
             std::ranges::any_of(attributes, [&](const auto& a) { return holds(a.first) || holds(a.second); });
  if (nul) return std::string("secure storage texts must not contain a NUL byte");
  return std::nullopt;
}

}  // namespace

// Copies everything out of the libsecret items into StoredItem, so nothing returned depends on the
// list, which is freed on each path after the search succeeds.
std::expected<std::vector<StoredItem>, std::string> KeyringStore::find(const Attributes& match) {
  if (auto refusal = refuse_nul(match)) return std::unexpected(std::move(*refusal));
  HashTable attributes(match);
  GError* error = nullptr;
  // Without SECRET_SEARCH_ALL libsecret returns only one match, and without
  // SECRET_SEARCH_LOAD_SECRETS the items come without their secrets. Unlocking may prompt the
  // user, so the call can block for long.
  GList* found = secret_service_search_sync(
      nullptr, schema(), attributes.table,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &error);
  if (error) return std::unexpected(take_error(error));
  std::vector<StoredItem> items;
  for (GList* l = found; l; l = l->next) {
    auto* item = static_cast<::SecretItem*>(l->data);
    StoredItem out;
    // The table comes with a reference of its own, released below once its texts are copied.
    if (GHashTable* attrs = secret_item_get_attributes(item)) {
      GHashTableIter it;
      gpointer k, v;
      g_hash_table_iter_init(&it, attrs);
      while (g_hash_table_iter_next(&it, &k, &v))
        out.attributes.emplace(static_cast<const char*>(k), static_cast<const char*>(v));
      g_hash_table_unref(attrs);
    }
    // Leaves only the attributes this program sets, so the result can be handed back to remove as
    // a match; HashTable adds the service again.
    out.attributes.erase("service");
    out.attributes.erase("xdg:schema");
    if (gchar* label = secret_item_get_label(item)) {
      out.label = label;
      g_free(label);
    }
    SecretValue* value = secret_item_get_secret(item);
    // One item without its secret fails the whole search, rather than passing for an item with an
    // empty secret.
    if (!value) {
      g_list_free_full(found, g_object_unref);
      return std::unexpected(std::string("the Secret Service did not give the item's secret"));
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // Copies by length, so the bytes need no terminating NUL.
    out.secret.assign(bytes, length);
    secret_value_unref(value);
    items.push_back(std::move(out));
  }
  g_list_free_full(found, g_object_unref);
  return items;
}

// libsecret replaces an item that has the same attributes, which is how the main item is switched
// in one step.
std::expected<void, std::string> KeyringStore::set(const Attributes& attributes, const std::string& label,
                                                   const std::string& secret) {
  if (auto refusal = refuse_nul(attributes, {label, secret})) return std::unexpected(std::move(*refusal));
  HashTable table(attributes);
  GError* error = nullptr;
  if (!secret_password_storev_sync(schema(), table.table, SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                   nullptr, &error))
    return std::unexpected(take_error(error));
  return {};
}

std::expected<void, std::string> KeyringStore::remove(const Attributes& match) {
  if (auto refusal = refuse_nul(match)) return std::unexpected(std::move(*refusal));
  HashTable table(match);
  GError* error = nullptr;
  // False without an error means that nothing matched, which counts as removed.
  secret_password_clearv_sync(schema(), table.table, nullptr, &error);
  if (error) return std::unexpected(take_error(error));
  return {};
}

// ---- the global credential helper ----

std::expected<GlobalRun, std::string> run_git_global(const std::vector<std::string>& args) {
  git::ProcessSpec spec;
  spec.program = git::resolve_git_binary_with_source().path;
  spec.args = args;
  auto r = git::run_process(spec);
  // Only a run that could not be carried out is an error here; a non-zero exit is returned in
  // GlobalRun for the caller to judge.
  if (!r) return std::unexpected(fmt::format("git spawn failed: {}", git::describe_os_error(r.error().error)));
  // trim returns views into the decoded temporaries, so the copies into std::string must be made
  // within this statement.
  return GlobalRun{r->exit_code, r->signal, std::string(trim(git::decode_lossy(std::move(r->out)))),
                   std::string(trim(git::decode_lossy(std::move(r->err))))};
}

// With nothing on the error output, exit code 128 gives "git exited exit status: 128" and signal 9
// gives "git exited signal: 9".
std::string global_run_failure(const GlobalRun& run) {
  if (!run.err.empty()) return run.err;
  if (run.exit_code) return fmt::format("git exited exit status: {}", *run.exit_code);
  return fmt::format("git exited signal: {}", run.signal);
}

// git runs a helper that begins with "!" as a shell command and an absolute path as a program, and
// passes on arguments after a space. The allowed characters exclude all three: "cache" passes,
// "!cmd", "/bin/x" and "cache --timeout=9" do not.
bool is_accepted_helper(std::string_view helper) {
  if (helper.starts_with('-')) return false;
  for (char c : helper) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string credential_helper_get() {
  // A failed read, "no value set" included, shows as no helper.
  auto run = run_git_global({"config", "--global", "--get", "credential.helper"});
  // A run ended by a signal has no exit code, and an empty optional compares unequal to 0, so it
  // counts as failed too.
  if (!run || run->exit_code != 0) return "";
  return run->out;
}

std::expected<void, std::string> credential_helper_set(std::string_view requested) {
  auto helper = trim(requested);
  if (helper.empty()) {
    // `--unset-all` because a plain `--unset` fails when the key has several values.
    auto run = run_git_global({"config", "--global", "--unset-all", "credential.helper"});
    if (!run) return std::unexpected(run.error());
    // Exit status 5: there was no value to remove.
    if (run->exit_code == 0 || run->exit_code == 5) return {};
    return std::unexpected(global_run_failure(*run));
  }
  if (!is_accepted_helper(helper)) return std::unexpected(std::string("invalid credential.helper value"));
  // The "--" ends git's options, so the value cannot be read as one.
  auto run = run_git_global({"config", "--global", "--", "credential.helper", std::string(helper)});
  if (!run) return std::unexpected(run.error());
  // Exit status 5 is a failure here, unlike above: git gives it when it refuses to replace several
  // values with one.
  if (run->exit_code != 0) return std::unexpected(global_run_failure(*run));
  return {};
}

namespace {

// The request sits under the "req" key of the arguments, as in {"req": {"account_id": "bob"}}.
template <class T> std::expected<T, std::string> request(const Args& args) { return args.req<T>(); }

// The constant exists for its initialiser, which registers the handler during static
// initialisation. KeyringStore keeps no state, so each call makes its own. Success replies with
// null.
const bool store_registered = register_command("credential_store", [](CommandContext&, const Args& args) -> Reply {
  auto req = request<CredentialStoreRequest>(args);
  if (!req) return std::unexpected(req.error());
  KeyringStore store;
  return to_reply(store_secret(store, req->account_id, req->token));
});

// Replies with the secret itself as a JSON string; an account without one is a rejection.
const bool get_registered = register_command("credential_get", [](CommandContext&, const Args& args) -> Reply {
  auto req = request<CredentialAccountRequest>(args);
  if (!req) return std::unexpected(req.error());
  KeyringStore store;
  return to_reply(read_secret(store, req->account_id));
});

const bool delete_registered = register_command("credential_delete", [](CommandContext&, const Args& args) -> Reply {
  auto req = request<CredentialAccountRequest>(args);
  if (!req) return std::unexpected(req.error());
  KeyringStore store;
  return to_reply(delete_secret(store, req->account_id));
});

// Built by hand because the page gets an object, {"exists": true}, where to_reply would send the
// bare boolean.
const bool exists_registered = register_command("credential_exists", [](CommandContext&, const Args& args) -> Reply {
  auto req = request<CredentialAccountRequest>(args);
  if (!req) return std::unexpected(req.error());
  KeyringStore store;
  auto exists = secret_exists(store, req->account_id);
  if (!exists) return std::unexpected(exists.error());
  return Json{{"exists", *exists}};
});

// Has no rejection of its own: a failed git run also replies {"helper": ""}.
const bool helper_get_registered =
    register_command("git_credential_helper_get", [](CommandContext&, const Args&) -> Reply {
      return Json{{"helper", credential_helper_get()}};
    });

// The value is not echoed back: setting and unsetting both reply with null.
const bool helper_set_registered =
    register_command("git_credential_helper_set", [](CommandContext&, const Args& args) -> Reply {
      auto req = request<CredentialHelperSetRequest>(args);
      if (!req) return std::unexpected(req.error());
      return to_reply(credential_helper_set(req->helper));
    });

}  // namespace

}  // namespace credentials
}  // namespace dovrelan
