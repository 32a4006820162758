// Names of the tables a series owns. They are generated from the series' centre and code as
// written (no change of letter case) and recorded in the series' KVTMain row, so that a series is
// read back through the recorded names and written under the generated ones.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "storage/templates.h"

namespace storage {

// Each builder gives an empty name when the centre or the series is empty.
std::string MakeDBNameSel(std::string_view centre, std::string_view series);
std::string MakeDBNameSelLang(std::string_view centre, std::string_view series);
std::string MakeDBNamePart(std::string_view centre, std::string_view series);
std::string MakeDBNamePartX(std::string_view centre, std::string_view series);
std::string MakeDBNameDoc(std::string_view centre, std::string_view series);
std::string MakeDBNameDocX(std::string_view centre, std::string_view series);
std::string MakeDBNamePrice(std::string_view centre, std::string_view series);
std::string MakeDBNamePriceX(std::string_view centre, std::string_view series);
std::string MakeDBNameComment(std::string_view centre, std::string_view series);
std::string MakeDBNameCommentX(std::string_view centre, std::string_view series);
std::string MakeDBNameNote(std::string_view centre, std::string_view series);
std::string MakeDBNameNoteX(std::string_view centre, std::string_view series);
std::string MakeDBNameInfo(std::string_view centre, std::string_view series);
std::string MakeDBNameInfoX(std::string_view centre, std::string_view series);

// The item table of a category 1..6 (plain or "900"); empty for another category or an empty
// centre or series.
std::string MakeDBNameItem(std::string_view centre, std::string_view series, int category,
                           bool x900);

// The physical name of a table of the given kind: the fixed name of a shared table, the
// generated name of a per-series table (empty when centre or series is empty).
std::string MakeDBName(TableKind kind, std::string_view centre, std::string_view series);

// The fourteen per-series table kinds in the order of their KVTMain name fields
// (DBSEL, DBSELLANG, DBPARTS, DBPARTSX, ... DBINFO, DBINFOX).
const std::array<TableKind, 14>& PerSeriesTableKinds();

}  // namespace storage
