#include "json_text.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace dovrelan {

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

// Whether any of the eight bytes needs more than copying: a control character, '"', '\\' or a
// byte of a multi-byte sequence (checked for validity one by one).
bool needs_care(uint64_t w) {
  auto zero_byte = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  uint64_t control = (w - kOnes * 0x20) & ~w & kHighs;
  return (control | zero_byte(w ^ (kOnes * '"')) | zero_byte(w ^ (kOnes * '\\')) | (w & kHighs)) != 0;
}

// The length of the valid UTF-8 sequence at `p`, or 0 with `consumed` set to the bytes that make
// up the invalid part: the lead byte alone when it cannot start a sequence, else the bytes that
// were still valid before the offending one (which is then read again on its own), as the tree's
// dump replaces them.
size_t utf8_sequence(const unsigned char* p, const unsigned char* end, size_t& consumed) {
  unsigned char c = p[0];
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) need = 1;
  else if (c == 0xE0) need = 2, lo = 0xA0;
  else if (c == 0xED) need = 2, hi = 0x9F;
  else if (c >= 0xE1 && c <= 0xEF) need = 2;
  else if (c == 0xF0) need = 3, lo = 0x90;
  else if (c == 0xF4) need = 3, hi = 0x8F;
  else if (c >= 0xF1 && c <= 0xF3) need = 3;
  else {
    consumed = 1;
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (p + k >= end) {
      consumed = k;
      return 0;
    }
    unsigned char b = p[k];
    if (b < lo || b > hi) {
      consumed = k;
      return 0;
    }
    lo = 0x80, hi = 0xBF;
  }
  return need + 1;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  const auto* run = p;
  while (p < end) {
    if (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      if (!needs_care(w)) {
        p += 8;
        continue;
      }
    }
    unsigned char c = *p;
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++p;
      continue;
    }
    if (c >= 0x80) {
      size_t consumed = 0;
      if (size_t n = utf8_sequence(p, end, consumed)) {
        p += n;
        continue;
      }
      out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
      out.append("\xEF\xBF\xBD");
      p += consumed;
      run = p;
      continue;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default: {
        char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(u, 6);
      }
    }
    run = ++p;
  }
  out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
  out.push_back('"');
}

void reserve_large_text(std::string& out, size_t bytes) {
  if (out.capacity() - out.size() >= bytes) return;
  constexpr size_t kHugePage = 2u << 20;
  constexpr size_t kPage = 4096;
  size_t want = std::max(out.size() + bytes, out.capacity() * 2);
  // The room is asked for first and advised before anything touches it; growing `out` in place
  // would copy into pages that are already faulted one by one.
  std::string room;
  room.reserve(want);
  if (want >= 2 * kHugePage) {
    auto begin = (reinterpret_cast<uintptr_t>(room.data()) + kPage - 1) & ~(kPage - 1);
    auto end = (reinterpret_cast<uintptr_t>(room.data()) + room.capacity()) & ~(kPage - 1);
    // Refused (no huge pages on this system) it only leaves the ordinary pages.
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
  room.append(out);
  out = std::move(room);
}

void append_ascii_json(std::string& out, std::string_view json) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto escape = [&out](uint32_t unit) {
    char u[6] = {'\\', 'u', kHex[unit >> 12], kHex[(unit >> 8) & 15], kHex[(unit >> 4) & 15], kHex[unit & 15]};
    out.append(u, 6);
  };
  const auto* p = reinterpret_cast<const unsigned char*>(json.data());
  const auto* end = p + json.size();
  const auto* run = p;
  while (p < end) {
    if (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      if ((w & kHighs) == 0) {
        p += 8;
        continue;
      }
    }
    if (*p < 0x80) {
      ++p;
      continue;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    size_t consumed = 0;
    if (size_t n = utf8_sequence(p, end, consumed)) {
      uint32_t code = n == 2 ? p[0] & 0x1F : n == 3 ? p[0] & 0x0F : p[0] & 0x07;
      for (size_t k = 1; k < n; ++k) code = (code << 6) | (p[k] & 0x3F);
      if (code >= 0x10000) {
        code -= 0x10000;
        escape(0xD800 + (code >> 10));
        escape(0xDC00 + (code & 0x3FF));
      } else {
        escape(code);
      }
      p += n;
    } else {
      escape(0xFFFD);
      p += consumed;
    }
    run = p;
  }
  out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
}

void JsonText::number(int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonText::number(uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

}  // namespace dovrelan
