// Low-level building blocks of the Paradox table file format: headers of .DB/.PX/.Xnn/.Ynn files,
// data block layout, the encoding of field values inside records and index entries, and the
// ordering of encoded keys. Everything here works on raw bytes; text stays in the table's code
// page (see codepage.h for conversion to UTF-8).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace paradox {

namespace detail {
struct CollationWeights;
}

// Every malformed input is reported with the file, the byte offset where the problem was found
// and a description of the problem.
class FormatError : public std::runtime_error {
 public:
  FormatError(std::string file, std::uint64_t offset, std::string problem);

  const std::string& File() const { return file_; }
  std::uint64_t Offset() const { return offset_; }
  const std::string& Problem() const { return problem_; }

 private:
  std::string file_;
  std::uint64_t offset_;
  std::string problem_;
};

// ---------------------------------------------------------------------------------------------
// Field types

enum class FieldType : std::uint8_t {
  kAlpha = 0x01,
  kDate = 0x02,
  kShort = 0x03,
  kLong = 0x04,
  kMoney = 0x05,
  kNumber = 0x06,
  kLogical = 0x09,
  kMemo = 0x0C,
  kBlob = 0x0D,
  kFmtMemo = 0x0E,
  kOle = 0x0F,
  kGraphic = 0x10,
  kTime = 0x14,
  kTimestamp = 0x15,
  kAutoInc = 0x16,
  kBcd = 0x17,
  kBytes = 0x18,
};

bool IsKnownFieldType(std::uint8_t code);
// Memo, formatted memo, binary, OLE and graphic fields: leader bytes in the record plus a
// 10-byte reference into the .MB file.
bool IsBlobType(FieldType type);
// The one-letter code users know from table structure dialogs ("A", "S", "I", "L", ...).
char FieldTypeLetter(FieldType type);
const char* FieldTypeName(FieldType type);
// Lowest fileVersionID that may contain the type (3 = 3.0, 0x0B = 5.0).
std::uint8_t MinFileVersionFor(FieldType type);

inline constexpr std::size_t kBcdStorageSize = 17;
inline constexpr std::size_t kBlobTailSize = 10;
inline constexpr std::size_t kMaxFieldNameLength = 25;
inline constexpr std::size_t kMaxFields = 255;
inline constexpr std::size_t kMaxKeyFields = 16;

// One field as the header describes it. `sizeByte` is the byte stored in the header (for BCD the
// number of decimals); `name` holds the bytes of the header, i.e. text in the table's code page.
struct FieldDesc {
  std::string name;
  FieldType type = FieldType::kAlpha;
  std::uint8_t sizeByte = 0;

  // Bytes the field occupies in a record.
  std::size_t StorageSize() const;
  bool operator==(const FieldDesc&) const = default;
};

// Checks type code and size byte; returns an empty string when valid, else the problem.
std::string CheckFieldDesc(const FieldDesc& field);

// ---------------------------------------------------------------------------------------------
// File header

enum class FileType : std::uint8_t {
  kKeyedDb = 0,
  kPrimaryIndex = 1,
  kUnkeyedDb = 2,
  kSecondaryNonIncremental = 3,   // .Xnn
  kSecondaryIndexY = 4,           // .Ynn
  kSecondaryIncremental = 5,      // .Xnn
  kSecondaryNonIncrementalG = 6,  // .XGn
  kSecondaryIndexYG = 7,          // .YGn
  kSecondaryIncrementalG = 8,     // .XGn
};

inline constexpr std::uint8_t kVersion30 = 3;
inline constexpr std::uint8_t kVersion35 = 4;
inline constexpr std::uint8_t kVersion40 = 9;
inline constexpr std::uint8_t kVersion50 = 0x0B;
inline constexpr std::uint8_t kVersion70 = 0x0C;

inline constexpr std::uint16_t kDefaultHeaderSize = 0x0800;
inline constexpr std::size_t kFixedHeaderSize = 0x58;
inline constexpr std::size_t kDataHeaderEnd = 0x78;
inline constexpr std::uint32_t kEncryption1V4 = 0xFF00FF00u;

