#include "platform/paradox/format.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace paradox {
namespace {

void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::string FormatMessage(const std::string& file, std::uint64_t offset,
                          const std::string& problem) {
  return file + ": offset " + std::to_string(offset) + ": " + problem;
}

}  // namespace

FormatError::FormatError(std::string file, std::uint64_t offset, std::string problem)
    : std::runtime_error(FormatMessage(file, offset, problem)),
      file_(std::move(file)),
      offset_(offset),
      problem_(std::move(problem)) {}

// ---------------------------------------------------------------------------------------------

bool IsKnownFieldType(std::uint8_t code) {
  switch (code) {
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x06:
    case 0x09:
    case 0x0C:
    case 0x0D:
    case 0x0E:
    case 0x0F:
    case 0x10:
    case 0x14:
    case 0x15:
    case 0x16:
    case 0x17:
    case 0x18:
      return true;
    default:
      return false;
  }
}

bool IsBlobType(FieldType type) {
  switch (type) {
    case FieldType::kMemo:
    case FieldType::kBlob:
    case FieldType::kFmtMemo:
    case FieldType::kOle:
    case FieldType::kGraphic:
      return true;
    default:
      return false;
  }
}

char FieldTypeLetter(FieldType type) {
  switch (type) {
    case FieldType::kAlpha:
      return 'A';
    case FieldType::kDate:
      return 'D';
    case FieldType::kShort:
      return 'S';
    case FieldType::kLong:
      return 'I';
    case FieldType::kMoney:
      return '$';
    case FieldType::kNumber:
      return 'N';
    case FieldType::kLogical:
      return 'L';
    case FieldType::kMemo:
      return 'M';
    case FieldType::kBlob:
      return 'B';
    case FieldType::kFmtMemo:
      return 'F';
    case FieldType::kOle:
      return 'O';
    case FieldType::kGraphic:
      return 'G';
    case FieldType::kTime:
      return 'T';
    case FieldType::kTimestamp:
      return '@';
    case FieldType::kAutoInc:
      return '+';
    case FieldType::kBcd:
      return '#';
    case FieldType::kBytes:
      return 'Y';
  }
  return '?';
}

const char* FieldTypeName(FieldType type) {
  switch (type) {
    case FieldType::kAlpha:
      return "Alpha";
    case FieldType::kDate:
      return "Date";
    case FieldType::kShort:
      return "Short";
    case FieldType::kLong:
      return "Long";
    case FieldType::kMoney:
      return "Money";
    case FieldType::kNumber:
      return "Number";
    case FieldType::kLogical:
      return "Logical";
    case FieldType::kMemo:
      return "Memo";
    case FieldType::kBlob:
      return "Binary";
    case FieldType::kFmtMemo:
      return "FmtMemo";
    case FieldType::kOle:
      return "OLE";
    case FieldType::kGraphic:
      return "Graphic";
    case FieldType::kTime:
      return "Time";
    case FieldType::kTimestamp:
      return "Timestamp";
    case FieldType::kAutoInc:
      return "AutoInc";
    case FieldType::kBcd:
      return "BCD";
    case FieldType::kBytes:
      return "Bytes";
  }
  return "?";
}

std::uint8_t MinFileVersionFor(FieldType type) {
  switch (type) {
    case FieldType::kLogical:
    case FieldType::kLong:
    case FieldType::kTime:
    case FieldType::kTimestamp:
    case FieldType::kAutoInc:
    case FieldType::kBcd:
    case FieldType::kBytes:
      return kVersion50;
    case FieldType::kMemo:
    case FieldType::kBlob:
    case FieldType::kFmtMemo:
    case FieldType::kOle:
    case FieldType::kGraphic:
      return kVersion35;
    default:
      return kVersion30;
  }
}

