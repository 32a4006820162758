// How the rows of one series are told apart from those of every other series.

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

#include "datamodule/internal.h"
#include "platform/text/strings.h"
#include "services/kvt_error.h"

namespace datamodule {

namespace {

// Centres have three characters and series two; a key word carries both at its start, centre
// first, so "ABCX1..." splits into "ABC" and "X1".
constexpr std::size_t kCentreLength = 3;
constexpr std::size_t kSeriesLength = 2;

// A missing field reads as an empty string, so a row without one pair of columns falls through to
// the next pair rather than failing.
std::string FieldText(const db::Dataset& row, const char* name) {
  const db::Field* field = row.FindField(name);
  return field == nullptr ? std::string() : text::Trim(field->AsString());
}

bool IsCodeCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

// Both parts are upper-cased so keys compare without regard to case; "abc" and "x1" give "ABC/X1".
std::string SeriesKeyText(std::string_view centre, std::string_view series) {
  return text::UpperCase(std::string(centre)) + "/" + text::UpperCase(std::string(series));
}

std::string SeriesKeyOfRow(const db::Dataset& row) {
  static constexpr std::array<std::pair<const char*, const char*>, 3> kColumns = {{
      {"PROCENTR", "PUMPSERIE"},
      {"ProdCentr", "ProdSerie"},
      {"Supplier", "Series"},
  }};
  // Pairs are tried in order and the first with either part non-empty decides, so a row holding
  // only a centre gives "ABC/".
  for (const auto& [centreField, seriesField] : kColumns) {
    const std::string centre = FieldText(row, centreField);
    const std::string series = FieldText(row, seriesField);
    if (!centre.empty() || !series.empty()) return SeriesKeyText(centre, series);
  }
  // With none of the column pairs filled, the key word is split; one of three or fewer characters
  // gives an empty series.
  const std::string keyword = FieldText(row, "KeyWord");
  return SeriesKeyText(keyword.substr(0, kCentreLength),
                       keyword.size() > kCentreLength ? keyword.substr(kCentreLength, kSeriesLength)
                                                      : std::string());
}

bool KeyWordOfSeries(std::string_view keyword, std::string_view centre, std::string_view series) {
  if (centre.size() != kCentreLength || series.size() != kSeriesLength) return false;
  // A key word must be longer than centre plus series, so one of exactly five characters never
  // counts as belonging to the series.
  if (keyword.size() <= kCentreLength + kSeriesLength) return false;
  return text::SameText(std::string(keyword.substr(0, kCentreLength)), std::string(centre)) &&
         text::SameText(std::string(keyword.substr(kCentreLength, kSeriesLength)),
                        std::string(series));
}

// Checks run centre, series characters, then series length, so a series "A!" reports the bad
// character before any length error.
void CheckSeriesKey(const std::string& centre, const std::string& series) {
  if (centre.size() != kCentreLength ||
      !std::all_of(centre.begin(), centre.end(), IsCodeCharacter)) {
    throw services::KvtError("3002");
  }
  for (char c : series) {
    if (!IsCodeCharacter(c)) throw services::KvtError("1014", {std::string(1, c), series});
  }
  if (series.size() != kSeriesLength) throw services::KvtError("3008");
}

}  // namespace datamodule
