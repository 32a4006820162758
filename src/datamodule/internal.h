#pragma once

// Small pieces shared by the data module's loading, saving and deleting.

#include <string>

#include "platform/db/table.h"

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

}  // namespace datamodule
