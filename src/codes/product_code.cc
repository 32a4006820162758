#include "codes/product_code.h"

#include <algorithm>
#include <cstdint>

#include "codes/failure.h"
#include "codes/sign_set.h"
#include "platform/text/code_page.h"
#include "platform/text/strings.h"
#include "services/kvt_error.h"
#include "services/messages.h"

namespace codes {

namespace {

std::string TrimUpper(std::string_view text) {
  return text::UpperCase(text::Trim(text));
}

bool IsSeparator(char c) {
  return c == ' ' || c == '-' || c == '.';
}

// Walks a typed code position by position: yields one input character at a time (a whole UTF-8
// character where one starts) and "?" once the input is exhausted.
class CodeWalk {
 public:
  explicit CodeWalk(std::string_view input) : input_(input) {}

  // The next character; its text is the whole character for reports.
  std::string_view Next() {
    if (i_ >= input_.size()) return "?";
    const std::size_t length = CharLengthAt(input_, i_);
    const std::string_view c = input_.substr(i_, length);
    i_ += length;
    return c;
  }

 private:
  std::string_view input_;
  std::size_t i_ = 0;
};

void ReportIllegalSign(std::string_view c, const std::string& input, const char* operation) {
  ReportError(services::KvtError("1014", {std::string(c), input}).what(), kUnitKVT, operation);
}

// A translated code belongs to a series only when its first two characters, without the signs
// not chosen yet, form a series code.
bool PassesSeriesCheck(const std::string& out) {
  if (out.size() <= 1) return true;
  std::string first;
  for (char c : out.substr(0, 2))
    if (c != '?') first.push_back(c);
  return CleanProductSerieStr(first).size() == 2;
}

char UnchosenSign(const SeriesCodeState& state, int k) {
  return state.IsMultiplePos(k) ? '0' : '?';
}

}  // namespace

std::string CleanProductSerieStr(std::string_view text) {
  const std::string s = TrimUpper(text);
  if (s.empty()) return {};
  return services::Guard(kUnitKVT, "CleanProductSerieStr", std::string{}, [&] {
    if (text::CharCount(s) != 2) throw services::KvtError("1013", {2});
    std::string kept;
    for (std::size_t pos = 0; pos < s.size();) {
      const std::size_t start = pos;
      text::NextCodePoint(s, pos);
      const std::string_view c = std::string_view(s).substr(start, pos - start);
      if (c.size() == 1 && IsSign(c[0]))
        kept.push_back(c[0]);
      else if (c != " ")
        throw services::KvtError("1012", {"?"});
    }
    if (kept.size() < 2) throw services::KvtError("1013", {2});
    return kept;
  });
}

std::string CleanProductCodeStr(const SeriesCodeState& state, std::string_view text) {
  const std::string s = TrimUpper(text);
  if (s.empty()) return {};
  std::string out;
  out.reserve(kCodePositions);
  CodeWalk walk(s);
  while (out.size() < kCodePositions) {
    const int j = static_cast<int>(out.size()) + 1;
    const std::string_view c = walk.Next();
    if (c.size() == 1 && IsSeparator(c[0])) continue;
    if (c == "#") {
      out.push_back('?');
    } else if (c.size() == 1 && IsSign(c[0])) {
      out.push_back(c[0]);
    } else if (c == "?") {
      out.push_back(UnchosenSign(state, j));
    } else {
      ReportIllegalSign(c, s, "CleanProductCodeStr");
      out.push_back('?');
    }
  }
  return out;
}

std::string TransProdCodeToEdit(const SeriesCodeState& state, const ProductCodeEditors& editors,
                                std::string_view productCode) {
  const std::string s = TrimUpper(productCode);
  if (s.empty()) return {};
  std::string out;
  out.reserve(kCodePositions);
  CodeWalk walk(s);
  while (out.size() < kCodePositions) {
    const int j = static_cast<int>(out.size()) + 1;
    const std::string_view c = walk.Next();
    if (c.size() == 1 && IsSign(c[0])) {
      const char kind = state.PosKind(j);
      if (kind == '\0') return {};
      const bool single = kind == 'S' || kind == 'Z';
      out.push_back(single && editors.ShownEntryUnavailable(j) ? '#' : c[0]);
    } else if (c.size() == 1 && IsSeparator(c[0])) {
      continue;
    } else if (c == "#") {
      out.push_back('#');
    } else if (c == "?") {
      out.push_back(UnchosenSign(state, j));
    } else {
      ReportIllegalSign(c, s, "TransProdCodeToEdit");
      return {};
    }
  }
  return PassesSeriesCheck(out) ? out : std::string{};
}

std::string TransProdCodeFromEdit(const SeriesCodeState& state, const ProductCodeEditors& editors,
                                  std::string_view editForm) {
  const std::string s = TrimUpper(editForm);
  if (s.empty()) return {};
  std::string out;
  out.reserve(kCodePositions);
  CodeWalk walk(s);
  while (out.size() < kCodePositions) {
    const int j = static_cast<int>(out.size()) + 1;
    const std::string_view c = walk.Next();
    if (c.size() == 1 && IsSeparator(c[0])) continue;
    if (c == "#") {
      const char chosen = editors.ChosenSelectionSign(j);
      out.push_back(IsSign(chosen) ? UpperSign(chosen) : '?');
    } else if (c.size() == 1 && IsSign(c[0])) {
      out.push_back(c[0]);
    } else if (c == "?") {
      out.push_back(UnchosenSign(state, j));
    } else {
      ReportIllegalSign(c, s, "TransProdCodeFromEdit");
      return {};
    }
  }
  return PassesSeriesCheck(out) ? out : std::string{};
}

std::string FormatProductCode(const SeriesCodeState& state, const ProductCodeEditors& editors,
                              std::string_view productCode) {
  const std::string edit = TransProdCodeToEdit(state, editors, productCode);
  if (edit.empty()) return {};
  const std::int64_t s1 = state.selection1;
  const std::int64_t s2 = state.selection2;
  if (s1 <= 0 || s1 + s2 <= 0) return std::string(productCode);
  // Figures larger than the code are taken as far as the code reaches.
  const auto first = static_cast<std::size_t>(std::min<std::int64_t>(s1, edit.size()));
  std::string out;
  for (std::size_t i = 0; i < first; ++i) {
    out.push_back(edit[i]);
    if ((i + 1) % 3 == 0 && i + 1 < first) out.push_back('.');
  }
  if (s2 > 0) {
    out.push_back('-');
    out.append(std::string_view(edit).substr(first, static_cast<std::size_t>(s2)));
  }
  return out;
}

std::string FirstSeriesOfCode(std::string_view productCode) {
  std::string collected;
  std::size_t characters = 0;
  for (std::size_t pos = 0; pos < productCode.size() && characters < 2;) {
    const std::size_t start = pos;
    text::NextCodePoint(productCode, pos);
    const std::string_view c = productCode.substr(start, pos - start);
    if (c == " ") continue;
    collected.append(c);
    ++characters;
  }
  return CleanProductSerieStr(collected);
}

bool ProductSerieMatchProductCode(std::string_view series, std::string_view productCode) {
  if (series.empty() || productCode.empty()) return true;
  const std::string s = FirstSeriesOfCode(productCode);
  if (s.size() < 2) return false;
  if (text::SameText(s, series)) return true;
  const std::string message = services::FormatMessageText(
      services::GetMsgTxt("1003") + "\n\r" + services::GetMsgTxt("1004"),
      {std::string(series), std::string(productCode)});
  ReportError(message, kUnitKVT, "ProductSerieMatchProductCode");
  return false;
}

}  // namespace codes
