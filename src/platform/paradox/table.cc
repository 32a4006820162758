#include "platform/paradox/table.h"

#include <cstdio>
#include <cstring>

#include "platform/paradox/codepage.h"
#include "platform/paradox/files.h"

namespace paradox {
namespace {

// Largest block size a header can declare; reading pads the buffer by this much so that a file
// ending inside its last block reads the missing tail as zeros.
constexpr std::size_t kMaxBlockSize = 32 * 1024;

std::string TwoDigits(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

std::string FormatDate(std::int64_t day) {
  const CivilDate d = CivilFromDayNumber(static_cast<std::int32_t>(day));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

std::string FormatTime(std::int64_t ms) {
  std::string s = TwoDigits(static_cast<int>(ms / 3'600'000)) + ":" +
                  TwoDigits(static_cast<int>(ms / 60'000 % 60)) + ":" +
                  TwoDigits(static_cast<int>(ms / 1000 % 60));
  if (ms % 1000 != 0) {
    char buf[8];
    std::snprintf(buf, sizeof buf, ".%03d", static_cast<int>(ms % 1000));
    s += buf;
  }
  return s;
}

}  // namespace

std::string FormatValue(const Value& value, FieldType type) {
  if (IsNull(value)) return {};
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* b = std::get_if<bool>(&value)) return *b ? "True" : "False";
  if (const auto* bytes = std::get_if<Bytes>(&value)) {
    std::string s;
    char buf[4];
    for (std::uint8_t c : *bytes) {
      std::snprintf(buf, sizeof buf, "%02X", c);
      s += buf;
    }
    return s;
  }
  if (const auto* i = std::get_if<std::int64_t>(&value)) {
    if (type == FieldType::kDate) return FormatDate(*i);
    if (type == FieldType::kTime) return FormatTime(*i);
    return std::to_string(*i);
  }
  const double d = std::get<double>(value);
  // Timestamps outside the calendar (damaged values, NaN) are shown as the numbers they are.
  if (type == FieldType::kTimestamp && d >= 0 && d < 3'652'060.0 * kMsPerDay) {
    const auto total = static_cast<std::int64_t>(d);
    return FormatDate(total / kMsPerDay) + " " + FormatTime(total % kMsPerDay);
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", d);
  return buf;
}

// ---------------------------------------------------------------------------------------------

TableFile TableFile::Read(const std::filesystem::path& dbPath, const ReadOptions& options) {
  TableFile table;
  table.fileName_ = dbPath.string();
  table.data_ = ReadWholeFile(dbPath, kMaxBlockSize);
  table.Load(table.data_.size() - kMaxBlockSize);
  bool hasBlobFields = false;
  for (const FieldDesc& f : table.header_.fields) hasBlobFields |= IsBlobType(f.type);
  if (hasBlobFields) {
    std::optional<std::filesystem::path> mb;
    if (options.readBlobs) mb = FindSibling(dbPath, ".mb");
    if (mb) {
      table.blobFileName_ = mb->string();
      table.blobs_ = ReadWholeFile(*mb);
    } else {
      table.blobFileMissing_ = true;
      if (options.readBlobs) {
        table.warnings_.push_back("BLOB file (.mb) not found; Memo/BLOB fields read as NULL");
      }
    }
  }
  return table;
}

TableFile TableFile::FromBytes(std::vector<std::uint8_t> bytes, const std::string& name,
                               std::optional<std::vector<std::uint8_t>> blobFile) {
  TableFile table;
  table.fileName_ = name;
  const std::size_t size = bytes.size();
  bytes.resize(size + kMaxBlockSize, 0);
  table.data_ = std::move(bytes);
  table.Load(size);
  if (blobFile) {
    table.blobFileName_ = name + " (.mb)";
    table.blobs_ = std::move(blobFile);
  } else {
    for (const FieldDesc& f : table.header_.fields) table.blobFileMissing_ |= IsBlobType(f.type);
  }
  return table;
}

void TableFile::Load(std::uint64_t fileSize) {
  const std::span<const std::uint8_t> file(data_.data(), static_cast<std::size_t>(fileSize));
  header_ = ParseHeader(file, fileSize, fileName_);
  const FileHeader& h = header_;
  if (!h.IsDataFile()) {
    throw FormatError(fileName_, 0x04,
                      "not a table but an index file (type " +
                          std::to_string(static_cast<int>(h.fileType)) + ")");
  }
  if (h.IsEncrypted()) {
    throw EncryptedTableError(
        fileName_, HasDataHeader(h.fileType, h.fileVersionId) ? 0x5C : 0x25,
        "the table is encrypted (password-protected); encrypted tables cannot be read");
  }

  // Code page and sort order.
  const std::optional<SortOrderInfo> sortInfo = FindSortOrder(h.sortOrderId, h.sortOrder);
  if (HasDataHeader(h.fileType, h.fileVersionId)) {
    codePage_ = h.codePage;
    sortOrderId_ = h.sortOrderId;
  } else {
    codePage_ = sortInfo ? sortInfo->codePage : 437;
    sortOrderId_ = sortInfo ? sortInfo->name : "";
  }
  if (!IsSupportedCodePage(codePage_)) {
    warnings_.push_back("code page " + std::to_string(codePage_) +
                        " has no conversion table; text is read as code page 1252");
  }
  for (const FieldDesc& f : h.fields) fieldNames_.push_back(ToUtf8(f.name, codePage_));
  std::size_t offset = 0;
  for (const FieldDesc& f : h.fields) {
    fieldOffsets_.push_back(offset);
    offset += f.StorageSize();
  }

  // Blocks: follow the chain, bounded by the blocks the file really holds.
  const std::size_t blockSize = h.BlockSize();
  const std::uint64_t dataBytes = fileSize - h.headerSize;
  const std::uint64_t blocksInFile = (dataBytes + blockSize - 1) / blockSize;
  const std::size_t capacity = RecordsPerBlock(blockSize, h.recordSize);
  if (h.firstBlock == 0) {
    if (h.numRecords != 0) {
      throw FormatError(fileName_, 0x0E,
                        "no first block but " + std::to_string(h.numRecords) + " records");
    }
    return;
  }
  records_.reserve(
      static_cast<std::size_t>(std::min<std::uint64_t>(h.numRecords, blocksInFile * capacity)));
  std::vector<bool> visited(static_cast<std::size_t>(blocksInFile) + 1, false);
  std::uint32_t block = h.firstBlock;
  std::uint64_t pointerAt = 0x0E;
  std::uint16_t previous = 0;
  bool prevMismatch = false;
  while (block != 0) {
    if (block > blocksInFile) {
      throw FormatError(fileName_, pointerAt,
                        "block " + std::to_string(block) + " lies beyond the end of the file (" +
                            std::to_string(blocksInFile) + " blocks)");
    }
    if (visited[block]) {
      throw FormatError(fileName_, pointerAt,
                        "block chain loops back to block " + std::to_string(block));
    }
    visited[block] = true;
    const std::uint64_t at = BlockOffset(h, block);
    const BlockHeader bh = ParseBlockHeader(data_.data() + at);
    if (bh.prev != previous) prevMismatch = true;
    const std::optional<std::size_t> rows =
        RecordsInBlock(bh.lastRecordOffset, h.recordSize, capacity);
    if (!rows) {
      throw FormatError(fileName_, at + 4,
                        "block " + std::to_string(block) + " has an invalid record count (last " +
                            "record offset " + std::to_string(bh.lastRecordOffset) + ")");
    }
    blocks_.push_back(BlockInfo{static_cast<std::uint16_t>(block),
                                static_cast<std::uint32_t>(records_.size()),
                                static_cast<std::uint32_t>(*rows)});
    for (std::size_t r = 0; r < *rows; ++r) {
      records_.push_back(static_cast<std::uint32_t>(at + kBlockHeaderSize + r * h.recordSize));
    }
    previous = static_cast<std::uint16_t>(block);
    pointerAt = at;
    block = bh.next;
  }
  if (prevMismatch) warnings_.push_back("block chain has inconsistent back links");
  if (records_.size() != h.numRecords) {
    warnings_.push_back("header counts " + std::to_string(h.numRecords) +
                        " records, the blocks hold " + std::to_string(records_.size()));
  }
}

std::size_t TableFile::MemoryUsage() const {
  return data_.capacity() + records_.capacity() * sizeof(std::uint32_t) +
         blocks_.capacity() * sizeof(BlockInfo) + (blobs_ ? blobs_->capacity() : 0);
}

bool TableFile::CodePageSupported() const {
  return IsSupportedCodePage(codePage_);
}

std::string TableFile::TableNameUtf8() const {
  return ToUtf8(header_.tableName, codePage_);
}

std::optional<std::size_t> TableFile::FieldIndex(std::string_view name) const {
  for (std::size_t i = 0; i < fieldNames_.size(); ++i) {
    if (EqualsNoCase(fieldNames_[i], name)) return i;
  }
  return std::nullopt;
}

bool TableFile::IsNull(std::size_t row, std::size_t field) const {
  const FieldDesc& f = header_.fields[field];
  const std::uint8_t* p = FieldBytes(row, field);
  switch (f.type) {
    case FieldType::kAlpha:
      return p[0] == 0;
    case FieldType::kBcd:
      return (p[0] & 0x40) == 0;
    case FieldType::kLogical:
      return p[0] != kLogicalTrue && p[0] != kLogicalFalse;
    default:
      if (IsBlobType(f.type)) {
        bool isNull = false;
        ReadBlob(row, field, &isNull);
        return isNull;
      }
      return IsAllZero(p, f.StorageSize());
  }
}

std::string_view TableFile::RawText(std::size_t row, std::size_t field) const {
  return DecodeAlpha(FieldBytes(row, field), header_.fields[field].StorageSize());
}

bool TableFile::AppendText(std::size_t row, std::size_t field, std::string& out) const {
  const FieldType type = header_.fields[field].type;
  if (type == FieldType::kAlpha) {
    AppendUtf8(RawText(row, field), codePage_, out);
    return true;
  }
  if (type == FieldType::kMemo) {
    bool isNull = false;
    const Bytes bytes = ReadBlob(row, field, &isNull);
    AppendUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
               codePage_, out);
    return true;
  }
  return false;
}

Value DecodeFieldValue(const FieldDesc& f, const std::uint8_t* p, std::uint16_t codePage) {
  switch (f.type) {
    case FieldType::kAlpha:
      if (p[0] == 0) return {};
      return ToUtf8(DecodeAlpha(p, f.StorageSize()), codePage);
    case FieldType::kShort:
      if (auto v = DecodeShort(p)) return std::int64_t{*v};
      return {};
    case FieldType::kLong:
    case FieldType::kAutoInc:
    case FieldType::kDate:
    case FieldType::kTime:
      if (auto v = DecodeLong(p)) return std::int64_t{*v};
      return {};
    case FieldType::kNumber:
    case FieldType::kMoney:
    case FieldType::kTimestamp:
      if (auto v = DecodeDouble(p)) return *v;
      return {};
    case FieldType::kLogical:
      if (auto v = DecodeLogical(p[0])) return *v;
      return {};
    case FieldType::kBcd:
      if (auto v = DecodeBcd(p)) return *v;
      return {};
    case FieldType::kBytes:
      if (IsAllZero(p, f.StorageSize())) return {};
      return Bytes(p, p + f.StorageSize());
    default:
      return {};
  }
}

Value TableFile::Get(std::size_t row, std::size_t field) const {
  const FieldDesc& f = header_.fields[field];
  if (!IsBlobType(f.type)) return DecodeFieldValue(f, FieldBytes(row, field), codePage_);
  bool isNull = false;
  Bytes bytes = ReadBlob(row, field, &isNull);
  if (isNull) return {};
  if (f.type == FieldType::kMemo) {
    return ToUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                  codePage_);
  }
  return bytes;
}

Bytes TableFile::ReadBlob(std::size_t row, std::size_t field, bool* isNull) const {
  const FieldDesc& f = header_.fields[field];
  const std::uint8_t* p = FieldBytes(row, field);
  const std::size_t leader = f.StorageSize() - kBlobTailSize;
  const std::uint8_t* tail = p + leader;
  const std::uint32_t location = LoadLe32(tail);
  const std::uint32_t length = LoadLe32(tail + 4);
  *isNull = false;
  if (length == 0) {
    *isNull = true;
    return {};
  }
  if (length <= leader) return Bytes(p, p + length);
  if (!blobs_) {
    *isNull = true;
    return {};
  }
  const std::vector<std::uint8_t>& mb = *blobs_;
  const std::uint64_t fieldAt = records_[row] + fieldOffsets_[field] + leader;
  const std::uint32_t blockAt = location & 0xFFFFFF00u;
  const std::uint32_t index = location & 0xFFu;
  auto fail = [&](std::uint64_t offset, const std::string& problem) {
    throw FormatError(blobFileName_, offset,
                      problem + " (row " + std::to_string(row + 1) + ", field \"" +
                          fieldNames_[field] + "\" at " + fileName_ + " offset " +
                          std::to_string(fieldAt) + ")");
  };
  if (blockAt == 0 || std::uint64_t{blockAt} + 12 > mb.size()) {
    fail(blockAt, "BLOB reference points outside the file");
  }
  const std::uint8_t type = mb[blockAt];
  std::uint64_t dataAt = 0;
  std::uint64_t dataLength = 0;
  if (index == 0xFF) {
    if (type != 2)
      fail(blockAt, "expected a single-BLOB block, found type " + std::to_string(type));
    dataAt = std::uint64_t{blockAt} + 9;
    dataLength = LoadLe32(mb.data() + blockAt + 3);
  } else {
    if (type != 3)
      fail(blockAt, "expected a suballocated block, found type " + std::to_string(type));
    if (index >= 64) fail(blockAt, "BLOB slot " + std::to_string(index) + " out of range");
    const std::uint64_t slot = std::uint64_t{blockAt} + 12 + 5 * index;
    if (slot + 5 > mb.size()) fail(slot, "BLOB slot beyond the end of the file");
    const std::uint8_t units = mb[slot + 1];
    const std::uint8_t rest = mb[slot + 4];
    if (units == 0) fail(slot, "empty BLOB slot");
    dataAt = std::uint64_t{blockAt} + 16u * mb[slot];
    dataLength = 16u * (units - 1u) + rest;
  }
  if (dataLength < length) fail(blockAt, "BLOB shorter than the record says");
  if (dataAt + length > mb.size()) fail(dataAt, "BLOB data beyond the end of the file");
  const std::uint8_t* begin = mb.data() + dataAt;
  if (f.type == FieldType::kGraphic && length >= 8 && index == 0xFF) {
    // Graphic BLOBs carry an 8-byte prefix of their own before the picture.
    return Bytes(begin + 8, begin + length);
  }
  return Bytes(begin, begin + length);
}

}  // namespace paradox
