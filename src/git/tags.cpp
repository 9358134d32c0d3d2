// Tags: listing the local tags, creating a lightweight or annotated tag, deleting one.
#include "git/tags.hpp"

#include "command_bus.hpp"
#include "git/branches.hpp"
#include "git/commands.hpp"
#include "git/parsers.hpp"
#include "git/paths.hpp"
#include "git/repo.hpp"
#include "git/types.hpp"
#include "json_read.hpp"

namespace dovrelan {

// The record has one field, so the whole request is built from the id that read_repo_id_record
// returns.
template <> struct JsonReader<git::TagListRequest> {
  static git::TagListRequest read(const Json& j) { return {git::read_repo_id_record(j, "struct TagListRequest")}; }
};

// The fields are read from `j`, not from `raw`. The key list and the reads name the same five
// fields, so a new field belongs in both.
template <> struct JsonReader<git::TagCreateRequest> {
  static git::TagCreateRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "name", "ref", "message", "annotated"});
    Fields f(j, "struct TagCreateRequest");
    git::TagCreateRequest r;
    f.req("repo_id", r.repo_id);
    f.req("name", r.name);
    f.opt("ref", r.ref);
    f.opt("message", r.message);
    // `annotated` is a plain bool and has no state for null, unlike `ref` and `message`, whose
    // optionals can be empty. Left out, it stays false.
    git::opt_not_null(f, "annotated", r.annotated);
    return r;
  }
};

template <> struct JsonReader<git::TagDeleteRequest> {
  static git::TagDeleteRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "name", "confirm"});
    Fields f(j, "struct TagDeleteRequest");
    git::TagDeleteRequest r;
    f.req("repo_id", r.repo_id);
    f.req("name", r.name);
    // A request without `confirm` fails here; one with false is read normally and is refused by
    // the handler.
    f.req("confirm", r.confirm);
    return r;
  }
};

namespace git {

// Name "v1", message "First" and ref "abc" give tag -a v1 -m First abc; without message and flag
// the result is tag v1 abc. A message that is present but empty would still take the annotated
// form, so callers turn blanks into nullopt first.
std::expected<std::vector<std::string>, std::string> tag_create_args(std::string_view name,
                                                                    const std::optional<std::string>& message,
                                                                    bool annotated,
                                                                    const std::optional<std::string>& ref) {
  GitArgs args;
  args.add("tag");
  if (message) args.add({"-a", name, "-m", *message});
  else if (annotated) return std::unexpected(std::string(kAnnotatedTagNeedsMessage));
  else args.add(name);
  // Without a ref git tags HEAD.
  if (ref) args.add(*ref);
  return args.build();
}

namespace {

// For errors raised in this file's handlers; a failed request read is passed on as it is.
Reply fail(const CommandError& e) { return std::unexpected(e.to_json_text()); }

// Trimmed; empty after trimming counts as absent.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  auto t = trim_unicode(*value);
  // A message of blanks thus becomes no message: tag_create_args then refuses it when `annotated`
  // is set and makes a lightweight tag otherwise.
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The initializer does the registration, so the command is registered during static
// initialization; the bool just gives that call a place to run.
const bool list_registered =
    register_async_command("git_tag_list", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<TagListRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      run_read(
          ctx.app, req->repo_id,
          [](const ResolvedRepo& repo) -> Reply {
            auto out = exec_mapped(repo.path, build_tag_list_args(), repo.repo_id);
            if (!out) return std::unexpected(out.error());
            // The Json conversion goes through the record's `to_json`, which writes `repo_id` and
            // then `tags`.
            return Json(TagListResponse{repo.repo_id, parse_tag_list(out->stdout_text)});
          },
          std::move(respond));
    });

const bool create_registered =
    register_async_command("git_tag_create", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<TagCreateRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      auto name = checked_name(req->name, "tag name must not be empty", "Tag name");
      if (!name) return respond(fail(name.error()));
      auto message = trimmed_or_none(req->message);
      auto ref = trimmed_or_none(req->ref);
      if (ref) {
        // The ref ends up as a bare last argument, where a value such as "-d" would be taken for
        // an option.
        if (auto ok = reject_leading_dash(*ref, "Ref"); !ok) return respond(fail(ok.error()));
      }
      auto args = tag_create_args(*name, message, req->annotated, ref);
      // tag_create_args reports plain text, so it is wrapped as an invalid argument here, before a
      // git command is started.
      if (!args) return respond(fail(invalid_argument(args.error())));
      run_git_mutation(ctx.app, req->repo_id, std::move(*args), std::move(respond));
    });

const bool delete_registered =
    register_async_command("git_tag_delete", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<TagDeleteRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      // Checked before the name, so an unconfirmed request gets this answer even if its name is
      // bad too.
      if (!req->confirm) return respond(fail(invalid_argument(kConfirmRequired)));
      auto name = checked_name(req->name, "tag name must not be empty", "Tag name");
      if (!name) return respond(fail(name.error()));
      run_git_mutation(ctx.app, req->repo_id, GitArgs().add({"tag", "-d"}).paths({*name}), std::move(respond));
    });

}  // namespace

}  // namespace git
}  // namespace dovrelan
