#pragma once

// What a database directory still holds of one series, for the tests that delete series.

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/table.h"
#include "platform/paradox/family.h"
#include "platform/text/strings.h"

namespace apptest {

// "TABLE: n" for every table with rows of the series, found by its centre and series columns or,
// where a row has neither, by the start of its key word; then "file NAME" for each of the given
// own tables that still exists. Empty when nothing of the series is left.
inline std::vector<std::string> SeriesLeftovers(const std::string& dir, const std::string& centre,
                                                const std::string& series,
                                                const std::vector<std::string>& ownTables) {
  static constexpr std::array<std::pair<const char*, const char*>, 3> kKeyColumns = {{
      {"PROCENTR", "PUMPSERIE"},
      {"ProdCentr", "ProdSerie"},
      {"Supplier", "Series"},
  }};
  const auto textOf = [](const db::Table& table, const char* name) {
    const db::Field* field = table.FindField(name);
    return field == nullptr ? std::string() : text::Trim(field->AsString());
  };
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (text::UpperCase(entry.path().extension().string()) != ".DB") continue;
    db::Table table;
    table.SetDatabaseName(dir);
    table.SetTableName(entry.path().stem().string());
    table.Open();
    int rows = 0;
    for (table.First(); !table.Eof(); table.Next()) {
      bool keyed = false;
      bool ours = false;
      for (const auto& [centreField, seriesField] : kKeyColumns) {
        const std::string rowCentre = textOf(table, centreField);
        const std::string rowSeries = textOf(table, seriesField);
        if (rowCentre.empty() && rowSeries.empty()) continue;
        keyed = true;
        ours = text::SameText(rowCentre, centre) && text::SameText(rowSeries, series);
        break;
      }
      if (!keyed) {
        const std::string keyword = textOf(table, "KeyWord");
        ours = keyword.size() > 5 && text::SameText(keyword.substr(0, 5), centre + series);
      }
      if (ours) ++rows;
    }
    table.Close();
    if (rows > 0) left.push_back(text::UpperCase(table.TableName()) + ": " + std::to_string(rows));
  }
  for (const std::string& name : ownTables) {
    if (!name.empty() && paradox::FindTableFile(dir, name)) left.push_back("file " + name);
  }
  std::sort(left.begin(), left.end());
  return left;
}

}  // namespace apptest