std::size_t FieldDesc::StorageSize() const {
  switch (type) {
    case FieldType::kShort:
      return 2;
    case FieldType::kLogical:
      return 1;
    case FieldType::kDate:
    case FieldType::kLong:
    case FieldType::kTime:
    case FieldType::kAutoInc:
      return 4;
    case FieldType::kMoney:
    case FieldType::kNumber:
    case FieldType::kTimestamp:
      return 8;
    case FieldType::kBcd:
      return kBcdStorageSize;
    default:
      return sizeByte;
  }
}

std::string CheckFieldDesc(const FieldDesc& field) {
  if (!IsKnownFieldType(static_cast<std::uint8_t>(field.type))) {
    return "unknown field type " + std::to_string(static_cast<int>(field.type));
  }
  const int size = field.sizeByte;
  switch (field.type) {
    case FieldType::kAlpha:
    case FieldType::kBytes:
      if (size < 1) return "zero-length field";
      return {};
    case FieldType::kBcd:
      if (size > 32) return "BCD field with more than 32 decimals";
      return {};
    case FieldType::kMemo:
    case FieldType::kBlob:
    case FieldType::kFmtMemo:
    case FieldType::kOle:
    case FieldType::kGraphic:
      if (size < static_cast<int>(kBlobTailSize)) return "BLOB field shorter than its reference";
      return {};
    default:
      if (size != static_cast<int>(field.StorageSize())) {
        return std::string(FieldTypeName(field.type)) + " field with size " + std::to_string(size);
      }
      return {};
  }
}

// ---------------------------------------------------------------------------------------------

bool HasFieldNames(FileType type) {
  switch (type) {
    case FileType::kKeyedDb:
    case FileType::kUnkeyedDb:
    case FileType::kSecondaryNonIncremental:
    case FileType::kSecondaryIncremental:
    case FileType::kSecondaryNonIncrementalG:
    case FileType::kSecondaryIncrementalG:
      return true;
    default:
      return false;
  }
}

bool HasDataHeader(FileType type, std::uint8_t fileVersionId) {
  return HasFieldNames(type) && fileVersionId >= 5;
}

std::size_t TableNameAreaSize(std::uint8_t fileVersionId) {
  return fileVersionId >= kVersion70 ? 261 : 79;
}

bool FileHeader::IsEncrypted() const {
  return EncryptionKey() != 0;
}

std::uint32_t FileHeader::EncryptionKey() const {
  if (HasDataHeader(fileType, fileVersionId)) return encryption2;
  if (IsDataFile() && fileVersionId >= 5) return 0;
  return IsDataFile() ? encryption1 : 0;
}

std::size_t FileHeader::ComputedRecordSize() const {
  std::size_t total = 0;
  for (const FieldDesc& f : fields) total += f.StorageSize();
  return total;
}

namespace {

// Bounded reader over the header bytes that reports problems with their offset.
class HeaderCursor {
 public:
  HeaderCursor(std::span<const std::uint8_t> bytes, const std::string& file)
      : bytes_(bytes), file_(file) {}

  void Need(std::size_t offset, std::size_t count, const char* what) const {
    if (offset > bytes_.size() || count > bytes_.size() - offset) {
      throw FormatError(file_, offset, std::string("header ends inside ") + what);
    }
  }
  std::uint8_t U8(std::size_t offset) const { return bytes_[offset]; }
  std::uint16_t U16(std::size_t offset) const { return LoadLe16(bytes_.data() + offset); }
  std::uint32_t U32(std::size_t offset) const { return LoadLe32(bytes_.data() + offset); }
  // Zero-terminated string starting at `offset` and ending before `limit`.
  std::string CString(std::size_t offset, std::size_t limit, const char* what) const {
    limit = std::min(limit, bytes_.size());
    if (offset >= limit)
      throw FormatError(file_, offset, std::string("header ends inside ") + what);
    const auto* begin = bytes_.data() + offset;
    const auto* end = bytes_.data() + limit;
    const auto* zero = std::find(begin, end, std::uint8_t{0});
    if (zero == end) {
      throw FormatError(file_, offset, std::string("unterminated ") + what);
    }
    return std::string(reinterpret_cast<const char*>(begin),
                       static_cast<std::size_t>(zero - begin));
  }
  [[noreturn]] void Fail(std::size_t offset, const std::string& problem) const {
    throw FormatError(file_, offset, problem);
  }

