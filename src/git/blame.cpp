#include "git/blame.hpp"

#include "command_bus.hpp"
#include "git/commands.hpp"
#include "git/parsers.hpp"
#include "git/paths.hpp"
#include "git/repo.hpp"

namespace dovrelan {

template <> struct JsonReader<git::BlameRequest> {
  static git::BlameRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "path", "git_ref"});
    Fields f(j, "struct BlameRequest");
    git::BlameRequest r;
    f.req("repo_id", r.repo_id);
    f.req("path", r.path);
    f.opt("git_ref", r.git_ref);
    return r;
  }
};

namespace git {
namespace {

// The answer's text, written line by line as git's output is read. With a part sink the lines also
// go ahead in pieces (their texts joined by commas): the first piece a screenful, so that the panel
// draws while the rest is still read, then about two megabytes each; the reply holds the rest.
class BlameAnswerText {
 public:
  BlameAnswerText(const std::string& repo_id, PartSink part)
      : text_(to_json_text(BlameResponse{repo_id, {}})), part_(std::move(part)) {
    // The lines are the answer's last field: its text ends with their list, "[]}".
    text_.resize(text_.size() - 2);
    head_ = text_.size();
  }

  void add(const BlameLine& line) {
    if (text_.size() > head_) text_.push_back(',');
    append_json_text(text_, line);
    ++lines_;
    if (part_ && (sent_ == 0 ? lines_ >= kFirstPartLines : text_.size() - head_ >= kPartBytes)) {
      part_(text_.substr(head_));
      text_.resize(head_);
      lines_ = 0;
      ++sent_;
    }
  }

  std::string close() && {
    text_.append("]}");
    return std::move(text_);
  }

 private:
  static constexpr size_t kFirstPartLines = 200;
  static constexpr size_t kPartBytes = 2u << 20;
  std::string text_;
  PartSink part_;
  size_t head_ = 0;
  size_t lines_ = 0;
  size_t sent_ = 0;
};

// Queued like a mutation: a long blame runs without a time-out, one at a time per repository.
const bool registered = register_async_command("git_blame", [](CommandContext& ctx, const Args& a, Responder respond) {
  auto req = a.req<BlameRequest>();
  if (!req) return respond(std::unexpected(req.error()));
  auto repo = resolve_repo(ctx.app, req->repo_id);
  if (!repo) return respond(std::unexpected(repo.error().to_json_text()));
  std::optional<std::string> revision;
  // Named, so that the trimmed view below looks into a string that outlives it.
  const std::string git_ref = req->git_ref.value_or("");
  if (auto ref = trim_unicode(git_ref); !ref.empty()) {
    if (auto ok = reject_leading_dash(ref, "Ref"); !ok) return respond(std::unexpected(ok.error().to_json_text()));
    revision = std::string(ref);
  }
  // A blame at a revision reads that commit's tree, not the disk: a path it recorded answers what
  // git answers; the working file goes through the work tree's rule.
  auto path = revision ? validate_history_path(req->path) : validate_repo_relative_path(repo->path, req->path);
  if (!path) return respond(std::unexpected(path.error().to_json_text()));
  auto queue = repo->queue;
  queue.enqueue<Reply>(
      [repo = std::move(*repo), path = std::move(*path), revision = std::move(revision), part = ctx.part]() -> Reply {
        BlameAnswerText answer(repo.repo_id, part);
        BlameStreamParser parser([&](BlameLine& line) { answer.add(line); });
        auto out = executor().exec_streaming(repo.path, build_blame_args(path, revision),
                                             [&](std::string_view piece) { parser.feed(piece); });
        // A failed run answers its error alone; the pieces sent ahead go with the failed call.
        if (!out) return std::unexpected(CommandError::from(out.error()).with_repo_id(repo.repo_id).to_json_text());
        parser.finish();
        return ReplyValue::text(std::move(answer).close());
      },
      std::move(respond));
});

}  // namespace
}  // namespace git
}  // namespace dovrelan