// Files whose records are table rows and whose header lists field names (.DB and .Xnn/.XGn).
bool HasFieldNames(FileType type);
// The 0x58..0x77 "data header" (code page, sort order id offset ...) exists only in .DB and
// .Xnn/.XGn files of version 4.0 and later.
bool HasDataHeader(FileType type, std::uint8_t fileVersionId);
// Length of the table-name area: 261 bytes in 7.0 files, 79 before.
std::size_t TableNameAreaSize(std::uint8_t fileVersionId);

// All values of a header; names follow the community description of the format. Unknown or
// RAM-pointer fields are kept so that a parsed header can be inspected and written back.
struct FileHeader {
  // Fixed part 0x00..0x57.
  std::uint16_t recordSize = 0;
  std::uint16_t headerSize = kDefaultHeaderSize;
  FileType fileType = FileType::kUnkeyedDb;
  std::uint8_t maxTableSize = 2;  // block size in KiB
  std::uint32_t numRecords = 0;
  std::uint16_t nextBlock = 0;  // "blocks in use"
  std::uint16_t fileBlocks = 0;
  std::uint16_t firstBlock = 0;
  std::uint16_t lastBlock = 0;
  std::uint16_t sequence12 = 0;  // per-family sequence number at 0x12
  std::uint8_t modifiedFlags1 = 0;
  std::uint8_t indexFieldNumber = 0;
  std::uint32_t primaryIndexWorkspace = 0;
  std::uint32_t pointer1A = 0;
  std::uint16_t indexRoot = 0;
  std::uint8_t numIndexLevels = 0;
  std::uint16_t numFields = 0;
  std::uint16_t primaryKeyFields = 0;
  std::uint32_t encryption1 = 0;
  std::uint8_t sortOrder = 0;
  std::uint8_t modifiedFlags2 = 0;
  std::uint8_t indexChangeCount = 0;  // 0x2C
  std::uint8_t changeCount1 = 0;      // 0x2D
  std::uint8_t changeCount2 = 0;      // 0x2E, mirrored in .VAL byte 0 and .Xnn 0x2E
  std::uint32_t tableNamePtrPtr = 0;
  std::uint32_t fieldInfoPtr = 0;
  std::uint8_t writeProtected = 0;
  std::uint8_t fileVersionId = kVersion70;
  std::uint16_t maxBlocks = 0;
  std::uint8_t auxPasswords = 0;
  std::uint16_t rightsMask = 0;  // 0x3E: 0x0F1F in unencrypted tables
  std::uint32_t cryptInfoStart = 0;
  std::uint32_t cryptInfoEnd = 0;
  std::uint32_t autoInc = 0;
  std::uint16_t firstFreeBlock = 0;
  std::uint8_t indexUpdateRequired = 0;
  std::uint16_t realHeaderSize = 0;
  std::uint8_t refIntegrity = 0;
  std::uint8_t byte56 = 0;  // 0x20 in 4.0+ tables

  // Data header 0x58..0x77 (see HasDataHeader).
  std::uint16_t versionWord = 0;
  std::uint32_t encryption2 = 0;
  std::uint32_t updateTime = 0;
  std::uint16_t hiFieldId = 0;
  std::uint16_t word68 = 0;
  std::uint16_t codePage = 0;
  std::uint8_t byte6C = 1;
  std::uint8_t byte6D = 1;
  std::uint16_t changeCount4 = 0;

  // Variable part.
  std::vector<FieldDesc> fields;
  std::uint32_t tableNamePtr = 0;
  std::string tableName;                    // code page bytes, without padding
  std::vector<std::uint16_t> fieldNumbers;  // 4.0+ .DB/.Xnn only
  std::string sortOrderId;                  // 4.0+ .DB/.Xnn only, e.g. "DBWINUS0"
  std::string indexName;                    // .Xnn only, may be empty
  std::vector<std::uint8_t> cryptInfo;      // encrypted 3.x tables only (rare)

