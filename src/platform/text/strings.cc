#include "platform/text/strings.h"

#include <limits>

#include "platform/text/code_page.h"

namespace text {

char32_t UpperCodePoint(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  switch (c) {
    case 0xFF:
      return 0x178;
    case 0x161:
      return 0x160;
    case 0x153:
      return 0x152;
    case 0x17E:
      return 0x17D;
    default:
      return c;
  }
}

std::size_t CharCount(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < s.size(); ++count) NextCodePoint(s, pos);
  return count;
}

std::string_view CharSubstr(std::string_view s, std::size_t first, std::size_t count) {
  std::size_t begin = 0;
  for (std::size_t i = 0; i < first && begin < s.size(); ++i) NextCodePoint(s, begin);
  std::size_t end = begin;
  for (std::size_t i = 0; i < count && end < s.size(); ++i) NextCodePoint(s, end);
  return s.substr(begin, end - begin);
}

namespace {

char32_t LowerCodePoint(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  switch (c) {
    case 0x178:
      return 0xFF;
    case 0x160:
      return 0x161;
    case 0x152:
      return 0x153;
    case 0x17D:
      return 0x17E;
    default:
      return c;
  }
}

// Maps every well-formed character; bytes of malformed UTF-8 are copied unchanged, so that a
// text the caller did not decode correctly is at least not made worse.
template <typename Map>
std::string MapCodePoints(std::string_view s, Map map) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t start = pos;
    const char32_t c = NextCodePoint(s, pos);
    if (pos - start == 1 && static_cast<unsigned char>(s[start]) >= 0x80) {
      out += s[start];
    } else {
      AppendUtf8(out, map(c));
    }
  }
  return out;
}

bool IsTrimmed(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string UpperCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

std::string LowerCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

std::string AnsiUpperCase(std::string_view s) {
  return MapCodePoints(s, UpperCodePoint);
}
std::string AnsiLowerCase(std::string_view s) {
  return MapCodePoints(s, LowerCodePoint);
}

int CompareText(std::string_view a, std::string_view b) {
  std::size_t posA = 0;
  std::size_t posB = 0;
  while (posA < a.size() && posB < b.size()) {
    const char32_t ca = UpperCodePoint(NextCodePoint(a, posA));
    const char32_t cb = UpperCodePoint(NextCodePoint(b, posB));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (posA < a.size()) return 1;
  if (posB < b.size()) return -1;
  return 0;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() == b.size() && a == b) return true;
  return CompareText(a, b) == 0;
}

std::string TrimLeft(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size() && IsTrimmed(s[start])) ++start;
  return std::string(s.substr(start));
}

std::string TrimRight(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0 && IsTrimmed(s[end - 1])) --end;
  return std::string(s.substr(0, end));
}

std::string Trim(std::string_view s) {
  std::size_t start = 0;
  std::size_t end = s.size();
  while (start < end && IsTrimmed(s[start])) ++start;
  while (end > start && IsTrimmed(s[end - 1])) --end;
  return std::string(s.substr(start, end - start));
}

int SplitText(std::string_view text, std::string_view separator, std::vector<std::string>& list) {
  list.clear();
  if (separator.empty()) return -1;
  std::size_t start = 0;
  while (true) {
    const std::size_t found = text.find(separator, start);
    if (found == std::string_view::npos) {
      list.emplace_back(text.substr(start));
      break;
    }
    list.emplace_back(text.substr(start, found - start));
    start = found + separator.size();
  }
  if (list.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    list.clear();
    return -1;
  }
  return static_cast<int>(list.size());
}

int JoinText(const std::vector<std::string>& list, std::string_view separator, std::string& out) {
  out.clear();
  std::size_t total = 0;
  for (const std::string& piece : list) total += piece.size();
  if (!list.empty()) total += separator.size() * (list.size() - 1);
  if (total > static_cast<std::size_t>(std::numeric_limits<int>::max())) return -1;
  out.reserve(total);
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out.append(separator);
    out.append(list[i]);
  }
  return static_cast<int>(out.size());
}

std::string IncludeTrailingBackslash(std::string_view path) {
  std::string out(path);
  if (out.empty() || out.back() != '\\') out += '\\';
  return out;
}

std::string ExcludeTrailingBackslash(std::string_view path) {
  if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  return std::string(path);
}

bool TryStrToInt(std::string_view s, std::int32_t& value) {
  std::size_t pos = 0;
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  bool negative = false;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    negative = s[pos] == '-';
    ++pos;
  }
  bool hex = false;
  if (pos < s.size() && s[pos] == '$') {
    hex = true;
    ++pos;
  } else if (pos + 1 < s.size() && s[pos] == '0' && (s[pos + 1] == 'x' || s[pos + 1] == 'X')) {
    hex = true;
    pos += 2;
  }
  if (pos >= s.size()) return false;
  const unsigned base = hex ? 16 : 10;
  // Hexadecimal texts name a bit pattern (up to FFFFFFFF); decimal texts a signed value.
  const std::uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
  std::uint64_t magnitude = 0;
  for (; pos < s.size(); ++pos) {
    const int digit = HexDigit(s[pos]);
    if (digit < 0 || static_cast<unsigned>(digit) >= base) return false;
    magnitude = magnitude * base + static_cast<unsigned>(digit);
    if (magnitude > limit) return false;
  }
  std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
  if (negative) bits = ~bits + 1;
  value = static_cast<std::int32_t>(bits);
  return true;
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::size_t start = 0;
  while (true) {
    const std::size_t found = s.find(from, start);
    if (found == std::string_view::npos) break;
    out.append(s.substr(start, found - start));
    out.append(to);
    start = found + from.size();
  }
  out.append(s.substr(start));
  return out;
}

bool StartsText(std::string_view prefix, std::string_view s) {
  const std::string upperPrefix = AnsiUpperCase(prefix);
  const std::string upperText = AnsiUpperCase(s);
  return upperText.compare(0, upperPrefix.size(), upperPrefix) == 0 &&
         upperText.size() >= upperPrefix.size();
}

bool EndsText(std::string_view suffix, std::string_view s) {
  const std::string upperSuffix = AnsiUpperCase(suffix);
  const std::string upperText = AnsiUpperCase(s);
  return upperText.size() >= upperSuffix.size() &&
         upperText.compare(upperText.size() - upperSuffix.size(), upperSuffix.size(),
                           upperSuffix) == 0;
}

}  // namespace text
