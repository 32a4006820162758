#include "platform/paradox/codepage.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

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

// A code page iconv converts. Single-byte ones get a table like the built-in ones, so that they
// share the fast paths; the others are converted value by value.
struct IconvCodePage {
  std::uint16_t codePage = 0;
  std::string name;  // the name iconv knows it by
  bool tableDriven = false;
  std::array<std::uint16_t, 128> upper{};
  detail::CodePageTable table{};
  // Bytes that start no character read as escapeBase + byte. The range is one the code page
  // has no characters in, so that an escape is never mistaken for text; 0 when every candidate
  // range is taken (such bytes then read as U+FFFD and cannot be written back).
  char32_t escapeBase = 0;
};

// Undefined bytes of single-byte code pages, as in the built-in tables.
constexpr char32_t TableEscapeOf(std::uint8_t b) {
  return b < 0xA0 ? char32_t{b} : char32_t{0xF700} + b;
}

char32_t EscapeOf(const IconvCodePage& page, std::uint8_t b) {
  return page.escapeBase != 0 ? page.escapeBase + b : char32_t{0xFFFD};
}

// The byte an escape character stands for, or -1.
int EscapedByte(const IconvCodePage& page, char32_t c) {
  if (page.escapeBase == 0 || c < page.escapeBase || c > page.escapeBase + 0xFF) return -1;
  return static_cast<int>(c - page.escapeBase);
}

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);
constexpr std::size_t kIconvFailed = static_cast<std::size_t>(-1);

// Runs `cd` over `in` into `out`; stops at the first byte it cannot convert and leaves `in` there.
// Returns errno of that stop (0 when everything was converted and flushed).
int RunIconv(iconv_t cd, std::string_view& in, std::string& out) {
  char buffer[512];
  auto* src = const_cast<char*>(in.data());
  std::size_t srcLeft = in.size();
  int error = 0;
  for (;;) {
    char* dst = buffer;
    std::size_t dstLeft = sizeof buffer;
    const std::size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    const int e = r == kIconvFailed ? errno : 0;
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    if (e == E2BIG) continue;
    error = e;
    break;
  }
  // Converters that hold a character back (to combine it with the next) hand it out here.
  for (;;) {
    char* dst = buffer;
    std::size_t dstLeft = sizeof buffer;
    const std::size_t r = iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    if (r != kIconvFailed || errno != E2BIG) break;
  }
  in = std::string_view(src, srcLeft);
  return error;
}

// Code points of a UTF-8 text that is known to be valid.
std::vector<char32_t> CodePoints(std::string_view utf8) {
  std::vector<char32_t> points;
  std::size_t pos = 0;
  bool ok = true;
  while (pos < utf8.size()) {
    const char32_t c = NextCodePoint(utf8, pos, ok);
    if (!ok) {
      points.push_back(0xFFFD);
      ++pos;
      continue;
    }
    points.push_back(c);
  }
  return points;
}

// iconv descriptors are not safe to share between threads and cost a module lookup to open:
// every thread keeps its own, one per code page and direction.
class ThreadConverters {
 public:
  ~ThreadConverters() {
    for (auto& [key, cd] : converters_) iconv_close(cd);
  }
  iconv_t Get(const IconvCodePage& page, bool toUtf8) {
    const std::uint32_t key = (std::uint32_t{page.codePage} << 1) | (toUtf8 ? 1u : 0u);
    auto it = converters_.find(key);
    if (it == converters_.end()) {
      const iconv_t cd =
          toUtf8 ? iconv_open("UTF-8", page.name.c_str()) : iconv_open(page.name.c_str(), "UTF-8");
      if (cd == kNoConverter) return cd;
      it = converters_.emplace(key, cd).first;
    }
    // Back to the initial shift state: a previous value may have ended inside a sequence.
    iconv(it->second, nullptr, nullptr, nullptr, nullptr);
    return it->second;
  }

 private:
  std::unordered_map<std::uint32_t, iconv_t> converters_;
};

iconv_t Converter(const IconvCodePage& page, bool toUtf8) {
  thread_local ThreadConverters converters;
  return converters.Get(page, toUtf8);
}

// Decodes one byte on its own: its code point, or nothing when it is no character by itself.
std::optional<char32_t> DecodeSingleByte(iconv_t cd, std::uint8_t b, bool& incomplete) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  const char byte = static_cast<char>(b);
  std::string_view in(&byte, 1);
  std::string out;
  const int error = RunIconv(cd, in, out);
  incomplete = error == EINVAL;
  if (error != 0) return std::nullopt;
  const std::vector<char32_t> points = CodePoints(out);
  if (points.size() != 1) {
    incomplete = true;  // one byte, several characters: not a plain byte-to-character page
    return std::nullopt;
  }
  return points[0];
}