  std::size_t BlockSize() const { return std::size_t{maxTableSize} * 1024u; }
  bool IsDataFile() const { return HasFieldNames(fileType); }
  bool IsEncrypted() const;
  // Password checksum: encryption2 for 4.0+ data files, encryption1 otherwise.
  std::uint32_t EncryptionKey() const;
  // Sum of the fields' storage sizes.
  std::size_t ComputedRecordSize() const;
};

// Parses and validates the header at the start of `file` (the whole file or at least its first
// headerSize bytes; `fileSize` is the real size of the file for plausibility checks). Throws
// FormatError naming `fileName` on any inconsistency. Never allocates more than the header
// bytes justify.
FileHeader ParseHeader(std::span<const std::uint8_t> file, std::uint64_t fileSize,
                       const std::string& fileName);

// Writes the header as `headerSize` bytes. Derived values are computed here, not taken from the
// struct: numFields, realHeaderSize, hiFieldId, the offsets at 0x66/0x6E. If `headerSize` is too
// small for the variable part it is raised to the next multiple of 0x800. Throws
// std::invalid_argument for headers that cannot be written (too many fields, long names).
std::vector<std::uint8_t> SerializeHeader(const FileHeader& header);

// Number of bytes the header occupies up to the end of its variable part (realHeaderSize).
std::size_t ComputeRealHeaderSize(const FileHeader& header);

// ---------------------------------------------------------------------------------------------
// Data blocks

inline constexpr std::size_t kBlockHeaderSize = 6;
inline constexpr std::uint32_t kMaxBlocks = 0xFFFF;

struct BlockHeader {
  std::uint16_t next = 0;             // 0 = last block of the chain
  std::uint16_t prev = 0;             // 0 = first block
  std::int16_t lastRecordOffset = 0;  // (records - 1) * recordSize; negative = empty
};

BlockHeader ParseBlockHeader(const std::uint8_t* bytes);
void SerializeBlockHeader(const BlockHeader& header, std::uint8_t* out);
// lastRecordOffset for a block holding `records` records.
std::int16_t LastRecordOffsetFor(std::size_t records, std::size_t recordSize);
// Records a block claims to hold; std::nullopt when the value is not a multiple of the record
// size or exceeds `capacity` (damaged block).
std::optional<std::size_t> RecordsInBlock(std::int16_t lastRecordOffset, std::size_t recordSize,
                                          std::size_t capacity);
inline std::size_t RecordsPerBlock(std::size_t blockSize, std::size_t recordSize) {
  return recordSize == 0 ? 0 : (blockSize - kBlockHeaderSize) / recordSize;
}
// File offset of block `blockNumber` (1-based).
inline std::uint64_t BlockOffset(const FileHeader& header, std::uint32_t blockNumber) {
  return header.headerSize + std::uint64_t{blockNumber - 1} * header.BlockSize();
}

// ---------------------------------------------------------------------------------------------
// Field values inside records: big-endian with the sign bit flipped; all zero bytes = NULL.

