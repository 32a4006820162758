// Writing Paradox 7.0 tables: the .db file image and, for keyed tables, its .px primary index.
//
// A table is always written whole: rows are encoded as they are added, sorted by key when the
// table is keyed, packed into completely filled blocks chained 1..N, and the primary index is
// rebuilt with as many levels as it needs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/paradox/format.h"
#include "platform/paradox/value.h"

namespace paradox {

class TableFile;

// Rows or a structure that cannot be written: a value too long for its field, text the code
// page cannot hold, a value of the wrong kind, a duplicate primary key. what() names the field
// (and the row or key) concerned.
class DataError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct FieldDef {
  std::string name;  // UTF-8, at most 25 characters in the code page
  FieldType type = FieldType::kAlpha;
  int size = 0;  // Alpha and Bytes: width 1..255; BCD: decimals; other types: ignored
};

struct TableSchema {
  std::vector<FieldDef> fields;
  std::size_t keyFieldCount = 0;  // the first N fields form the primary key (0..16)
  std::uint16_t codePage = kDefaultCodePage;
  std::string sortOrderId = kSortOrderDbWinUs0Name;
  std::uint8_t sortOrderByte = kSortOrderDbWinUs0;
  // Name recorded in the header (UTF-8); empty: the file name given to the writer.
  std::string tableName;
  // Data block size in KiB; 0 chooses the smallest of 2, 4, 16, 32 that holds a record.
  std::uint8_t blockSizeKiB = 0;
  // Header of the file being replaced. Its family counters are carried over so that files of
  // the family this writer does not rewrite (.val, secondary indexes) stay consistent.
  std::optional<FileHeader> previous;
  // Fixed file update time (Unix seconds) for reproducible output; default: now.
  std::optional<std::uint32_t> updateTime;
};

// The structure of an existing table as a schema for writing it back: same fields, key, code
// page, sort order and block size, and the table's header as `previous`.
TableSchema SchemaOf(const TableFile& table);

struct TableImages {
  std::vector<std::uint8_t> db;
  std::vector<std::uint8_t> px;  // empty for unkeyed tables
  FileHeader dbHeader;
  std::optional<FileHeader> pxHeader;
};

class TableBuilder {
 public:
  // Throws DataError for a structure that cannot be written (no fields, bad sizes, duplicate
  // or overlong names, too many key fields, Memo/BLOB fields, unknown code page).
  explicit TableBuilder(TableSchema schema);

  const TableSchema& Schema() const { return schema_; }
  const std::vector<FieldDesc>& Fields() const { return fields_; }
  std::size_t RecordSize() const { return recordSize_; }
  std::size_t RowCount() const { return rowCount_; }

  // One value per field, in field order. Throws DataError naming the field and the row number
  // (1-based, in the order added); the builder is unchanged then.
  void AddRow(std::span<const Value> values);
  // An already encoded record of RecordSize() bytes (for example from a TableFile with the same
  // fields). Alpha fields are normalised to zero padding.
  void AddRecord(std::span<const std::uint8_t> record);

  // The file images. Keyed tables are sorted by key; a duplicate key throws DataError naming
  // the key fields and values. `fileName` (e.g. "KVTMain.db") is used when the schema names no
  // table. `replaced`, when the schema has no `previous` header, supplies the family counters
  // of the file being replaced.
  TableImages Build(const std::string& fileName, const FileHeader* replaced = nullptr) const;

 private:
  TableSchema schema_;
  std::vector<FieldDesc> fields_;
  std::vector<std::size_t> offsets_;
  std::size_t recordSize_ = 0;
  std::size_t keySize_ = 0;
  std::size_t rowCount_ = 0;
  std::vector<std::uint8_t> records_;
  std::int64_t maxAutoInc_ = 0;
};

// Encodes `value` for `field` into `out` (StorageSize() bytes). Returns an empty string on
// success, else the problem (without the field name).
std::string EncodeValue(const FieldDesc& field, const Value& value, std::uint16_t codePage,
                        std::uint8_t* out);

}  // namespace paradox