// A private-use range of 256 characters that the code page cannot encode (and so never decodes
// to), or 0. Some code pages map their user-defined characters onto the BMP private-use area.
char32_t FreeEscapeBase(const char* name) {
  const iconv_t encode = iconv_open(name, "UTF-8");
  if (encode == kNoConverter) return 0;
  char32_t found = 0;
  for (const char32_t base : {char32_t{0xF700}, char32_t{0x10FE00}, char32_t{0xFFE00}}) {
    bool free = true;
    for (char32_t c = base; c <= base + 0xFF && free; ++c) {
      std::string utf8;
      AppendCodePoint(c, utf8);
      std::string_view in = utf8;
      std::string out;
      iconv(encode, nullptr, nullptr, nullptr, nullptr);
      free = RunIconv(encode, in, out) != 0;
    }
    if (free) {
      found = base;
      break;
    }
  }
  iconv_close(encode);
  return found;
}

std::unique_ptr<IconvCodePage> ProbeIconv(std::uint16_t codePage) {
  char names[3][24];
  std::snprintf(names[0], sizeof names[0], "CP%u", unsigned{codePage});
  std::snprintf(names[1], sizeof names[1], "WINDOWS-%u", unsigned{codePage});
  std::snprintf(names[2], sizeof names[2], "IBM%u", unsigned{codePage});
  for (const char* name : names) {
    const iconv_t decode = iconv_open("UTF-8", name);
    if (decode == kNoConverter) continue;
    const iconv_t encode = iconv_open(name, "UTF-8");
    if (encode == kNoConverter) {
      iconv_close(decode);
      continue;
    }
    iconv_close(encode);
    auto page = std::make_unique<IconvCodePage>();
    page->codePage = codePage;
    page->name = name;
    // Table-driven only when ASCII stays ASCII and every high byte is a character of its own (or
    // none at all); lead bytes and stateful encodings go through iconv value by value.
    bool tableDriven = true;
    for (int b = 1; b < 0x80 && tableDriven; ++b) {
      bool incomplete = false;
      const std::optional<char32_t> c =
          DecodeSingleByte(decode, static_cast<std::uint8_t>(b), incomplete);
      tableDriven = c && *c == static_cast<char32_t>(b);
    }
    for (int b = 0x80; b < 0x100 && tableDriven; ++b) {
      bool incomplete = false;
      const auto byte = static_cast<std::uint8_t>(b);
      const std::optional<char32_t> c = DecodeSingleByte(decode, byte, incomplete);
      if (incomplete || (c && *c > 0xFFFF)) {
        tableDriven = false;
        break;
      }
      page->upper[static_cast<std::size_t>(b - 0x80)] =
          static_cast<std::uint16_t>(c ? *c : TableEscapeOf(byte));
    }
    iconv_close(decode);
    if (tableDriven) {
      // Writing looks bytes up by character: two bytes for one character would lose one.
      std::array<std::uint16_t, 128> sorted = page->upper;
      std::sort(sorted.begin(), sorted.end());
      tableDriven = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
    }
    page->tableDriven = tableDriven;
    page->table = detail::CodePageTable{codePage, page->upper.data()};
    if (!tableDriven) page->escapeBase = FreeEscapeBase(name);
    return page;
  }
  return nullptr;
}

// The iconv code page for `codePage`, probed once; nullptr when iconv has none. Built-in code
// pages never get here.
const IconvCodePage* FindIconv(std::uint16_t codePage) {
  static std::mutex mutex;
  static std::unordered_map<std::uint16_t, std::unique_ptr<IconvCodePage>> pages;
  std::lock_guard lock(mutex);
  auto [it, added] = pages.try_emplace(codePage);
  if (added) it->second = ProbeIconv(codePage);
  return it->second.get();
}

struct Resolved {
  const detail::CodePageTable* table = nullptr;  // set for table-driven code pages
  const IconvCodePage* iconv = nullptr;          // set for the others
};

Resolved Resolve(std::uint16_t codePage) {
  if (const detail::CodePageTable* table = FindTable(codePage)) return {table, nullptr};
  if (const IconvCodePage* page = FindIconv(codePage)) {
    if (page->tableDriven) return {&page->table, nullptr};
    return {nullptr, page};
  }
  return {FindTable(1252), nullptr};
}