void EncodeShort(std::int16_t value, std::uint8_t* out);  // -32768 cannot be stored
std::optional<std::int16_t> DecodeShort(const std::uint8_t* in);
void EncodeLong(std::int32_t value, std::uint8_t* out);  // INT32_MIN cannot be stored
std::optional<std::int32_t> DecodeLong(const std::uint8_t* in);
// Block numbers and record counts in index entries: Short-encoded 16-bit unsigned values
// (values above 0xFFFF saturate).
void EncodeIndexNumber(std::uint32_t value, std::uint8_t* out);
std::uint16_t DecodeIndexNumber(const std::uint8_t* in);
// Number, Money and Timestamp.
void EncodeDouble(double value, std::uint8_t* out);
std::optional<double> DecodeDouble(const std::uint8_t* in);
inline constexpr std::uint8_t kLogicalFalse = 0x80;
inline constexpr std::uint8_t kLogicalTrue = 0x81;
void EncodeLogical(bool value, std::uint8_t* out);
// NULL for 0x00; throws nothing: bytes other than 0x80/0x81 give std::nullopt and set *invalid.
std::optional<bool> DecodeLogical(std::uint8_t in, bool* invalid = nullptr);
// Alpha: code-page bytes right-padded with zeros; a value is cut at its first zero byte.
// Returns false (and writes nothing) when `text` is longer than `width`.
bool EncodeAlpha(std::string_view text, std::size_t width, std::uint8_t* out);
std::string_view DecodeAlpha(const std::uint8_t* in, std::size_t width);
// BCD: decimal text ("-12.30", digits with an optional sign and point) <-> 17 bytes with
// `decimals` fraction digits. Encode returns false when the value does not fit.
bool EncodeBcd(std::string_view decimal, std::uint8_t decimals, std::uint8_t* out);
std::optional<std::string> DecodeBcd(const std::uint8_t* in);

bool IsAllZero(const std::uint8_t* in, std::size_t size);

// Little-endian header and block integers.
inline std::uint16_t LoadLe16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t LoadLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(LoadLe16(p)) |
         (static_cast<std::uint32_t>(LoadLe16(p + 2)) << 16);
}

// Dates: day 1 is 0001-01-01 of the proleptic Gregorian calendar.
struct CivilDate {
  int year = 1;
  int month = 1;
  int day = 1;
  bool operator==(const CivilDate&) const = default;
};
std::int32_t DayNumberFromCivil(CivilDate date);
CivilDate CivilFromDayNumber(std::int32_t dayNumber);
inline constexpr std::int64_t kMsPerDay = 86'400'000;

// ---------------------------------------------------------------------------------------------
// Key order

// How Alpha key fields are ordered. Binary orders ("ascii", "DBWINUS0") compare bytes;
// dictionary orders ("intl", "ANSIINTL", ...) compare case- and accent-insensitively first
// (see collation.cc for the weights used).
enum class Collation : std::uint8_t { kBinary, kDictionary };

struct SortOrderInfo {
  std::uint8_t id = 0;         // header byte 0x29
  const char* name = "";       // sortOrderID string
  std::uint16_t codePage = 0;  // code page it goes with
  Collation collation = Collation::kBinary;
};

// Sort orders known to this engine (from the header byte/sort-order id tables of the format).
std::span<const SortOrderInfo> KnownSortOrders();
// Looks up by id string first (case-insensitive), then by byte.
std::optional<SortOrderInfo> FindSortOrder(std::string_view sortOrderId,
                                           std::uint8_t sortOrderByte);
inline constexpr std::uint8_t kSortOrderDbWinUs0 = 0x4C;
inline constexpr const char* kSortOrderDbWinUs0Name = "DBWINUS0";
inline constexpr std::uint16_t kDefaultCodePage = 1252;

// Compares encoded keys field by field. Alpha fields follow the collation (in the given code
// page), all other types compare as unsigned bytes, which the encoding makes the value order.
class KeyCollator {
 public:
  KeyCollator() = default;
  KeyCollator(Collation collation, std::uint16_t codePage);
  // From the header of a .DB (sort order byte, sortOrderId, code page).
  static KeyCollator ForHeader(const FileHeader& header);

  Collation GetCollation() const { return collation_; }
  std::uint16_t CodePage() const { return codePage_; }

  // <0, 0, >0. `a` and `b` point at one encoded field each.
  int CompareField(const FieldDesc& field, const std::uint8_t* a, const std::uint8_t* b) const;
  // `a` and `b` point at the first of `fields.size()` consecutive encoded fields.
  int Compare(std::span<const FieldDesc> fields, const std::uint8_t* a,
              const std::uint8_t* b) const;

 private:
  Collation collation_ = Collation::kBinary;
  std::uint16_t codePage_ = kDefaultCodePage;
  const detail::CollationWeights* weights_ = nullptr;  // dictionary collation only
};

}  // namespace paradox
