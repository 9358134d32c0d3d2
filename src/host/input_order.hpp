#pragma once
// The order in which the user's keys and clicks reach the page.
//
// WebKit hands the page its keys one after another and its pointer events one after another, but
// the two lines do not wait for each other: on a busy machine a click reached the page before keys
// typed ahead of it, which then went into the field the click had moved to, and keys typed after a
// click can likewise overtake it. So the window lets an event of one line go on to WebKit only once
// the page has received every event of the other line handed on before it, as the page counts them;
// an event that has to wait is held, and every event after it waits behind it, in order.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace dovrelan::host {

enum class InputLine {
  Keys,     // key presses: the page counts each keydown
  Buttons,  // button presses and releases: the page counts each pointer press and release
  Other,    // pointer moves, scrolls, key releases: kept in order, never waited for
};

class InputOrder {
 public:
  // A count can go astray (a key the page never saw). That is told apart from a page that is only
  // slow by asking it for a sign of life once it has counted nothing for a moment: a page that
  // answers twice in a row without counting anything meanwhile has nothing more on its way, and the
  // held events go on. A page that neither counts nor answers for the cap (hung) lets them go too;
  // one still counting, however slowly, is working through what came before them.
  static constexpr uint64_t kQuietMs = 250;
  static constexpr uint64_t kCapMs = 10000;
  static constexpr int kSilentAnswers = 2;

  // A new event from the user. True: hand it on now. False: it is held, behind those held before.
  bool offer(InputLine line, uint64_t now_ms);
  // The page's counts since its document began: keys, and button presses and releases received.
  void received(uint64_t keys, uint64_t buttons, uint64_t now_ms);
  // How many held events, from the front, may be handed on now.
  size_t release(uint64_t now_ms);
  // Whether to ask the page for a sign of life now; `asked` when the question is sent, `answered`
  // when the page has answered it.
  bool wants_answer(uint64_t now_ms) const;
  void asked();
  void answered();
  // When `release` or `wants_answer` can next change without word from the page; none while nothing is held.
  std::optional<uint64_t> deadline() const;
  size_t held() const { return held_.size(); }
  // A new document: nothing is on its way to it. Everything held may be handed on; that many.
  size_t restart();

 private:
  static size_t index(InputLine line) { return line == InputLine::Keys ? 0 : 1; }
  bool may_pass(InputLine line) const;
  void hand_on(InputLine line);

  std::deque<InputLine> held_;
  uint64_t on_way_[2] = {0, 0};    // handed on, not yet counted by the page
  uint64_t reported_[2] = {0, 0};  // the page's last counts
  uint64_t front_since_ = 0;       // when the front held event began to wait
  uint64_t progress_at_ = 0;       // when the page last counted something
  bool asking_ = false;            // a question is on its way
  bool counted_since_asked_ = false;
  int silent_answers_ = 0;         // answers in a row with nothing counted meanwhile
};

}  // namespace dovrelan::host