void DecodeWithIconv(const IconvCodePage& page, std::string_view bytes, std::string& out) {
  const iconv_t cd = Converter(page, true);
  while (!bytes.empty()) {
    if (cd == kNoConverter || RunIconv(cd, bytes, out) == 0) {
      if (cd == kNoConverter) {
        for (char c : bytes) AppendCodePoint(EscapeOf(page, static_cast<std::uint8_t>(c)), out);
      }
      return;
    }
    // A byte that starts no character, or the start of one the value cuts off.
    AppendCodePoint(EscapeOf(page, static_cast<std::uint8_t>(bytes[0])), out);
    bytes.remove_prefix(1);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
}

std::optional<std::string> EncodeWithIconv(const IconvCodePage& page, std::string_view utf8,
                                           char32_t* badChar) {
  const iconv_t cd = Converter(page, false);
  if (cd == kNoConverter) {
    if (badChar) *badChar = 0xFFFD;
    return std::nullopt;
  }
  std::string out;
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const std::size_t start = pos;
    bool ok = true;
    const char32_t c = NextCodePoint(utf8, pos, ok);
    if (!ok || c == 0) {
      if (badChar) *badChar = c;
      return std::nullopt;
    }
    if (c == 0xFFFD && page.escapeBase == 0) {
      // It may stand for bytes that read as no character: writing it would change them.
      if (badChar) *badChar = c;
      return std::nullopt;
    }
    std::string_view one = utf8.substr(start, pos - start);
    if (RunIconv(cd, one, out) != 0) {
      const int escaped = EscapedByte(page, c);
      if (escaped < 0) {
        if (badChar) *badChar = c;
        return std::nullopt;
      }
      out.push_back(static_cast<char>(escaped));
    }
  }
  // Only text that reads back as written is stored: a character the code page folds into
  // another, or escaped bytes that join their neighbours into a new character, are refused.
  std::string back;
  DecodeWithIconv(page, out, back);
  if (back != utf8 || out.find('\0') != std::string::npos) {
    const std::vector<char32_t> want = CodePoints(utf8);
    const std::vector<char32_t> got = CodePoints(back);
    std::size_t i = 0;
    while (i < want.size() && i < got.size() && want[i] == got[i]) ++i;
    if (badChar) *badChar = i < want.size() ? want[i] : 0xFFFD;
    return std::nullopt;
  }
  return out;
}

}  // namespace

bool IsSupportedCodePage(std::uint16_t codePage) {
  return FindTable(codePage) != nullptr || FindIconv(codePage) != nullptr;
}

std::uint16_t EffectiveCodePage(std::uint16_t codePage) {
  return IsSupportedCodePage(codePage) ? codePage : 1252;
}

bool IsMultiByteCodePage(std::uint16_t codePage) {
  return Resolve(codePage).iconv != nullptr;
}

char32_t CodePageToUnicode(std::uint16_t codePage, std::uint8_t b) {
  if (b < 0x80) return b;
  const Resolved r = Resolve(codePage);
  if (!r.table) return EscapeOf(*r.iconv, b);
  return r.table->upper[b - 0x80];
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
    if (run == bytes.size()) {
      out.append(bytes.data(), run);
      break;
    }
    if (table == nullptr) {
      const Resolved r = Resolve(codePage);
      if (r.iconv) {
        // Trail bytes of multi-byte code pages may be ASCII: no run may be split off.
        DecodeWithIconv(*r.iconv, bytes, out);
        return;
      }
      table = r.table;
    }
    out.append(bytes.data(), run);
    AppendCodePoint(table->upper[static_cast<unsigned char>(bytes[run]) - 0x80], out);
    bytes.remove_prefix(run + 1);
  }
}

std::string ToUtf8(std::string_view bytes, std::uint16_t codePage) {
  // Code page characters above 0x7F take at most three bytes in UTF-8: reserve that exactly, so
  // that a decoded value is allocated once.
  // (Multi-byte code pages take fewer UTF-8 bytes per character than that.)
  std::string out;
  out.reserve(bytes.size() + 2 * CountNonAscii(bytes));
  AppendUtf8(bytes, codePage, out);
  return out;
}

std::optional<std::string> FromUtf8(std::string_view utf8, std::uint16_t codePage,
                                    char32_t* badChar) {
  const Resolved r = Resolve(codePage);
  if (r.iconv) return EncodeWithIconv(*r.iconv, utf8, badChar);
  const detail::CodePageTable* table = r.table;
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
