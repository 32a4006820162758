#include "platform/paradox/codepage.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/paradox/codepage_tables.h"

namespace paradox {
namespace {

const detail::CodePageTable* FindTable(std::uint16_t codePage) {
  for (std::size_t i = 0; i < detail::kCodePageTableCount; ++i) {
    if (detail::kCodePageTables[i].codePage == codePage) return &detail::kCodePageTables[i];
  }
  return nullptr;
}

// Reverse mapping of one code page, built on first use.
class ReverseTable {
 public:
  explicit ReverseTable(const detail::CodePageTable& table) {
    for (int b = 0; b < 128; ++b) {
      map_.emplace(table.upper[b], static_cast<std::uint8_t>(0x80 + b));
    }
  }
  std::optional<std::uint8_t> Find(char32_t c) const {
    auto it = map_.find(c);
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::unordered_map<char32_t, std::uint8_t> map_;
};

const ReverseTable& Reverse(const detail::CodePageTable& table) {
  static std::mutex mutex;
  static std::unordered_map<std::uint16_t, std::unique_ptr<ReverseTable>> tables;
  std::lock_guard lock(mutex);
  auto& slot = tables[table.codePage];
  if (!slot) slot = std::make_unique<ReverseTable>(table);
  return *slot;
}

void AppendCodePoint(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Decodes one UTF-8 sequence at `pos`; returns U+FFFD with advance 0 on malformed input.
char32_t NextCodePoint(std::string_view s, std::size_t& pos, bool& ok) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  ok = true;
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int extra = 0;
  char32_t c = 0;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1;
    c = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2;
    c = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3;
    c = b0 & 0x07;
  } else {
    ok = false;
    return 0xFFFD;
  }
  if (s.size() - pos <= static_cast<std::size_t>(extra)) {
    ok = false;
    return 0xFFFD;
  }
  for (int i = 1; i <= extra; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + static_cast<std::size_t>(i)]);
    if ((b & 0xC0) != 0x80) {
      ok = false;
      return 0xFFFD;
    }
    c = (c << 6) | (b & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ok = false;
    return 0xFFFD;
  }
  pos += static_cast<std::size_t>(extra) + 1;
  return c;
}

}  // namespace

bool IsSupportedCodePage(std::uint16_t codePage) {
  return FindTable(codePage) != nullptr;
}

std::uint16_t EffectiveCodePage(std::uint16_t codePage) {
  return IsSupportedCodePage(codePage) ? codePage : 1252;
}

char32_t CodePageToUnicode(std::uint16_t codePage, std::uint8_t b) {
  if (b < 0x80) return b;
  const detail::CodePageTable* table = FindTable(EffectiveCodePage(codePage));
  return table->upper[b - 0x80];
}

namespace {

// Text is scanned eight bytes at a time: decoding every cell of a large table on open spends
// most of its time looking for bytes above 0x7F.
constexpr std::uint64_t kHighBits = 0x8080808080808080u;

std::uint64_t Load8(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Length of the run of ASCII bytes at the start of `bytes`.
std::size_t AsciiRun(std::string_view bytes) {
  std::size_t i = 0;
  while (i + 8 <= bytes.size() && (Load8(bytes.data() + i) & kHighBits) == 0) i += 8;
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
  return i;
}

std::size_t CountNonAscii(std::string_view bytes) {
  std::size_t count = 0;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    // One bit per byte moved to the bottom of its byte; the multiplication sums the bytes into
    // the top one.
    count += (((Load8(bytes.data() + i) & kHighBits) >> 7) * 0x0101010101010101u) >> 56;
  }
  for (; i < bytes.size(); ++i) count += static_cast<unsigned char>(bytes[i]) >> 7;
  return count;
}

}  // namespace

void AppendUtf8(std::string_view bytes, std::uint16_t codePage, std::string& out) {
  const detail::CodePageTable* table = nullptr;
  while (!bytes.empty()) {
    const std::size_t run = AsciiRun(bytes);
    out.append(bytes.data(), run);
    if (run == bytes.size()) break;
    if (table == nullptr) table = FindTable(EffectiveCodePage(codePage));
    AppendCodePoint(table->upper[static_cast<unsigned char>(bytes[run]) - 0x80], out);
    bytes.remove_prefix(run + 1);
  }
}

std::string ToUtf8(std::string_view bytes, std::uint16_t codePage) {
  // Code page characters above 0x7F take at most three bytes in UTF-8: reserve that exactly, so
  // that a decoded value is allocated once.
  std::string out;
  out.reserve(bytes.size() + 2 * CountNonAscii(bytes));
  AppendUtf8(bytes, codePage, out);
  return out;
}

std::optional<std::string> FromUtf8(std::string_view utf8, std::uint16_t codePage,
                                    char32_t* badChar) {
  const detail::CodePageTable* table = FindTable(EffectiveCodePage(codePage));
  const ReverseTable* reverse = nullptr;
  std::string out;
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    bool ok = true;
    const char32_t c = NextCodePoint(utf8, pos, ok);
    if (!ok || c == 0) {
      if (badChar) *badChar = c;
      return std::nullopt;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    if (!reverse) reverse = &Reverse(*table);
    const std::optional<std::uint8_t> b = reverse->Find(c);
    if (!b) {
      if (badChar) *badChar = c;
      return std::nullopt;
    }
    out.push_back(static_cast<char>(*b));
  }
  return out;
}

}  // namespace paradox
