// The dispatcher's rules: exact names, argument reads, modes and exactly one reply.
#include <gtest/gtest.h>

#include <future>

#include "command_bus.hpp"
#include "host/headless.hpp"
#include "json_text.hpp"

using namespace dovrelan;

namespace {

// A small command table with one command for each dispatcher rule, and call(), which sends a
// command through it and waits for the reply.
struct Harness {
  host::HeadlessApp app{nullptr};
  CommandTable table;

  Harness() {
    table.add("echo_text", 1, Mode::InCall, [](CommandContext&, const Args& a) -> Reply {
      auto text = a.get<std::string>("text");
      if (!text) return std::unexpected(text.error());
      return Json(*text);
    });
    // Reading as uint8_t makes the dispatcher's argument code enforce 0 to 255; the handler just
    // passes the error on.
    table.add("needs_u8", 1, Mode::Task, [](CommandContext&, const Args& a) -> Reply {
      auto p = a.get<uint8_t>("percent");
      if (!p) return std::unexpected(p.error());
      return Json(*p);
    });
    // The result has two layers: the outer one says whether the argument could be read, the inner
    // one whether it was given. An absent value is therefore a success that replies null.
    table.add("optional_flag", 1, Mode::InCall, [](CommandContext&, const Args& a) -> Reply {
      auto f = a.optional<bool>("renewToken");
      if (!f) return std::unexpected(f.error());
      return f->has_value() ? Json(**f) : Json(nullptr);
    });
    table.add("throws", 1, Mode::Task, [](CommandContext&, const Args&) -> Reply {
      throw std::runtime_error("boom");
    });
    // Thread ids have no JSON form, so the hash of the id is returned and compared with the
    // caller's.
    table.add("main_thread", 1, Mode::InCall, [](CommandContext&, const Args&) -> Reply {
      return Json(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    });
  }

  // Returns nullopt when the name was not handled.
  std::optional<Reply> call(const std::string& name, Json args) {
    // A promise cannot be copied, so the callback shares it by pointer, which also keeps it alive
    // for a reply from another thread. A second reply would make set_value throw.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    // An unknown name makes dispatch return false. The future must not be waited on then, as no
    // command will fulfil it.
    if (!table.dispatch(app, CommandCall{name, std::move(args), "main", [promise](Reply r) { promise->set_value(r); }}))
      return std::nullopt;
    return future.get();
  }
};

}  // namespace

TEST(CommandBus, NamesMatchExactly) {
  Harness h;
  EXPECT_TRUE(h.call("echo_text", {{"text", "a"}}).has_value());
  // Nearly right names are all unknown: one letter short, other case, trailing space, one letter
  // more, and empty.
  for (const char* name : {"echo_tex", "ECHO_TEXT", "echo_text ", "echo_textx", ""})
    EXPECT_FALSE(h.call(name, Json::object()).has_value()) << name;
  EXPECT_EQ(CommandTable::not_found("GIT_LOG"), "Command GIT_LOG not found");
}

TEST(CommandBus, ArgumentErrors) {
  Harness h;
  struct Case {
    const char* name;
    Json args;
    std::string error;
  };
  // Arguments that are not an object are treated as having no keys. For a u8, 300 and -1 are
  // integers out of range ("invalid value"), while 1.5 is not an integer at all ("invalid type").
  std::vector<Case> cases = {
      {"echo_text", Json::object(), "command echo_text missing required key text"},
      {"echo_text", Json::array(), "command echo_text missing required key text"},
      {"echo_text", {{"text", 5}}, "invalid args `text` for command `echo_text`: invalid type: integer `5`, expected a string"},
      {"needs_u8", {{"percent", 300}}, "invalid args `percent` for command `needs_u8`: invalid value: integer `300`, expected u8"},
      {"needs_u8", {{"percent", -1}}, "invalid args `percent` for command `needs_u8`: invalid value: integer `-1`, expected u8"},
      {"needs_u8", {{"percent", 1.5}}, "invalid args `percent` for command `needs_u8`: invalid type: floating point `1.5`, expected u8"},
      {"optional_flag", {{"renewToken", "yes"}}, "invalid args `renewToken` for command `optional_flag`: invalid type: string \"yes\", expected a boolean"},
  };
  for (auto& c : cases) {
    auto r = h.call(c.name, c.args);
    // The outer optional says that the name was handled, the inner result whether the command
    // succeeded; both are asserted because the following lines read through them.
    ASSERT_TRUE(r.has_value());
    ASSERT_FALSE(r->has_value()) << c.name;
    EXPECT_EQ(r->error(), c.error);
  }
  // 255 is the largest value a u8 takes, next to the refused 300.
  EXPECT_EQ((*h.call("needs_u8", {{"percent", 255}}))->json(), Json(255));
}

TEST(CommandBus, RepeatedKeysAreNotedWithTheirPath) {
  struct Case {
    const char* text;
    std::optional<DuplicateKey> want;
  };
  // A key is repeated only within one object, so equal keys in sibling objects are fine. The path
  // lists the keys that lead to that object and leaves out array positions: the fifth case gives
  // req, paths, y. With two repeats in the text the first one is reported.
  std::vector<Case> cases = {
      {R"({"req":{"repo_id":"a"},"other":{"repo_id":"b"}})", std::nullopt},
      {R"([{"a":1},{"a":2}])", std::nullopt},
      {R"({"req":{"repo_id":"a","repo_id":"b"}})", DuplicateKey{{"req"}, "repo_id"}},
      {R"({"req":1,"req":2})", DuplicateKey{{}, "req"}},
      {R"({"req":{"paths":[{"x":1,"y":{"k":1,"k":2}}]}})", DuplicateKey{{"req", "paths", "y"}, "k"}},
      {R"({"a":{"b":1,"b":2},"c":{"d":1,"d":2}})", DuplicateKey{{"a"}, "b"}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json_noting_duplicates(c.text);
    ASSERT_TRUE(parsed) << c.text;
    ASSERT_EQ(parsed->duplicate.has_value(), c.want.has_value()) << c.text;
    // From here on both sides hold a duplicate, which the assertion above made sure of.
    if (!c.want) continue;
    EXPECT_EQ(parsed->duplicate->path, c.want->path) << c.text;
    EXPECT_EQ(parsed->duplicate->key, c.want->key) << c.text;
  }
  EXPECT_FALSE(parse_json_noting_duplicates(R"({"a":1,)"));
  // A repeat is noted but does not fail the parse, and the later value is the one kept: "a" reads
  // as 2.
  EXPECT_EQ(parse_json_noting_duplicates(R"({"a":1,"a":2})")->value["a"], Json(2));
}

TEST(CommandBus, ARepeatedKeyRefusesTheCallBeforeItRuns) {
  Harness h;
  auto parsed = parse_json_noting_duplicates(R"({"text":"a","text":"b"})");
  auto promise = std::make_shared<std::promise<Reply>>();
  // dispatch returns true since the name is known; the refusal comes as the reply. If the handler
  // had run, the reply would have been "b".
  ASSERT_TRUE(h.table.dispatch(h.app, CommandCall{"echo_text", parsed->value, "main",
                                                  [promise](Reply r) { promise->set_value(r); }, parsed->duplicate}));
  auto reply = promise->get_future().get();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "invalid args `text` for command `echo_text`: duplicate field `text`");
}

TEST(CommandBus, OptionalArgumentAbsentOrNullIsNull) {
  Harness h;
  EXPECT_EQ((*h.call("optional_flag", Json::object()))->json(), Json(nullptr));
  EXPECT_EQ((*h.call("optional_flag", {{"renewToken", nullptr}}))->json(), Json(nullptr));
  EXPECT_EQ((*h.call("optional_flag", {{"renewToken", true}}))->json(), Json(true));
}

TEST(CommandBus, InCallRunsOnCallingThreadAndTasksElsewhere) {
  Harness h;
  auto here = std::hash<std::thread::id>{}(std::this_thread::get_id());
  EXPECT_EQ((*h.call("main_thread", Json::object()))->json(), Json(here));
  EXPECT_EQ(h.table.find("needs_u8")->mode, Mode::Task);
}

TEST(CommandBus, ThrowingHandlerStillRepliesOnce) {
  Harness h;
  auto r = h.call("throws", Json::object());
  ASSERT_TRUE(r.has_value());
  // The exception turns into an error reply with its what() text. Without that, call() would get
  // no reply to return.
  EXPECT_EQ(r->error(), "command throws failed: boom");
}

TEST(CommandTable, ProgramTableKeepsFixedOrderAndModes) {
  const auto& t = command_table();
  auto* progress = t.find("splash_progress");
  // Asserted, as the pointer is read on the next line.
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(progress->mode, Mode::InCall);
  EXPECT_EQ(t.find("splash_finish")->mode, Mode::Task);
  EXPECT_EQ(t.find("app_distribution")->mode, Mode::InCall);
  // Entries keep the table's order: splash_progress before splash_finish before app_distribution.
  auto pos = [&](std::string_view n) { return t.find(n) - t.entries().data(); };
  // pos() is the distance from the start of entries(), which works because find() gives a pointer
  // into that same storage.
  EXPECT_LT(pos("splash_progress"), pos("splash_finish"));
  EXPECT_LT(pos("splash_finish"), pos("app_distribution"));
}

TEST(CommandBus, NestingIsMeasuredBeforeAMessageIsParsed) {
  // deep(n) opens n arrays inside each other and closes them again; 256 levels pass and 257 do
  // not. In the case with an escaped backslash the string ends before the brackets, so all 300 of
  // them count.
  auto deep = [](size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  struct Case {
    std::string text;
    bool within;
  } cases[] = {
      {"{}", true},
      {R"({"req":{"paths":["a","b"]}})", true},
      {deep(256), true},
      {deep(257), false},
      {"{\"req\":" + deep(60'000) + "}", false},
      // Brackets inside strings, also after escaped quotes and backslashes, do not count.
      {"[\"" + std::string(300, '[') + "\"]", true},
      {"[\"\\\"" + std::string(300, '{') + "\"]", true},
      {"[\"\\\\\"," + deep(300) + "]", false},
      // Closers without openers and text that is not JSON are left to the parser.
      {"]]]" + deep(10), true},
      {"not json", true},
  };
  for (const auto& c : cases) EXPECT_EQ(json_nesting_within(c.text, kMaxJsonNesting), c.within) << c.text.substr(0, 40);
}

// A reply crosses to the page in ASCII: every other character as an escape that reads back as the
// same value, an invalid byte sequence as U+FFFD.
TEST(ReplyText, CharactersBeyondAsciiCrossAsEscapesOfTheSameValues) {
  struct Case {
    std::string json;
    std::string ascii;
  };
  for (const auto& c : std::vector<Case>{
           {R"({"a":"plain","n":[1,2]})", R"({"a":"plain","n":[1,2]})"},
           {R"(["é","ğüş","中文"])", R"(["\u00e9","\u011f\u00fc\u015f","\u4e2d\u6587"])"},
           {R"(["🎉 party"])", R"(["\ud83c\udf89 party"])"},
           {"[\"a\\u00e9\\\"\"]", "[\"a\\u00e9\\\"\"]"},
           {"[\"x\xff y\xe4\xb8\"]", R"(["x\ufffd y\ufffd"])"},
           {"[\"long run of ascii before the accent é\"]", R"(["long run of ascii before the accent \u00e9"])"},
       }) {
    // The buffer starts non-empty to show that the function appends and leaves earlier text alone;
    // substr(1) drops that first character again.
    std::string out = "1";
    append_ascii_json(out, c.json);
    EXPECT_EQ(out.substr(1), c.ascii) << c.json;
    EXPECT_TRUE(std::ranges::all_of(out, [](char ch) { return static_cast<unsigned char>(ch) < 0x80; })) << c.json;
    // Where the input holds invalid bytes it does not parse. The non-throwing parse then gives a
    // discarded value, and the output is compared with the expected text instead.
    EXPECT_EQ(Json::parse(out.substr(1)), Json::parse(c.json, nullptr, false).is_discarded()
                                             ? Json::parse(c.ascii)
                                             : Json::parse(c.json))
        << c.json;
  }
}
