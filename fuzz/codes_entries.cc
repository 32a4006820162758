#include "codes_entries.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "codes/code_strings.h"
#include "codes/product_code.h"
#include "codes/series_code_state.h"
#include "platform/sys/file_system.h"
#include "platform/text/strings.h"
#include "services/kvt_error.h"
#include "services/runtime.h"
#include "services/scripted_ports.h"

namespace codes::fuzzing {

namespace {

// The first byte chooses the position (0 and 17 included, to try the edges), the second the
// series: which positions are multiple or have several groups and which sole group they report.
struct Input {
  int k = 1;
  SeriesCodeState state;
  std::string_view text;
};

void Configure(std::uint8_t config, SeriesCodeState& state) {
  static constexpr int kSoleGroups[] = {1, 0, 7, 150};
  const int sole = kSoleGroups[(config >> 1) & 3];
  const int multiShift = (config >> 3) & 3;
  const int kindShift = (config >> 5) & 3;
  for (int k = 1; k <= kCodePositions; ++k) {
    const int groups[] = {sole, sole + ((k + multiShift) % 3 == 0 ? 1 : 0)};
    state.SetPosGroups(k, groups);
    state.SetPosKind(k, k <= 2 ? "Z" : ((k + kindShift) % 4 == 0 ? "M" : "S"));
  }
  state.seriesCode = "QZ";
  state.zeroMultiple = (config & 1) != 0;
  state.zeroMultipleSeries = (config & 0x80) != 0 ? "QZ,QA" : "Q";
  state.selection1 = 3 + (config % 7);
  state.selection2 = config % 5;
}

void Read(std::string_view data, Input& in) {
  if (data.size() >= 2) {
    in.k = static_cast<std::uint8_t>(data[0]) % 18;
    Configure(static_cast<std::uint8_t>(data[1]), in.state);
    in.text = data.substr(2);
  } else {
    Configure(0, in.state);
    in.text = data;
  }
}

std::pair<std::string_view, std::string_view> SplitAtNewline(std::string_view text) {
  const std::size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return {text, {}};
  return {text.substr(0, nl), text.substr(nl + 1)};
}

int FieldCount(std::string_view s) {
  int n = 1;
  for (char c : s) n += c == ';' ? 1 : 0;
  return n;
}

bool OnlySigns(std::string_view s, std::string_view extra) {
  for (char c : s)
    if (!IsSign(c) && extra.find(c) == std::string_view::npos) return false;
  return true;
}

bool GroupsWithin(const GroupSet& groups, int highest) {
  for (int g = highest + 1; g <= GroupSet::kMaxGroup; ++g)
    if (groups.Contains(g)) return false;
  return true;
}

class FakeEditors : public ProductCodeEditors {
 public:
  bool ShownEntryUnavailable(int k) const override { return k % 3 == 0; }
  char ChosenSelectionSign(int k) const override {
    return k % 4 == 0 ? '\0' : kSignAlphabet[static_cast<std::size_t>(k)];
  }
};

// The item filter match spelled out field by field, for comparison with the walking version.
std::optional<bool> ReferenceMatches(const SeriesCodeState& state, std::string_view item,
                                     std::string_view selection) {
  for (int k = 1; k <= kCodePositions; ++k) {
    const ParsedCodeField s = ParseCodeField(state, k, selection);
    if (!s.ok) return std::nullopt;
    if (s.signs.Empty()) continue;
    const ParsedCodeField i = ParseCodeField(state, k, item);
    if (!i.ok) return std::nullopt;
    if (i.signs.Empty()) continue;
    if (!CodeFieldsMatch(i.groups, s.groups, i.signs, s.signs)) return false;
  }
  return true;
}

}  // namespace

std::string ParseCodeFieldEntry(std::string_view data) {
  Input in;
  Read(data, in);
  const ParsedCodeField r = ParseCodeField(in.state, in.k, in.text);
  if (!r.ok) return r.groups.Empty() && r.signs.Empty() ? "" : "failed parse left sets filled";
  if (in.k < 1 || in.k > kCodePositions) return "position outside 1..16 parsed";
  if (!GroupsWithin(r.groups, 99)) return "group above 99 accepted";
  if (!r.signs.Empty() && r.groups.Empty()) return "restricting field without groups";
  if (!SplitCodeFieldText(in.k, in.text).ok) return "display split rejects a parsed field";
  return {};
}

std::string SplitCodeStrEntry(std::string_view data) {
  Input in;
  Read(data, in);
  SplitCode r;
  try {
    SplitCodeStr(in.state, in.k, in.text, r);
  } catch (const services::KvtError&) {
    if (in.k >= 1 && in.k <= kCodePositions && ParseCodeField(in.state, in.k, in.text).ok)
      return "split failed on a field that parses";
    return {};
  }
  if (r.groups.Empty()) return "split without groups";
  if (!GroupsWithin(r.groups, 103)) return "group above 103 kept";
  const std::string_view field = GetCodeField(in.text, in.k);
  const std::size_t colon = field.find(':');
  const std::string codes =
      text::UpperCase(colon == std::string_view::npos ? field : field.substr(colon + 1));
  if (codes == "*") return r.codes == kSignAlphabet ? std::string{} : "star not expanded";
  if (r.codes != codes && !(r.codes.size() + 1 == codes.size() && in.state.ZeroMultipleApplies()))
    return "codes text changed";
  return {};
}

std::string SplitCodeFieldTextEntry(std::string_view data) {
  Input in;
  Read(data, in);
  const CodeFieldText r = SplitCodeFieldText(in.k, in.text);
  if (!r.ok && (!r.groups.empty() || !r.codes.empty())) return "failed split left texts";
  if (r.ok && r.codes != kSignAlphabet) {
    const std::string_view field = GetCodeField(in.text, in.k);
    if (r.codes.size() > field.size()) return "codes text grew";
  }
  return {};
}

std::string CleanProductCodeStrEntry(std::string_view data) {
  Input in;
  Read(data, in);
  const std::string trimmed = text::Trim(in.text);
  const std::string code = CleanProductCodeStr(in.state, in.text);
  if (trimmed.empty() != code.empty()) return "empty result for a non-empty code or vice versa";
  if (!code.empty() && (code.size() != kCodePositions || !OnlySigns(code, "?")))
    return "cleaned code is not 16 signs";
  const std::string series = CleanProductSerieStr(in.text);
  if (!series.empty() && (series.size() != 2 || !OnlySigns(series, "")))
    return "series is not two signs";
  const std::string first = FirstSeriesOfCode(in.text);
  if (!first.empty() && first.size() != 2) return "first series is not two signs";
  FakeEditors editors;
  const std::string edit = TransProdCodeToEdit(in.state, editors, in.text);
  if (!edit.empty() && (edit.size() != kCodePositions || !OnlySigns(edit, "?#")))
    return "edit form is not 16 characters";
  const std::string back = TransProdCodeFromEdit(in.state, editors, in.text);
  if (!back.empty() && (back.size() != kCodePositions || !OnlySigns(back, "?")))
    return "code from edit form is not 16 signs";
  const std::string shown = FormatProductCode(in.state, editors, in.text);
  if (!edit.empty() && shown.empty()) return "formatting lost a valid code";
  ProductSerieMatchProductCode("QZ", in.text);
  return {};
}

std::string SetGetCodeFieldEntry(std::string_view data) {
  Input in;
  Read(data, in);
  const auto [value, str] = SplitAtNewline(in.text);
  const int k = in.k;
  std::string result;
  try {
    result = SetCodeField(value, str, k);
  } catch (const services::KvtError&) {
    return k < 0 || k > kCodePositions ? std::string{} : "valid position refused";
  }
  if (k < 0 || k > kCodePositions) return "position outside 0..16 accepted";
  const std::string_view input = str.empty() ? std::string_view(";;;;;;;;;;;;;;;") : str;
  const int n = FieldCount(input);
  const bool plainValue = value.find(';') == std::string_view::npos;
  if (k == 0) {
    if (FieldCount(result) != n + FieldCount(value)) return "k 0 field count";
    if (plainValue && GetCodeField(result, 1) != value) return "k 0 value not first";
    return {};
  }
  for (int i = 1; i < k; ++i)
    if (GetCodeField(result, i) != GetCodeField(input, i)) return "field before k changed";
  if (!plainValue) return {};
  if (GetCodeField(result, k) != value) return "value not at field k";
  if (k == kCodePositions) return FieldCount(result) == kCodePositions ? "" : "k 16 field count";
  for (int i = k + 1; i <= n; ++i)
    if (GetCodeField(result, i) != GetCodeField(input, i)) return "field after k changed";
  if (FieldCount(result) != std::max(n, k + 1)) return "field count";
  return {};
}

std::string CodeStrMatchesEntry(std::string_view data) {
  Input in;
  Read(data, in);
  const auto [item, selection] = SplitAtNewline(in.text);
  std::optional<bool> answer;
  try {
    answer = CodeStrMatches(in.state, item, selection);
  } catch (const services::KvtError&) {
  }
  if (answer != ReferenceMatches(in.state, item, selection))
    return "walking match differs from the field-by-field match";
  if (!CodeStrMatches(in.state, item, "")) return "empty selection string refused an item";
  return {};
}

Entry EntryByName(std::string_view name) {
  if (name == "parse_code_field") return ParseCodeFieldEntry;
  if (name == "split_code_str") return SplitCodeStrEntry;
  if (name == "split_code_field_text") return SplitCodeFieldTextEntry;
  if (name == "clean_product_code_str") return CleanProductCodeStrEntry;
  if (name == "set_get_code_field") return SetGetCodeFieldEntry;
  if (name == "code_str_matches") return CodeStrMatchesEntry;
  return nullptr;
}

int RunFuzzInput(Entry entry, const std::uint8_t* data, std::size_t size) {
  // One quiet runtime for the whole run: reports are collected and dropped. Its program directory
  // lies below a plain file, so no language file can exist and the built-in texts serve without a
  // file read per message.
  static services::ScriptedDialogPort dialogs;
  static services::ScopedRuntime* runtime = [] {
    auto* r = new services::ScopedRuntime();
    (*r)->dialogs = &dialogs;
    const std::string blocker =
        sys::IncludeTrailingPathDelimiter(sys::CreateTempDirectory("tavros-codes-fuzz-")) + "file";
    std::FILE* f = std::fopen(blocker.c_str(), "w");
    if (f != nullptr) std::fclose(f);
    (*r)->programDir = blocker + "/";
    return r;
  }();
  (void)runtime;
  std::string fault;
  try {
    fault = entry(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const std::exception& e) {
    fault = std::string("unexpected exception: ") + e.what();
  }
  dialogs.Clear();
  if (!fault.empty()) {
    std::fprintf(stderr, "property failed: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}

}  // namespace codes::fuzzing
