// The host's dialog service: what a page may ask for, and the automation seam that answers the
// dialogs in place of a user (the real dialogs are shown by the end-to-end tests).
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "git_fixture.hpp"
#include "host/dialogs.hpp"
#include "host/headless.hpp"
#include "host/host_services.hpp"

using namespace dovrelan;
using namespace dovrelan::host;
using dovrelan::testing::TempDir;
using dovrelan::testing::write_file;

namespace {

std::string read_all(const std::filesystem::path& p) {
  // The stream buffer iterator keeps blanks and line breaks, which formatted reading would skip. A
  // file that cannot be opened reads as an empty string.
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Calls the page operation "plugin:dialog|OP" as the host does, on the calling (main) thread.
Reply call_dialog(HeadlessApp& app, std::string op, Json args) {
  const HostServiceHandler* handler = find_host_service("dialog");
  EXPECT_NE(handler, nullptr);
  // The callback fills this local by reference, possibly only after the handler has returned. The
  // pump below therefore has to run until the reply is there, before this function may return.
  std::optional<Reply> reply;
  HostCall call{app, "main", std::move(op), std::move(args)};
  (*handler)(call, [&](Reply r) { reply = std::move(r); });
  app.pump_until([&] { return reply.has_value(); });
  return *reply;
}

}  // namespace

TEST(HostDialogs, ReadsWhatAPageAsksFor) {
  auto open = read_dialog_request(
      "open", Json{{"options",
                    {{"title", "Open Git repository"}, {"directory", true}, {"defaultPath", "/tmp"},
                     {"filters", Json::array({{{"name", "Patch"}, {"extensions", {"patch", "diff"}}}})}}}});
  ASSERT_TRUE(open);
  EXPECT_EQ(open->kind, DialogKind::Open);
  EXPECT_EQ(open->title, "Open Git repository");
  EXPECT_TRUE(open->directory);
  // The request did not mention `multiple`, so this checks its default.
  EXPECT_FALSE(open->multiple);
  EXPECT_EQ(open->default_path, "/tmp");
  ASSERT_EQ(open->filters.size(), 1u);
  EXPECT_EQ(open->filters[0].extensions, (std::vector<std::string>{"patch", "diff"}));

  // Without an `options` object the request is still valid, and the default path stays unset
  // rather than becoming an empty string.
  auto bare = read_dialog_request("save", Json::object());
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->kind, DialogKind::Save);
  EXPECT_FALSE(bare->default_path);

  // A preset name is expanded into its labels, while an array, as in the next request, is taken as
  // the labels themselves. With neither, the dialog gets a single Ok.
  auto ask = read_dialog_request("message", Json{{"message", "Sure?"}, {"kind", "warning"}, {"buttons", "YesNoCancel"}});
  ASSERT_TRUE(ask);
  EXPECT_EQ(ask->level, "warning");
  EXPECT_EQ(ask->buttons, (std::vector<std::string>{"Yes", "No", "Cancel"}));
  auto own = read_dialog_request("message", Json{{"message", "x"}, {"buttons", {"Keep", "Drop"}}});
  ASSERT_TRUE(own);
  EXPECT_EQ(own->buttons, (std::vector<std::string>{"Keep", "Drop"}));
  EXPECT_EQ(read_dialog_request("message", Json{{"message", "x"}})->buttons, (std::vector<std::string>{"Ok"}));