 private:
  std::span<const std::uint8_t> bytes_;
  const std::string& file_;
};

}  // namespace

FileHeader ParseHeader(std::span<const std::uint8_t> file, std::uint64_t fileSize,
                       const std::string& fileName) {
  HeaderCursor in(file, fileName);
  if (file.size() < kFixedHeaderSize) {
    in.Fail(0, "file too short for a Paradox header (" + std::to_string(file.size()) + " bytes)");
  }
  FileHeader h;
  h.recordSize = in.U16(0x00);
  h.headerSize = in.U16(0x02);
  const std::uint8_t fileType = in.U8(0x04);
  if (fileType > 8) in.Fail(0x04, "unknown file type " + std::to_string(fileType));
  h.fileType = static_cast<FileType>(fileType);
  h.maxTableSize = in.U8(0x05);
  h.numRecords = in.U32(0x06);
  h.nextBlock = in.U16(0x0A);
  h.fileBlocks = in.U16(0x0C);
  h.firstBlock = in.U16(0x0E);
  h.lastBlock = in.U16(0x10);
  h.sequence12 = in.U16(0x12);
  h.modifiedFlags1 = in.U8(0x14);
  h.indexFieldNumber = in.U8(0x15);
  h.primaryIndexWorkspace = in.U32(0x16);
  h.pointer1A = in.U32(0x1A);
  h.indexRoot = in.U16(0x1E);
  h.numIndexLevels = in.U8(0x20);
  h.numFields = in.U16(0x21);
  h.primaryKeyFields = in.U16(0x23);
  h.encryption1 = in.U32(0x25);
  h.sortOrder = in.U8(0x29);
  h.modifiedFlags2 = in.U8(0x2A);
  h.indexChangeCount = in.U8(0x2C);
  h.changeCount1 = in.U8(0x2D);
  h.changeCount2 = in.U8(0x2E);
  h.tableNamePtrPtr = in.U32(0x30);
  h.fieldInfoPtr = in.U32(0x34);
  h.writeProtected = in.U8(0x38);
  h.fileVersionId = in.U8(0x39);
  h.maxBlocks = in.U16(0x3A);
  h.auxPasswords = in.U8(0x3D);
  h.rightsMask = in.U16(0x3E);
  h.cryptInfoStart = in.U32(0x40);
  h.cryptInfoEnd = in.U32(0x44);
  h.autoInc = in.U32(0x49);
  h.firstFreeBlock = in.U16(0x4D);
  h.indexUpdateRequired = in.U8(0x4F);
  h.realHeaderSize = in.U16(0x51);
  h.refIntegrity = in.U8(0x55);
  h.byte56 = in.U8(0x56);

  if (h.fileVersionId < 3 || h.fileVersionId > 15) {
    in.Fail(0x39, "unknown file version " + std::to_string(h.fileVersionId));
  }
  if (h.maxTableSize < 1 || h.maxTableSize > 32) {
    in.Fail(0x05, "block size of " + std::to_string(h.maxTableSize) + " KiB");
  }
  if (h.recordSize == 0) in.Fail(0x00, "record size 0");
  if (h.headerSize < kFixedHeaderSize) {
    in.Fail(0x02, "header size " + std::to_string(h.headerSize) + " too small");
  }
  if (h.headerSize > fileSize) {
    in.Fail(0x02, "header size " + std::to_string(h.headerSize) + " exceeds file size " +
                      std::to_string(fileSize));
  }
  if (h.recordSize > h.BlockSize() - kBlockHeaderSize) {
    in.Fail(0x00, "record size " + std::to_string(h.recordSize) + " does not fit a block of " +
                      std::to_string(h.BlockSize()) + " bytes");
  }
  if (h.numFields == 0) in.Fail(0x21, "no fields");
  if (h.numFields > kMaxFields) in.Fail(0x21, std::to_string(h.numFields) + " fields");
  const bool dataFile = h.IsDataFile();
  if (dataFile) {
    if (h.primaryKeyFields > h.numFields || h.primaryKeyFields > kMaxKeyFields) {
      in.Fail(0x23,
              std::to_string(h.primaryKeyFields) + " key fields of " + std::to_string(h.numFields));
    }
  }

  const std::span<const std::uint8_t> header =
      file.first(std::min<std::size_t>(file.size(), h.headerSize));
  HeaderCursor hdr(header, fileName);
  const bool dataHeader = HasDataHeader(h.fileType, h.fileVersionId);
  std::size_t pos = kFixedHeaderSize;
  if (dataHeader) {
    hdr.Need(0x58, 0x20, "the data header");
    h.versionWord = hdr.U16(0x58);
    h.encryption2 = hdr.U32(0x5C);
    h.updateTime = hdr.U32(0x60);
    h.hiFieldId = hdr.U16(0x64);
    h.word68 = hdr.U16(0x68);
    h.codePage = hdr.U16(0x6A);
    h.byte6C = hdr.U8(0x6C);
    h.byte6D = hdr.U8(0x6D);
    h.changeCount4 = hdr.U16(0x70);
    pos = kDataHeaderEnd;
  }

  hdr.Need(pos, 2u * h.numFields, "the field list");
  h.fields.reserve(h.numFields);
  std::size_t total = 0;
  for (std::size_t i = 0; i < h.numFields; ++i) {
    FieldDesc f;
    const std::uint8_t type = hdr.U8(pos);
    if (!IsKnownFieldType(type)) {
      hdr.Fail(pos, "field " + std::to_string(i + 1) + " has unknown type " + std::to_string(type));
    }
    f.type = static_cast<FieldType>(type);
    f.sizeByte = hdr.U8(pos + 1);
    if (std::string problem = CheckFieldDesc(f); !problem.empty()) {
      hdr.Fail(pos, "field " + std::to_string(i + 1) + ": " + problem);
    }
    total += f.StorageSize();
    h.fields.push_back(std::move(f));
    pos += 2;
  }
  if (dataFile ? total != h.recordSize : total > h.recordSize) {
    in.Fail(0x00, "record size " + std::to_string(h.recordSize) + " but fields need " +
                      std::to_string(total));
  }

  hdr.Need(pos, 4, "the table name pointer");
  h.tableNamePtr = hdr.U32(pos);
  pos += 4;
  if (dataFile) pos += 4u * h.numFields;  // field name pointers: RAM garbage
  const std::size_t nameArea = TableNameAreaSize(h.fileVersionId);
  hdr.Need(pos, nameArea, "the table name");
  {
    const auto* begin = header.data() + pos;
    const auto* end = std::find(begin, begin + nameArea, std::uint8_t{0});
    h.tableName.assign(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
  }
  pos += nameArea;

  if (dataFile) {
    for (std::size_t i = 0; i < h.numFields; ++i) {
      std::string name = hdr.CString(pos, header.size(), "field name");
      pos += name.size() + 1;
      h.fields[i].name = std::move(name);
    }
  }

  if (dataHeader) {
    const std::size_t numbersAt = std::size_t{hdr.U16(0x66)} + 0x58;
    const std::size_t sortAt = std::size_t{hdr.U16(0x6E)} + 0x58;
    if (numbersAt < pos) hdr.Fail(0x66, "field numbers overlap the field names");
    hdr.Need(numbersAt, 2u * h.numFields, "the field numbers");
    h.fieldNumbers.reserve(h.numFields);
    for (std::size_t i = 0; i < h.numFields; ++i)
      h.fieldNumbers.push_back(hdr.U16(numbersAt + 2 * i));
    if (sortAt < numbersAt + 2u * h.numFields)
      hdr.Fail(0x6E, "sort order id overlaps the field numbers");
    h.sortOrderId = hdr.CString(sortAt, header.size(), "sort order id");
    const std::size_t afterSort = sortAt + h.sortOrderId.size() + 1;
    if (h.fileType != FileType::kKeyedDb && h.fileType != FileType::kUnkeyedDb &&
        afterSort < header.size() && header[afterSort] != 0) {
      h.indexName = hdr.CString(afterSort, header.size(), "index name");
    }
  }
  return h;
}

std::size_t ComputeRealHeaderSize(const FileHeader& header) {
  const bool dataFile = header.IsDataFile();
  const bool dataHeader = HasDataHeader(header.fileType, header.fileVersionId);
  std::size_t size = dataHeader ? kDataHeaderEnd : kFixedHeaderSize;
  size += 2 * header.fields.size() + 4;
  if (dataFile) size += 4 * header.fields.size();
  size += TableNameAreaSize(header.fileVersionId);
  if (dataFile) {
    for (const FieldDesc& f : header.fields) size += f.name.size() + 1;
  }
  if (dataHeader) {
    size += 2 * header.fields.size() + header.sortOrderId.size() + 1;
    if (!header.indexName.empty()) size += header.indexName.size() + 1;
  }
  return size;
}

std::vector<std::uint8_t> SerializeHeader(const FileHeader& h) {
  if (h.fields.empty() || h.fields.size() > kMaxFields) {
    throw std::invalid_argument("a table needs 1 to 255 fields");
  }
  if (h.tableName.size() >= TableNameAreaSize(h.fileVersionId)) {
    throw std::invalid_argument("table name too long");
  }
  const std::size_t real = ComputeRealHeaderSize(h);
  std::size_t headerSize = h.headerSize;
  if (headerSize < real)
    headerSize = (real + kDefaultHeaderSize - 1) / kDefaultHeaderSize * kDefaultHeaderSize;
  if (headerSize > 0xFFFF) throw std::invalid_argument("header too large");
  std::vector<std::uint8_t> out(headerSize, 0);
  std::uint8_t* p = out.data();
  const bool dataFile = h.IsDataFile();
  const bool dataHeader = HasDataHeader(h.fileType, h.fileVersionId);
  const auto numFields = static_cast<std::uint16_t>(h.fields.size());

  Put16(p + 0x00, h.recordSize);
  Put16(p + 0x02, static_cast<std::uint16_t>(headerSize));
  p[0x04] = static_cast<std::uint8_t>(h.fileType);
  p[0x05] = h.maxTableSize;
  Put32(p + 0x06, h.numRecords);
  Put16(p + 0x0A, h.nextBlock);
  Put16(p + 0x0C, h.fileBlocks);
  Put16(p + 0x0E, h.firstBlock);
  Put16(p + 0x10, h.lastBlock);
  Put16(p + 0x12, h.sequence12);
  p[0x14] = h.modifiedFlags1;
  p[0x15] = h.indexFieldNumber;
  Put32(p + 0x16, h.primaryIndexWorkspace);
  Put32(p + 0x1A, h.pointer1A);
  Put16(p + 0x1E, h.indexRoot);
  p[0x20] = h.numIndexLevels;
  Put16(p + 0x21, numFields);
  Put16(p + 0x23, h.primaryKeyFields);
  Put32(p + 0x25, h.encryption1);
  p[0x29] = h.sortOrder;
  p[0x2A] = h.modifiedFlags2;
  p[0x2C] = h.indexChangeCount;
  p[0x2D] = h.changeCount1;
  p[0x2E] = h.changeCount2;
  Put32(p + 0x30, h.tableNamePtrPtr);
  Put32(p + 0x34, h.fieldInfoPtr);
  p[0x38] = h.writeProtected;
  p[0x39] = h.fileVersionId;
  Put16(p + 0x3A, h.maxBlocks);
  p[0x3D] = h.auxPasswords;
  Put16(p + 0x3E, h.rightsMask);
  Put32(p + 0x40, h.cryptInfoStart);
  Put32(p + 0x44, h.cryptInfoEnd);
  Put32(p + 0x49, h.autoInc);
  Put16(p + 0x4D, h.firstFreeBlock);
  p[0x4F] = h.indexUpdateRequired;
  Put16(p + 0x51, static_cast<std::uint16_t>(h.fileVersionId == kVersion30 && dataFile ? 0 : real));
  p[0x55] = h.refIntegrity;
  p[0x56] = h.byte56;

  std::size_t pos = kFixedHeaderSize;
  if (dataHeader) {
    Put16(p + 0x58, h.versionWord);
    Put16(p + 0x5A, h.versionWord);
    Put32(p + 0x5C, h.encryption2);
    Put32(p + 0x60, h.updateTime);
    Put16(p + 0x64, static_cast<std::uint16_t>(numFields + 1));
    Put16(p + 0x68, h.word68);
    Put16(p + 0x6A, h.codePage);
    p[0x6C] = h.byte6C;
    p[0x6D] = h.byte6D;
    Put16(p + 0x70, h.changeCount4);
    pos = kDataHeaderEnd;
  }
  for (const FieldDesc& f : h.fields) {
    p[pos++] = static_cast<std::uint8_t>(f.type);
    p[pos++] = f.sizeByte;
  }
  Put32(p + pos, h.tableNamePtr);
  pos += 4;
  if (dataFile) pos += 4 * h.fields.size();
  std::memcpy(p + pos, h.tableName.data(), h.tableName.size());
  pos += TableNameAreaSize(h.fileVersionId);
  if (dataFile) {
    for (const FieldDesc& f : h.fields) {
      if (f.name.find('\0') != std::string::npos)
        throw std::invalid_argument("field name with NUL");
      std::memcpy(p + pos, f.name.data(), f.name.size());
      pos += f.name.size() + 1;
    }
  }
  if (dataHeader) {
    Put16(p + 0x66, static_cast<std::uint16_t>(pos - 0x58));
    for (std::size_t i = 0; i < h.fields.size(); ++i) {
      const std::uint16_t number =
          i < h.fieldNumbers.size() ? h.fieldNumbers[i] : static_cast<std::uint16_t>(i + 1);
      Put16(p + pos, number);
      pos += 2;
    }
    Put16(p + 0x6E, static_cast<std::uint16_t>(pos - 0x58));
    std::memcpy(p + pos, h.sortOrderId.data(), h.sortOrderId.size());
    pos += h.sortOrderId.size() + 1;
    if (!h.indexName.empty()) {
      std::memcpy(p + pos, h.indexName.data(), h.indexName.size());
      pos += h.indexName.size() + 1;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------

BlockHeader ParseBlockHeader(const std::uint8_t* bytes) {
  BlockHeader b;
  b.next = LoadLe16(bytes);
  b.prev = LoadLe16(bytes + 2);
  b.lastRecordOffset = static_cast<std::int16_t>(LoadLe16(bytes + 4));
  return b;
}

void SerializeBlockHeader(const BlockHeader& header, std::uint8_t* out) {
  Put16(out, header.next);
  Put16(out + 2, header.prev);
  Put16(out + 4, static_cast<std::uint16_t>(header.lastRecordOffset));
}

std::int16_t LastRecordOffsetFor(std::size_t records, std::size_t recordSize) {
  return static_cast<std::int16_t>((static_cast<long>(records) - 1) *
                                   static_cast<long>(recordSize));
}

std::optional<std::size_t> RecordsInBlock(std::int16_t lastRecordOffset, std::size_t recordSize,
                                          std::size_t capacity) {
  if (recordSize == 0) return std::nullopt;
  if (lastRecordOffset < 0) return 0;
  const auto offset = static_cast<std::size_t>(lastRecordOffset);
  if (offset % recordSize != 0) return std::nullopt;
  const std::size_t records = offset / recordSize + 1;
  if (records > capacity) return std::nullopt;
  return records;
}

// ---------------------------------------------------------------------------------------------

bool IsAllZero(const std::uint8_t* in, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (in[i] != 0) return false;
  }
  return true;
}

void EncodeShort(std::int16_t value, std::uint8_t* out) {
  const auto bits = static_cast<std::uint16_t>(static_cast<std::uint16_t>(value) ^ 0x8000u);
  out[0] = static_cast<std::uint8_t>(bits >> 8);
  out[1] = static_cast<std::uint8_t>(bits);
}

std::optional<std::int16_t> DecodeShort(const std::uint8_t* in) {
  if (in[0] == 0 && in[1] == 0) return std::nullopt;
  const auto bits = static_cast<std::uint16_t>(((in[0] << 8) | in[1]) ^ 0x8000u);
  return static_cast<std::int16_t>(bits);
}

void EncodeIndexNumber(std::uint32_t value, std::uint8_t* out) {
  const auto bits = static_cast<std::uint16_t>(std::min<std::uint32_t>(value, 0xFFFF));
  EncodeShort(static_cast<std::int16_t>(bits), out);
}

std::uint16_t DecodeIndexNumber(const std::uint8_t* in) {
  return static_cast<std::uint16_t>(((in[0] << 8) | in[1]) ^ 0x8000u);
}

void EncodeLong(std::int32_t value, std::uint8_t* out) {
  const std::uint32_t bits = static_cast<std::uint32_t>(value) ^ 0x80000000u;
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(bits >> (24 - 8 * i));
}

std::optional<std::int32_t> DecodeLong(const std::uint8_t* in) {
  if (IsAllZero(in, 4)) return std::nullopt;
  std::uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits = (bits << 8) | in[i];
  return static_cast<std::int32_t>(bits ^ 0x80000000u);
}

void EncodeDouble(double value, std::uint8_t* out) {
  if (value == 0.0) value = 0.0;  // -0.0 would encode below +0.0
  const auto bits = std::bit_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  if (value >= 0 || (bits >> 63) == 0) {
    out[0] ^= 0x80;
  } else {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(~out[i]);
  }
}

std::optional<double> DecodeDouble(const std::uint8_t* in) {
  if (IsAllZero(in, 8)) return std::nullopt;
  std::uint8_t b[8];
  if (in[0] & 0x80) {
    std::memcpy(b, in, 8);
    b[0] &= 0x7F;
  } else {
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(~in[i]);
  }
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | b[i];
  return std::bit_cast<double>(bits);
}

void EncodeLogical(bool value, std::uint8_t* out) {
  *out = value ? kLogicalTrue : kLogicalFalse;
}

std::optional<bool> DecodeLogical(std::uint8_t in, bool* invalid) {
  if (invalid) *invalid = false;
  if (in == kLogicalTrue) return true;
  if (in == kLogicalFalse) return false;
  if (in != 0 && invalid) *invalid = true;
  return std::nullopt;
}

bool EncodeAlpha(std::string_view text, std::size_t width, std::uint8_t* out) {
  if (text.size() > width) return false;
  std::memcpy(out, text.data(), text.size());
  std::memset(out + text.size(), 0, width - text.size());
  return true;
}

std::string_view DecodeAlpha(const std::uint8_t* in, std::size_t width) {
  const auto* end = static_cast<const std::uint8_t*>(std::memchr(in, 0, width));
  const std::size_t length = end ? static_cast<std::size_t>(end - in) : width;
  return std::string_view(reinterpret_cast<const char*>(in), length);
}

bool EncodeBcd(std::string_view decimal, std::uint8_t decimals, std::uint8_t* out) {
  if (decimals > 32) return false;
  bool negative = false;
  std::size_t i = 0;
  if (i < decimal.size() && (decimal[i] == '-' || decimal[i] == '+')) {
    negative = decimal[i] == '-';
    ++i;
  }
  std::string intDigits;
  std::string fracDigits;
  bool point = false;
  for (; i < decimal.size(); ++i) {
    const char c = decimal[i];
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      (point ? fracDigits : intDigits).push_back(c);
    } else {
      return false;
    }
  }
  if (intDigits.empty() && fracDigits.empty()) return false;
  // Extra fraction digits must be zeros: never round silently.
  while (fracDigits.size() > decimals) {
    if (fracDigits.back() != '0') return false;
    fracDigits.pop_back();
  }
  fracDigits.append(decimals - fracDigits.size(), '0');
  const std::size_t first = intDigits.find_first_not_of('0');
  intDigits = first == std::string::npos ? std::string() : intDigits.substr(first);
  std::string digits = intDigits + fracDigits;
  if (digits.size() > 32) return false;
  digits.insert(0, 32 - digits.size(), '0');
  if (digits.find_first_not_of('0') == std::string::npos) negative = false;
  out[0] = static_cast<std::uint8_t>((negative ? 0x00 : 0x80) | 0x40 | decimals);
  for (std::size_t n = 0; n < 16; ++n) {
    auto hi = static_cast<std::uint8_t>(digits[2 * n] - '0');
    auto lo = static_cast<std::uint8_t>(digits[2 * n + 1] - '0');
    if (negative) {
      hi ^= 0x0F;
      lo ^= 0x0F;
    }
    out[1 + n] = static_cast<std::uint8_t>((hi << 4) | lo);
  }
  return true;
}

std::optional<std::string> DecodeBcd(const std::uint8_t* in) {
  if ((in[0] & 0x40) == 0) return std::nullopt;
  const bool negative = (in[0] & 0x80) == 0;
  const int decimals = std::min(in[0] & 0x3F, 32);
  std::string digits;
  digits.reserve(32);
  for (int n = 0; n < 32; ++n) {
    std::uint8_t nibble = (n % 2 == 0) ? (in[1 + n / 2] >> 4) : (in[1 + n / 2] & 0x0F);
    if (negative) nibble ^= 0x0F;
    // Engine-written files carry stray nibbles beyond the field's precision; show them as 0
    // rather than emitting non-digits.
    if (nibble > 9) nibble = 0;
    digits.push_back(static_cast<char>('0' + nibble));
  }
  const auto split = static_cast<std::size_t>(32 - decimals);
  std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos || first >= split) first = split - (split > 0 ? 1 : 0);
  std::string result;
  const bool nonZero = digits.find_first_not_of('0') != std::string::npos;
  if (negative && nonZero) result.push_back('-');
  if (split == 0) {
    result.push_back('0');
  } else {
    result.append(digits, first, split - first);
  }
  if (decimals > 0) {
    result.push_back('.');
    result.append(digits, split, std::string::npos);
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Civil calendar conversion after the well-known days-from-civil algorithm.

namespace {
constexpr std::int64_t kOrdinalOf1970 = 719163;
}

std::int32_t DayNumberFromCivil(CivilDate date) {
  const std::int64_t y = date.year - (date.month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (date.month + 9) % 12;
  const std::int64_t doy = (153 * mp + 2) / 5 + date.day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t days1970 = era * 146097 + doe - 719468;
  return static_cast<std::int32_t>(days1970 + kOrdinalOf1970);
}

CivilDate CivilFromDayNumber(std::int32_t dayNumber) {
  const std::int64_t z = std::int64_t{dayNumber} - kOrdinalOf1970 + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  return CivilDate{static_cast<int>(y + (m <= 2 ? 1 : 0)), static_cast<int>(m),
                   static_cast<int>(d)};
}

}  // namespace paradox
