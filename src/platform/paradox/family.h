// A table family as the dataset layer uses it: the .db with its primary index, secondary
// indexes and the other files sharing its base name. Opening reads the whole table into memory;
// writing replaces the whole family in one atomic commit.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/paradox/secondary_index.h"
#include "platform/paradox/table.h"
#include "platform/paradox/writer.h"

namespace paradox {

struct TableFamily {
  std::filesystem::path directory;
  std::string baseName;  // file stem of the .db as found on disk
  TableFile table;
  std::vector<SecondaryIndexDef> indexes;
  bool hasPrimaryIndexFile = false;
  bool hasValFile = false;
};

// The .db of table `tableName` (no extension; matched regardless of case) in `directory`, or
// std::nullopt when there is none.
std::optional<std::filesystem::path> FindTableFile(const std::filesystem::path& directory,
                                                   const std::string& tableName);

// Opens the family of `tableName` in `directory`: finishes or rolls back an interrupted commit
// there first, then reads the table and its secondary index definitions while no commit can
// replace them. Throws FormatError (also when the table does not exist), WriteError when an
// interrupted commit cannot be recovered.
TableFamily OpenTableFamily(const std::filesystem::path& directory, const std::string& tableName,
                            const ReadOptions& options = {});

// Makes `schema` write a new version of `existing`: keeps its code page, sort order, block size
// and family counters, so that a .val and anything else the writer does not rewrite stays
// consistent. Alpha values must then be representable in that code page.
void KeepTableIdentity(TableSchema& schema, const TableFile& existing);

// Writes the family of `tableName` in `directory` atomically: the .db from `rows` (sorted by
// key), the .px for keyed tables, the secondary indexes `indexes`.
// Files of the family that the new version no longer has are removed in the same commit: a
// .px when the table is no longer keyed, secondary index files of other definitions, files of
// another letter case. The .val and .mb are left untouched; the header counters the .val and
// other files repeat are carried over from the table being replaced (also without
// KeepTableIdentity, which in addition keeps code page, sort order and block size). Existing file
// names keep their letter case; new files get "<tableName>.db"/".px".
// Throws DataError for rows that cannot be written, SecondaryIndexError for index problems,
// WriteError when the files cannot be replaced; the old family is then unchanged.
void WriteTableFamily(const std::filesystem::path& directory, const std::string& tableName,
                      const TableBuilder& rows, const std::vector<SecondaryIndexDef>& indexes = {});

}  // namespace paradox
