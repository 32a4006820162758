// Reading a Paradox table (.db, versions 3.0 to 7.0) into memory.
//
// The file is read whole into one buffer and the records stay there in their encoded form; a
// table only adds one offset per row. Values are decoded when asked for, so opening a large
// table costs little more than reading its bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paradox/format.h"
#include "platform/paradox/value.h"

namespace paradox {

// Raised for tables protected by a password; the engine does not decrypt them.
class EncryptedTableError : public FormatError {
 public:
  using FormatError::FormatError;
};

struct ReadOptions {
  // Read the .mb file of tables with Memo/BLOB fields. When false, or when the .mb is missing,
  // those fields read as NULL and BlobFileMissing() tells so.
  bool readBlobs = true;
};

class TableFile {
 public:
  // Reads `dbPath`. Throws FormatError for malformed files, EncryptedTableError for encrypted
  // ones. Never needs the .px.
  static TableFile Read(const std::filesystem::path& dbPath, const ReadOptions& options = {});
  // Reads a table from bytes already in memory (used by tests and fuzzing); `name` appears in
  // error messages. `blobFile` is the content of the .mb, if any.
  static TableFile FromBytes(std::vector<std::uint8_t> bytes, const std::string& name,
                             std::optional<std::vector<std::uint8_t>> blobFile = std::nullopt);

  const std::string& FileName() const { return fileName_; }
  const FileHeader& Header() const { return header_; }
  const std::vector<FieldDesc>& Fields() const { return header_.fields; }
  std::size_t FieldCount() const { return header_.fields.size(); }
  // Field names in UTF-8.
  const std::string& FieldName(std::size_t field) const { return fieldNames_[field]; }
  // Case-insensitive lookup by UTF-8 name.
  std::optional<std::size_t> FieldIndex(std::string_view name) const;
  std::size_t KeyFieldCount() const { return header_.primaryKeyFields; }
  bool IsKeyed() const { return header_.primaryKeyFields > 0; }
  // Code page the table declares (for 3.x tables: the one its sort order implies).
  std::uint16_t CodePage() const { return codePage_; }
  // False when the code page has no conversion table and text is passed through as 1252.
  bool CodePageSupported() const;
  const std::string& SortOrderId() const { return sortOrderId_; }
  KeyCollator Collator() const { return KeyCollator::ForHeader(header_); }
  std::string TableNameUtf8() const;

  std::size_t RowCount() const { return records_.size(); }
  std::size_t RecordSize() const { return header_.recordSize; }
  std::span<const std::uint8_t> Record(std::size_t row) const {
    return {data_.data() + records_[row], header_.recordSize};
  }
  std::size_t FieldOffset(std::size_t field) const { return fieldOffsets_[field]; }
  const std::uint8_t* FieldBytes(std::size_t row, std::size_t field) const {
    return data_.data() + records_[row] + fieldOffsets_[field];
  }

  bool IsNull(std::size_t row, std::size_t field) const;
  // The decoded value (see Value for the alternative each type yields). Throws FormatError when
  // a BLOB reference points outside the .mb file.
  Value Get(std::size_t row, std::size_t field) const;
  // Alpha fields: the bytes in the table's code page, without padding; no allocation.
  std::string_view RawText(std::size_t row, std::size_t field) const;
  // Appends the UTF-8 text of an Alpha or Memo field to `out` (nothing for NULL); returns false
  // for fields of other types.
  bool AppendText(std::size_t row, std::size_t field, std::string& out) const;

  // Bytes held by this object (file image, row offsets, .mb image), for memory budgets.
  std::size_t MemoryUsage() const;

  // Tables with BLOB fields whose .mb was not found or not read.
  bool BlobFileMissing() const { return blobFileMissing_; }
  // Things the reader tolerated (record count differs from the header, code page passed
  // through, ...), one sentence each.
  const std::vector<std::string>& Warnings() const { return warnings_; }

  // The blocks in chain order with their record counts (used by index verification).
  struct BlockInfo {
    std::uint16_t number = 0;
    std::uint32_t firstRow = 0;
    std::uint32_t rows = 0;
  };
  const std::vector<BlockInfo>& Blocks() const { return blocks_; }

 private:
  TableFile() = default;
  void Load(std::uint64_t fileSize);
  Bytes ReadBlob(std::size_t row, std::size_t field, bool* isNull) const;

  std::string fileName_;
  FileHeader header_;
  std::vector<std::uint8_t> data_;
  std::vector<std::uint32_t> records_;
  std::vector<std::size_t> fieldOffsets_;
  std::vector<std::string> fieldNames_;
  std::vector<BlockInfo> blocks_;
  std::uint16_t codePage_ = kDefaultCodePage;
  std::string sortOrderId_;
  std::optional<std::vector<std::uint8_t>> blobs_;
  std::string blobFileName_;
  bool blobFileMissing_ = false;
  std::vector<std::string> warnings_;
};

}  // namespace paradox
