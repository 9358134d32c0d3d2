#pragma once
// JSON text written straight into a string, without building a tree first: large replies (commit
// lists, blame lines, diff lines) are written this way in one pass. The bytes are exactly those of
// the tree's compact dump with invalid UTF-8 replaced: keys and strings escaped the same way,
// non-ASCII text left as it is, an invalid byte sequence written as U+FFFD.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dovrelan {

// Appends `text` as a quoted JSON string.
void append_json_string(std::string& out, std::string_view text);

// Makes room for `bytes` more in `out`, on huge pages where the text is large and the system
// offers them: memory touched for the first time costs a fault every 4 KiB, which in a virtual
// machine is most of the time a 45 MB answer takes, and a huge page takes one fault for 2 MiB.
void reserve_large_text(std::string& out, size_t bytes);

// Appends the JSON text `json` with every character beyond ASCII written as a \u escape (a pair
// for characters beyond U+FFFF, U+FFFD for an invalid byte sequence): the same values, in a text
// that a web view keeps at one byte a character.
void append_ascii_json(std::string& out, std::string_view json);

class JsonText {
 public:
  explicit JsonText(std::string& out) : out_(out) {}

  void string(std::string_view text) { append_json_string(out_, text); }
  void boolean(bool v) { out_.append(v ? "true" : "false"); }
  void null() { out_.append("null"); }
  void number(int64_t v);
  void number(uint64_t v);
  // Punctuation and keys known to need no escaping ("{", ",\"sha\":").
  void raw(std::string_view text) { out_.append(text); }
  std::string& out() { return out_; }

 private:
  std::string& out_;
};

}  // namespace dovrelan