  struct Refused {
    const char* op;
    Json args;
    std::string error;
  };
  // The error texts are compared in full, so a change of wording fails here. The paths with a NUL
  // byte are built with an explicit length, since a C string would end at that byte: "/tmp/a", NUL
  // and "b" make 8.
  for (const auto& c : std::vector<Refused>{
           {"ask", Json::object(), "Command plugin:dialog|ask not found"},
           {"message", Json::object(), "invalid args `message` for command `message`: missing field `message`"},
           {"message", Json{{"message", "x"}, {"kind", "fatal"}},
            "invalid args `message` for command `message`: unknown variant `fatal`, expected one of `info`, `warning`, `error`"},
           {"message", Json{{"message", "x"}, {"buttons", Json::array()}},
            "invalid args `message` for command `message`: invalid length 0, expected 1 to 3 button labels"},
           {"open", Json{{"options", {{"title", 5}}}},
            "invalid args `options` for command `open`: invalid type: integer `5`, expected a string"},
           {"open", Json{{"options", "x"}},
            "invalid args `options` for command `open`: invalid type: string \"x\", expected struct OpenDialogOptions"},
           {"save", Json{{"options", {{"filters", Json::array({{{"name", "x"}, {"extensions", {"../p"}}}})}}}},
            "invalid args `options` for command `save`: invalid value: string \"../p\", expected a file extension"},
           {"save", Json{{"options", {{"defaultPath", std::string("/tmp/a\0b", 8)}}}}, "path contains a NUL byte"},
           {"open", Json{{"options", {{"defaultPath", std::string("\0", 1)}, {"directory", true}}}}, "path contains a NUL byte"},
       }) {
    auto r = read_dialog_request(c.op, c.args);
    ASSERT_FALSE(r) << c.op << " " << c.args.dump();
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(HostDialogs, PreparedAnswersAreTakenInOrderAndEveryDialogIsRecorded) {
  TempDir dir;
  auto answers = dir / "answers";
  auto calls = dir / "calls";
  // Five answers for six dialogs: the blank line is skipped and does not count as an answer, and
  // the last line is deliberately not JSON.
  write_file(answers, "\"/work/one\"\n\nnull\n[\"/a\",\"/b\"]\n\"Yes\"\nnot json\n");
  answer_dialogs_from(answers, calls);
  HeadlessApp app(nullptr);

  EXPECT_EQ(call_dialog(app, "open", Json{{"options", {{"title", "Open Git repository"}, {"directory", true}}}})->json(),
            Json("/work/one"));
  EXPECT_EQ(call_dialog(app, "open", Json::object())->json(), Json(nullptr)) << "null is a cancelled dialog";
  EXPECT_EQ(call_dialog(app, "open", Json{{"options", {{"multiple", true}}}})->json(), Json::parse(R"(["/a","/b"])"));
  EXPECT_EQ(call_dialog(app, "message", Json{{"message", "Sure?"}, {"buttons", "YesNo"}})->json(), Json("Yes"));
  // The unreadable line is used up by this dialog. The next call therefore finds no answers left
  // instead of failing on the same line again.
  auto broken = call_dialog(app, "save", Json::object());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "prepared dialog answer is not JSON: not json");
  // Nothing left to answer and no desktop to show a dialog on.
  auto none = call_dialog(app, "open", Json::object());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "the file dialogs are not available");
  // Answers are removed from the file as they are taken, so nothing remains of it, the blank line
  // included.
  EXPECT_EQ(read_all(answers), "");

  std::vector<Json> recorded;
  std::ifstream in(calls);
  for (std::string line; std::getline(in, line);) recorded.push_back(Json::parse(line));
  // All six dialogs are recorded, also the one whose answer was not JSON and the one that had no
  // answer.
  ASSERT_EQ(recorded.size(), 6u);
  // Comparing the dumped text checks the order of the keys as well as their values. Fields the
  // page left out are written with their defaults, such as null for the path and an empty filter
  // list.
  EXPECT_EQ(recorded[0].dump(),
            R"({"op":"open","window":"main","title":"Open Git repository","defaultPath":null,"directory":true,"multiple":false,"filters":[]})");
  // The preset YesNo is recorded as its two labels, and the missing title and kind as "" and
  // "info".
  EXPECT_EQ(recorded[3].dump(), R"({"op":"message","window":"main","title":"","message":"Sure?","kind":"info","buttons":["Yes","No"]})");
  EXPECT_EQ(recorded[4]["op"], "save");
}

TEST(HostDialogs, ATaskWaitsForTheDialogThatTheMainThreadShows) {
  TempDir dir;
  write_file(dir / "answers", "\"/tmp/out.patch\"\n");
  // Without a second path this test asks for no record of its dialogs.
  answer_dialogs_from(dir / "answers", std::nullopt);
  HeadlessApp app(nullptr);
  DialogRequest save;
  save.kind = DialogKind::Save;
  save.title = "Save patch";
  std::promise<DialogAnswer> answered;
  auto future = answered.get_future();
  // The task blocks until its dialog is answered, so this thread has to keep pumping meanwhile.
  // Joining the task first would leave nobody to run the main thread's part.
  std::thread task([&] {
    answered.set_value(run_dialog_and_wait(app, save));
    // The notification comes after the value is set, so that the pump finds the future ready when
    // it wakes and checks its condition.
    app.notify();
  });
  // A wait of zero seconds only polls the future. Calling get() here would block the very thread
  // that the task is waiting for.
  app.pump_until([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  // The task uses locals of this test by reference, and a std::thread destroyed while joinable
  // ends the program. The join therefore stands before the assertion, which may return early.
  task.join();
  auto answer = future.get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, Json("/tmp/out.patch"));
}
