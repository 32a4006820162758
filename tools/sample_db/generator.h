// Sample KVT databases: a deterministic generator of realistic product databases, small enough
// for test fixtures at scale 1 and large enough for benchmarks at higher scales.
//
// Every table is written by the program's own Paradox writer from the table templates, so a
// generated directory is what the editor itself would have saved: shared tables with the rows of
// every series, per-series tables named as the series' KVTMain row records them, language tables
// with texts in several languages, and the language list file.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paradox/value.h"
#include "storage/templates.h"

namespace sampledb {

// The largest scale: about 5 GB of tables; beyond it a run would fill a disk, not test anything.
inline constexpr int kMaxScale = 200;
// The most rows Options::rowsPerTable may ask for.
inline constexpr int kMaxRowsPerTable = 100000;

// The product centres the generator takes its centres from, in this order.
inline constexpr std::array<const char*, 4> kDefaultCentres = {"HXA", "HXB", "HXC", "HXD"};

struct Options {
  std::uint64_t seed = 1;
  // Multiplies the number of series and the rows per item table (1 to kMaxScale).
  int scale = 1;
  // Series over all centres; 0 takes 8 x scale (at most 400).
  int series = 0;
  // Rows of a series' parts and prices tables (the other item kinds get fewer); 0 takes
  // 6 x scale.
  int rowsPerTable = 0;
  // How many of kDefaultCentres are used (1 to 4).
  int centres = 4;
  // An older database: no KVTHeaderDescription and no LangKVTHeaderDescription.
  bool old = false;
  // The tables that only the deletion of a series touches: LangKVT, LangKVTFiles and
  // LangKVTInfoExtra.
  bool extraTables = true;
  // Series worth pricing: the parts of the first part item number (the only one required)
  // restrict every code position to few signs, so a full product generation stays small, and a
  // series' prices share one currency and one discount, so its products price as valid. On
  // purpose, the second series has more than 10,000 products, the fourth more than 5,000, and
  // the third's prices clash in currency for every product.
  // Off by default: the default sample's rows stay as they are.
  bool priceable = false;
  // Keep every row written in the summary (for tests; costs memory at large scales).
  bool keepRows = false;
  // Where "Languages.Lang" is written; empty: the database directory.
  std::filesystem::path languageDir;
  std::string dbVer = "7.0";
  std::string kvtVer = "2024-1";
  // Update time written into every table header, so that a seed gives the same bytes.
  std::uint32_t fileTime = 1700000000;
};

// Number of series and rows per item table that the options ask for.
int SeriesCount(const Options& options);
int RowsPerTable(const Options& options);

using Row = std::vector<paradox::Value>;

struct TableInfo {
  std::string name;                        // physical name, as written
  std::optional<storage::TableKind> kind;  // none for the extra tables
  std::size_t rowCount = 0;
  bool keyed = false;
  // With Options::keepRows: the rows in the order they were added (keyed tables are stored in
  // key order); empty text is kept as NULL, as the file stores it.
  std::vector<Row> rows;
};

struct SeriesInfo {
  std::string centre;
  std::string series;
  bool accessory = false;
  std::string accValidFor;  // ACCVALIDFOR as written
  int importOrder = 0;
  int selection1 = 0;
  int selection2 = 0;
  // Kind of each code position ("Z", "S" or "M"), kinds[k - 1] for position k.
  std::string kinds;
  std::vector<int> groups;      // selection groups per position, groups[k - 1]
  int selections = 0;           // rows of its selection table
  int itemNumbers = 0;          // rows of KVTProdInfo
  std::array<int, 6> items{};   // rows of the plain item tables by category - 1
  std::array<int, 6> itemsX{};  // rows of the X item tables
  bool pumpDependent = false;
  bool accDependent = false;
  std::string factoryDefault;  // CODE01.. of its KVTFactDefault row, one sign per position
  // The fourteen per-series names as recorded in KVTMain (DBSEL ... DBINFOX); empty where the
  // series has no such table.
  std::array<std::string, 14> recordedNames;

  int Positions() const { return selection1 + selection2; }
};

struct Summary {
  std::vector<std::string> centres;
  std::vector<SeriesInfo> series;  // in series-code order, as in KVTMain
  std::vector<TableInfo> tables;   // every table written
  std::size_t languageRows = 0;    // rows of all language tables together
  std::filesystem::path languageFile;
  // Series codes named in an accessory's valid-for list without a KVTMain row.
  std::vector<std::string> unknownValidFor;
  // Code of the KVTUserDefault row whose series is not in the database.
  std::string orphanUserDefault;

  const TableInfo* FindTable(std::string_view name) const;
  const SeriesInfo* FindSeries(std::string_view series) const;
};

// Writes the database into `directory` (created when missing; tables of the same names are
// replaced). Throws std::invalid_argument for options out of range, and the writer's errors.
Summary Generate(const std::filesystem::path& directory, const Options& options = {});

// The file names of the tables (*.db, letter case ignored) already in `directory`, sorted; empty
// when there are none or the directory does not exist. The commands that generate refuse such a
// directory unless told to overwrite it: a user's database is not a sample.
std::vector<std::string> ExistingTables(const std::filesystem::path& directory);

}  // namespace sampledb
