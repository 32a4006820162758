#pragma once

// Small pieces shared by the data module's loading, saving and deleting.

#include <string>
#include <string_view>

#include "platform/db/table.h"
#include "platform/paradox/lock.h"

namespace datamodule {

// The filters that select the rows of one series in the shared tables and their language tables.
inline constexpr char kHeaderFilter[] = "(PROCENTR='%s') AND (PUMPSERIE='%s')";
inline constexpr char kLangHeaderFilter[] = "(ProdCentr='%s') AND (ProdSerie='%s')";
inline constexpr char kProductsFilter[] = "(Supplier='%s') and (Series='%s')";

// A value inside a quoted filter or SQL literal: quotes doubled.
inline std::string Quoted(const std::string& value) {
  std::string out;
  for (char c : value) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

// A text literal of the local SQL and of filters.
inline std::string QuotedStr(const std::string& value) {
  return "'" + Quoted(value) + "'";
}

// Closes a table that was only read, or whose failure is already being reported, whatever
// state it is in.
inline void CloseQuietly(db::Table& table) {
  try {
    if (table.IsEditing()) table.Cancel();
    table.Close();
  } catch (...) {
    // Nothing more can be done for it here; the caller's failure is the one that counts.
  }
}

// "CENTRE/SERIES" in upper case for the row of a shared table: from its centre and series
// columns, or, in the item language tables, from the first five characters of its key word.
std::string SeriesKeyOfRow(const db::Dataset& row);
std::string SeriesKeyText(std::string_view centre, std::string_view series);

// Whether an item text's key word belongs to the series: its key word starts with exactly the
// centre and series code. Both must have their fixed lengths (CheckSeriesKey).
bool KeyWordOfSeries(std::string_view keyword, std::string_view centre, std::string_view series);

// Refuses a series key that cannot select its own rows exactly: a centre that is not three
// letters or digits, a series code that is not two characters, or characters that quotes or
// the LIKE wildcards would misread. Throws KvtError.
void CheckSeriesKey(const std::string& centre, const std::string& series);

// The product database held shared for the length of a save into the update database, after
// the update directory's exclusive lock was taken. Throws DirectoryInUseError after the wait.
paradox::DirectoryLock LockProductForSave(const db::Database& product);

}  // namespace datamodule
