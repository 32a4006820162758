#include "platform/paradox/secondary_index.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "platform/paradox/codepage.h"
#include "platform/paradox/files.h"

namespace paradox {
namespace {

// Header offsets this engine sets in index files although FileHeader has no member for them.
constexpr std::size_t kOffsetPrimaryRevision = 0x2F;  // X: the .PX's 0x2C it was built against
constexpr std::size_t kOffsetHiFieldId = 0x64;
// X files hold 0xFF where a .PX keeps its change counter.
constexpr std::uint8_t kXIndexChangeMark = 0xFF;
// Y files made by the engine carry this small constant at 0x49.
constexpr std::uint32_t kYAutoIncMark = 2;
// Y blocks are 2 KiB whatever the table's block size, larger only when a block would hold fewer
// than three entries.
constexpr std::uint8_t kYBlockSizeKiB = 2;
constexpr std::size_t kMinEntriesPerIndexBlock = 3;
constexpr std::uint16_t kRightsMaskUnencrypted = 0x0F1F;
constexpr std::uint8_t kByte56DataFile = 0x20;
constexpr std::size_t kMaxProblemsPerIndex = 10;

void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Block numbers and counts inside records are Short-encoded but meant as unsigned 16-bit values.
void EncodeUnsigned16(std::uint32_t value, std::uint8_t* out) {
  const auto v = static_cast<std::uint16_t>(std::min<std::uint32_t>(value, 0xFFFF) ^ 0x8000u);
  out[0] = static_cast<std::uint8_t>(v >> 8);
  out[1] = static_cast<std::uint8_t>(v);
}
std::uint16_t DecodeUnsigned16(const std::uint8_t* in) {
  return static_cast<std::uint16_t>(((in[0] << 8) | in[1]) ^ 0x8000);
}

char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}
bool IsHexDigit(char c) {
  c = AsciiUpper(c);
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}
bool IsAlnum(char c) {
  c = AsciiUpper(c);
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
}

std::string_view Extension(std::string_view fileName) {
  const std::size_t dot = fileName.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : fileName.substr(dot + 1);
}
std::string_view Stem(std::string_view fileName) {
  const std::size_t dot = fileName.rfind('.');
  return dot == std::string_view::npos ? fileName : fileName.substr(0, dot);
}

enum class IndexFileKind { kNone, kX, kY, kXG, kYG };

IndexFileKind KindOfExtension(std::string_view ext) {
  if (ext.size() != 3) return IndexFileKind::kNone;
  const char first = AsciiUpper(ext[0]);
  if (first != 'X' && first != 'Y') return IndexFileKind::kNone;
  if (AsciiUpper(ext[1]) == 'G' && IsAlnum(ext[2])) {
    return first == 'X' ? IndexFileKind::kXG : IndexFileKind::kYG;
  }
  if (IsHexDigit(ext[1]) && IsHexDigit(ext[2])) {
    return first == 'X' ? IndexFileKind::kX : IndexFileKind::kY;
  }
  return IndexFileKind::kNone;
}

bool IsXFileType(FileType t) {
  return t == FileType::kSecondaryNonIncremental || t == FileType::kSecondaryIncremental ||
         t == FileType::kSecondaryNonIncrementalG || t == FileType::kSecondaryIncrementalG;
}
bool IsNamedXFileType(FileType t) {
  return t == FileType::kSecondaryNonIncrementalG || t == FileType::kSecondaryIncrementalG;
}
bool IsMaintainedXFileType(FileType t) {
  return t == FileType::kSecondaryIncremental || t == FileType::kSecondaryIncrementalG;
}

// The Y file that belongs to an X file: same name with the extension's X turned into Y.
std::string YNameFor(const std::string& xName) {
  std::string y = xName;
  const std::size_t dot = y.rfind('.');
  if (dot != std::string::npos && dot + 1 < y.size()) y[dot + 1] = y[dot + 1] == 'x' ? 'y' : 'Y';
  return y;
}

const FileImage* FindImage(std::span<const FileImage> files, std::string_view name) {
  for (const FileImage& f : files) {
    if (f.name == name) return &f;
  }
  for (const FileImage& f : files) {
    if (EqualsNoCase(f.name, name)) return &f;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Parsed files

FileHeader ParseImageHeader(const FileImage& image) {
  return ParseHeader(image.bytes, image.bytes.size(), image.name);
}

struct ChainBlock {
  std::uint16_t number = 0;
  std::vector<std::uint8_t> bytes;  // the whole block, missing tail bytes read as zeros
  std::size_t records = 0;
};

// Blocks of a table-like file (.DB or X) in chain order; bounded by the header's block count.
std::vector<ChainBlock> ReadChain(const FileHeader& h, const FileImage& image) {
  std::vector<ChainBlock> chain;
  if (h.numRecords == 0 && h.firstBlock == 0) return chain;
  const std::size_t blockSize = h.BlockSize();
  const std::size_t capacity = RecordsPerBlock(blockSize, h.recordSize);
  const std::uint64_t available =
      image.bytes.size() > h.headerSize ? image.bytes.size() - h.headerSize : 0;
  const std::uint64_t blocksInFile = (available + blockSize - 1) / blockSize;
  const std::uint32_t limit = std::max<std::uint32_t>(h.fileBlocks, h.lastBlock);
  std::set<std::uint16_t> seen;
  std::uint16_t number = h.firstBlock;
  std::size_t total = 0;
  while (number != 0) {
    if (number > limit || number > blocksInFile) {
      throw FormatError(image.name, BlockOffset(h, number),
                        "block chain reaches block " + std::to_string(number) + " of " +
                            std::to_string(std::min<std::uint64_t>(limit, blocksInFile)));
    }
    if (!seen.insert(number).second) {
      throw FormatError(image.name, BlockOffset(h, number),
                        "block chain loops back to block " + std::to_string(number));
    }
    ChainBlock block;
    block.number = number;
    block.bytes.assign(blockSize, 0);
    const std::uint64_t offset = BlockOffset(h, number);
    const std::size_t present =
        static_cast<std::size_t>(std::min<std::uint64_t>(blockSize, image.bytes.size() - offset));
    std::copy_n(image.bytes.begin() + static_cast<std::ptrdiff_t>(offset), present,
                block.bytes.begin());
    const BlockHeader bh = ParseBlockHeader(block.bytes.data());
    const std::optional<std::size_t> records =
        RecordsInBlock(bh.lastRecordOffset, h.recordSize, capacity);
    if (!records) {
      throw FormatError(image.name, offset + 4,
                        "block " + std::to_string(number) + " claims last record offset " +
                            std::to_string(bh.lastRecordOffset));
    }
    block.records = *records;
    total += block.records;
    number = bh.next;
    chain.push_back(std::move(block));
  }
  if (total != h.numRecords) {
    throw FormatError(image.name, 0x06,
                      "header counts " + std::to_string(h.numRecords) + " records, blocks hold " +
                          std::to_string(total));
  }
  return chain;
}

struct TableRow {
  const std::uint8_t* data = nullptr;
  std::uint16_t block = 0;
};

struct Table {
  FileHeader header;
  std::vector<ChainBlock> chain;
  std::vector<TableRow> rows;
};

Table ReadTable(const FileImage& db) {
  Table t;
  t.header = ParseImageHeader(db);
  if (t.header.fileType != FileType::kKeyedDb && t.header.fileType != FileType::kUnkeyedDb) {
    throw FormatError(db.name, 0x04, "not a table (.DB) file");
  }
  if (t.header.IsEncrypted()) return t;  // rows are scrambled; callers refuse such tables
  t.chain = ReadChain(t.header, db);
  for (const ChainBlock& b : t.chain) {
    for (std::size_t i = 0; i < b.records; ++i) {
      t.rows.push_back({b.bytes.data() + kBlockHeaderSize + i * t.header.recordSize, b.number});
    }
  }
  return t;
}

// Definitions name fields and indexes in UTF-8; headers hold them in the table's code page.
std::string NameUtf8(const FileHeader& h, std::string_view name) {
  return ToUtf8(name, h.codePage);
}

std::optional<std::size_t> FindField(const FileHeader& h, std::string_view utf8Name) {
  for (std::size_t i = 0; i < h.fields.size(); ++i) {
    if (EqualsNoCase(NameUtf8(h, h.fields[i].name), utf8Name)) return i;
  }
  return std::nullopt;
}

std::vector<std::size_t> FieldOffsets(const FileHeader& h) {
  std::vector<std::size_t> offsets;
  std::size_t pos = 0;
  for (const FieldDesc& f : h.fields) {
    offsets.push_back(pos);
    pos += f.StorageSize();
  }
  return offsets;
}

// ---------------------------------------------------------------------------------------------
// The record layout of one index

struct Layout {
  std::vector<std::size_t> indexFields;  // field indexes in the table, key order
  std::vector<bool> descendingField;     // per key field of the X file (index + primary key)
  std::vector<FieldDesc> xFields;        // index fields, primary key fields, hint
  std::size_t indexKeySize = 0;
  std::size_t primaryKeySize = 0;
  std::size_t keySize = 0;
  std::size_t recordSize = 0;
  bool caseInsensitive = false;

  std::span<const FieldDesc> KeyFields() const {
    return std::span<const FieldDesc>(xFields).first(xFields.size() - 1);
  }
  std::span<const FieldDesc> IndexFields() const {
    return std::span<const FieldDesc>(xFields).first(indexFields.size());
  }
};

Layout MakeLayout(const FileHeader& db, std::vector<std::size_t> indexFields,
                  const std::vector<bool>& descendingIndexField, bool caseInsensitive) {
  Layout l;
  l.indexFields = std::move(indexFields);
  l.caseInsensitive = caseInsensitive;
  for (std::size_t i = 0; i < l.indexFields.size(); ++i) {
    l.xFields.push_back(db.fields[l.indexFields[i]]);
    l.indexKeySize += db.fields[l.indexFields[i]].StorageSize();
    l.descendingField.push_back(i < descendingIndexField.size() && descendingIndexField[i]);
  }
  for (std::size_t i = 0; i < db.primaryKeyFields; ++i) {
    l.xFields.push_back(db.fields[i]);
    l.primaryKeySize += db.fields[i].StorageSize();
    l.descendingField.push_back(false);
  }
  l.xFields.push_back(FieldDesc{kHintFieldName, FieldType::kShort, 2});
  l.keySize = l.indexKeySize + l.primaryKeySize;
  l.recordSize = l.keySize + 2;
  return l;
}

// Case-insensitive indexes store their Alpha values upper-cased. Only ASCII letters are
// folded: the upper-case form the engine gives other characters depends on its language
// driver, which is why writing such values is refused.
void FoldAlpha(const Layout& l, std::uint8_t* key) {
  if (!l.caseInsensitive) return;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < l.indexFields.size(); ++i) {
    const FieldDesc& f = l.xFields[i];
    if (f.type == FieldType::kAlpha) {
      for (std::size_t j = 0; j < f.StorageSize(); ++j) {
        std::uint8_t& c = key[pos + j];
        if (c >= 'a' && c <= 'z') c = static_cast<std::uint8_t>(c - 'a' + 'A');
      }
    }
    pos += f.StorageSize();
  }
}

bool HasNonAsciiAlpha(const Layout& l, const std::uint8_t* key) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < l.indexFields.size(); ++i) {
    const FieldDesc& f = l.xFields[i];
    if (f.type == FieldType::kAlpha) {
      for (std::size_t j = 0; j < f.StorageSize(); ++j) {
        if (key[pos + j] >= 0x80) return true;
      }
    }
    pos += f.StorageSize();
  }
  return false;
}

// The X record of one table row: index fields, primary key, hint.
std::vector<std::uint8_t> MakeEntry(const Layout& l, const std::vector<std::size_t>& dbOffsets,
                                    const FileHeader& db, const TableRow& row) {
  std::vector<std::uint8_t> rec(l.recordSize, 0);
  std::size_t pos = 0;
  for (std::size_t field : l.indexFields) {
    const std::size_t size = db.fields[field].StorageSize();
    std::copy_n(row.data + dbOffsets[field], size, rec.begin() + static_cast<std::ptrdiff_t>(pos));
    pos += size;
  }
  std::copy_n(row.data, l.primaryKeySize, rec.begin() + static_cast<std::ptrdiff_t>(pos));
  FoldAlpha(l, rec.data());
  EncodeUnsigned16(row.block, rec.data() + l.keySize);
  return rec;
}

// Orders X keys field by field in the table's collation, descending fields reversed.
class EntryOrder {
 public:
  EntryOrder(const FileHeader& db, const Layout& layout)
      : collator_(KeyCollator::ForHeader(db)), layout_(layout) {}

  int Compare(const std::uint8_t* a, const std::uint8_t* b, std::size_t fieldCount) const {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < fieldCount; ++i) {
      const FieldDesc& f = layout_.xFields[i];
      int c = collator_.CompareField(f, a + pos, b + pos);
      if (layout_.descendingField[i]) c = -c;
      if (c != 0) return c;
      pos += f.StorageSize();
    }
    return 0;
  }
  int CompareKeys(const std::uint8_t* a, const std::uint8_t* b) const {
    return Compare(a, b, layout_.xFields.size() - 1);
  }
  int CompareIndexValues(const std::uint8_t* a, const std::uint8_t* b) const {
    return Compare(a, b, layout_.indexFields.size());
  }

 private:
  KeyCollator collator_;
  const Layout& layout_;
};

std::string RenderValue(const FieldDesc& f, const std::uint8_t* p, std::uint16_t codePage) {
  if (IsAllZero(p, f.StorageSize())) return "(blank)";
  switch (f.type) {
    case FieldType::kAlpha:
      return "\"" + ToUtf8(DecodeAlpha(p, f.StorageSize()), codePage) + "\"";
    case FieldType::kShort:
      return std::to_string(*DecodeShort(p));
    case FieldType::kLong:
    case FieldType::kAutoInc:
      return std::to_string(*DecodeLong(p));
    case FieldType::kNumber:
    case FieldType::kMoney: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.15g", *DecodeDouble(p));
      return buf;
    }
    case FieldType::kLogical:
      return p[0] == kLogicalTrue ? "True" : "False";
    case FieldType::kDate: {
      const CivilDate d = CivilFromDayNumber(*DecodeLong(p));
      char buf[32];
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
      return buf;
    }
    default: {
      std::string hex;
      char buf[4];
      for (std::size_t i = 0; i < f.StorageSize(); ++i) {
        std::snprintf(buf, sizeof buf, "%02X", p[i]);
        hex += buf;
      }
      return hex;
    }
  }
}

// "FIELD = value, FIELD = value" for the fields [first, end) of an X record.
std::string RenderFields(const Layout& l, const std::uint8_t* rec, std::size_t first,
                         std::size_t end, std::uint16_t codePage) {
  std::string out;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < end; ++i) {
    const FieldDesc& f = l.xFields[i];
    if (i >= first) {
      if (!out.empty()) out += ", ";
      out += ToUtf8(f.name, codePage) + " = " + RenderValue(f, rec + pos, codePage);
    }
    pos += f.StorageSize();
  }
  return out;
}
std::string RenderIndexValue(const Layout& l, const std::uint8_t* rec, std::uint16_t codePage) {
  return RenderFields(l, rec, 0, l.indexFields.size(), codePage);
}
std::string RenderPrimaryKey(const Layout& l, const std::uint8_t* rec, std::uint16_t codePage) {
  return RenderFields(l, rec, l.indexFields.size(), l.xFields.size() - 1, codePage);
}

// ---------------------------------------------------------------------------------------------
// Index trees (Y files)

struct TreeEntry {
  std::vector<std::uint8_t> key;
  std::uint32_t block = 0;
  std::uint32_t count = 0;
  bool operator==(const TreeEntry&) const = default;
};

struct Tree {
  std::vector<std::vector<TreeEntry>> blocks;  // block n is blocks[n - 1]
  std::uint16_t root = 1;
  std::uint8_t levels = 0;
  std::uint32_t totalEntries = 0;
};

// Leaves are one entry per data block. Blocks are filled completely; the root goes to block 1
// and each lower level follows the one above it, all chained in that order.
Tree BuildTree(const std::vector<TreeEntry>& leaves, std::size_t perBlock) {
  Tree tree;
  if (leaves.empty()) return tree;
  std::vector<std::size_t> blocksPerLevel;  // leaves first
  std::size_t n = leaves.size();
  while (true) {
    const std::size_t blocks = (n + perBlock - 1) / perBlock;
    blocksPerLevel.push_back(blocks);
    if (blocks == 1) break;
    n = blocks;
  }
  const std::size_t levels = blocksPerLevel.size();
  if (levels > 0xFF) throw std::length_error("index tree too deep");
  std::vector<std::size_t> firstBlockOfLevel(levels);
  std::size_t next = 1;
  for (std::size_t level = levels; level-- > 0;) {
    firstBlockOfLevel[level] = next;
    next += blocksPerLevel[level];
  }
  if (next - 1 > kMaxBlocks) throw std::length_error("index needs more than 65535 blocks");
  tree.blocks.resize(next - 1);
  std::vector<TreeEntry> entries = leaves;
  for (std::size_t level = 0; level < levels; ++level) {
    std::vector<TreeEntry> parents;
    for (std::size_t i = 0; i < entries.size(); i += perBlock) {
      const std::size_t blockNumber = firstBlockOfLevel[level] + i / perBlock;
      const std::size_t end = std::min(entries.size(), i + perBlock);
      std::vector<TreeEntry>& block = tree.blocks[blockNumber - 1];
      block.assign(entries.begin() + static_cast<std::ptrdiff_t>(i),
                   entries.begin() + static_cast<std::ptrdiff_t>(end));
      TreeEntry parent{block.front().key, static_cast<std::uint32_t>(blockNumber), 0};
      for (const TreeEntry& e : block) parent.count += e.count;
      parents.push_back(std::move(parent));
    }
    tree.totalEntries += static_cast<std::uint32_t>(entries.size());
    entries = std::move(parents);
  }
  tree.levels = static_cast<std::uint8_t>(levels);
  return tree;
}

std::uint8_t IndexBlockSizeFor(std::size_t entrySize) {
  for (std::uint8_t kib = kYBlockSizeKiB; kib <= 32; kib = static_cast<std::uint8_t>(kib * 2)) {
    if (RecordsPerBlock(std::size_t{kib} * 1024, entrySize) >= kMinEntriesPerIndexBlock) return kib;
  }
  return 0;
}

// Leaf entries for the data blocks of an X file.
std::vector<TreeEntry> LeavesOf(const std::vector<ChainBlock>& chain, std::size_t keySize) {
  std::vector<TreeEntry> leaves;
  for (const ChainBlock& b : chain) {
    if (b.records == 0) continue;
    const std::uint8_t* first = b.bytes.data() + kBlockHeaderSize;
    leaves.push_back({std::vector<std::uint8_t>(first, first + keySize), b.number,
                      static_cast<std::uint32_t>(b.records)});
  }
  return leaves;
}

// ---------------------------------------------------------------------------------------------
// Reading definitions

struct XFileInfo {
  SecondaryIndexDef def;
  FileHeader header;
  std::optional<Layout> layout;  // maintained indexes whose fields map onto the table
};

XFileInfo DescribeXFile(const FileHeader& db, const FileImage& x) {
  XFileInfo info;
  const FileHeader h = ParseImageHeader(x);
  if (!IsXFileType(h.fileType)) {
    throw FormatError(x.name, 0x04, "not a secondary index data file");
  }
  SecondaryIndexDef& def = info.def;
  def.xFileName = x.name;
  def.yFileName = YNameFor(x.name);
  def.maintained = IsMaintainedXFileType(h.fileType);
  def.optionByte = h.refIntegrity;
  def.changeCount = h.changeCount1;
  const bool named = IsNamedXFileType(h.fileType);
  const std::size_t trailing = def.maintained ? db.primaryKeyFields + 1u : 3u;
  if (h.fields.size() <= trailing) {
    throw FormatError(x.name, 0x21,
                      std::to_string(h.fields.size()) + " fields leave no index field");
  }
  const std::size_t indexFieldCount = h.fields.size() - trailing;

  std::vector<std::size_t> tableFields;
  std::vector<bool> descendingFields;
  for (std::size_t i = 0; i < indexFieldCount; ++i) {
    std::optional<std::size_t> field;
    bool descending = false;
    if (i < h.fieldNumbers.size()) {
      const std::uint16_t number = h.fieldNumbers[i];
      descending = (number & kDescendingFieldBit) != 0;
      const std::size_t n = number & ~kDescendingFieldBit;
      if (n >= 1 && n <= db.fields.size()) field = n - 1;
    } else if (i == 0 && h.indexFieldNumber >= 1 && h.indexFieldNumber <= db.fields.size()) {
      field = h.indexFieldNumber - 1u;
    } else {
      field = FindField(db, NameUtf8(db, h.fields[i].name));
    }
    if (!field) {
      throw FormatError(
          x.name, 0x66,
          "index field " + std::to_string(i + 1) + " does not name a field of the table");
    }
    const FieldDesc& tf = db.fields[*field];
    if (tf.type != h.fields[i].type || tf.sizeByte != h.fields[i].sizeByte) {
      def.rebuildProblem =
          "its field " + NameUtf8(db, tf.name) + " no longer has the type it was indexed with";
    }
    tableFields.push_back(*field);
    descendingFields.push_back(descending);
    def.fields.push_back(NameUtf8(db, tf.name));
  }
  def.descending =
      (def.optionByte & kIndexOptionDescending) != 0 ||
      std::find(descendingFields.begin(), descendingFields.end(), true) != descendingFields.end();
  def.caseInsensitive = named && (def.optionByte & kIndexOptionCaseInsensitive) != 0;
  def.name = named ? NameUtf8(db, h.indexName) : def.fields.front();
  if (def.name.empty()) def.name = std::string(Extension(x.name));

  if (!def.maintained) {
    def.rebuildProblem = "it is not maintained";
  } else {
    bool layoutMatches = h.primaryKeyFields == indexFieldCount + db.primaryKeyFields;
    for (std::size_t i = 0; layoutMatches && i < db.primaryKeyFields; ++i) {
      const FieldDesc& xf = h.fields[indexFieldCount + i];
      layoutMatches = xf.type == db.fields[i].type && xf.sizeByte == db.fields[i].sizeByte;
    }
    const FieldDesc& hint = h.fields.back();
    layoutMatches = layoutMatches && hint.type == FieldType::kShort;
    if (!layoutMatches) {
      if (def.rebuildProblem.empty()) def.rebuildProblem = "its file layout is not recognised";
    } else if (def.rebuildProblem.empty()) {
      info.layout = MakeLayout(db, tableFields, descendingFields, def.caseInsensitive);
    }
    if (def.descending && def.rebuildProblem.empty()) {
      def.rebuildProblem = "descending indexes are not supported";
    }
  }
  info.header = h;
  return info;
}

std::vector<XFileInfo> DescribeXFiles(const FileImage& db, const FileHeader& dbHeader,
                                      std::span<const FileImage> files) {
  std::vector<const FileImage*> xFiles;
  for (const FileImage& f : files) {
    const IndexFileKind kind = KindOfExtension(Extension(f.name));
    if ((kind == IndexFileKind::kX || kind == IndexFileKind::kXG) &&
        EqualsNoCase(Stem(f.name), Stem(db.name))) {
      xFiles.push_back(&f);
    }
  }
  std::sort(xFiles.begin(), xFiles.end(), [](const FileImage* a, const FileImage* b) {
    return AsciiUpper(a->name) < AsciiUpper(b->name);
  });
  std::vector<XFileInfo> out;
  for (const FileImage* x : xFiles) {
    XFileInfo info;
    try {
      info = DescribeXFile(dbHeader, *x);
    } catch (const FormatError& e) {
      // The table stays readable; only writing it needs the definition, and is refused.
      info.def.name = x->name;
      info.def.xFileName = x->name;
      info.def.yFileName = YNameFor(x->name);
      info.def.rebuildProblem = std::string("its file cannot be read (") + e.what() + ")";
    }
    if (const FileImage* y = FindImage(files, info.def.yFileName)) info.def.yFileName = y->name;
    out.push_back(std::move(info));
  }
  return out;
}

struct FamilyImages {
  FileImage db;
  std::optional<FileImage> px;
  std::vector<FileImage> indexFiles;
};

FamilyImages LoadFamily(const std::filesystem::path& directory, std::string_view baseName) {
  FamilyImages family;
  const std::filesystem::path table = directory / (std::string(baseName) + ".db");
  const std::optional<std::filesystem::path> dbPath = FindSibling(table, ".db");
  if (!dbPath) throw FormatError(table.string(), 0, "table file not found");
  family.db = FileImage{dbPath->filename().string(), ReadWholeFile(*dbPath)};
  if (const std::optional<std::filesystem::path> px = FindSibling(*dbPath, ".px")) {
    family.px = FileImage{px->filename().string(), ReadWholeFile(*px)};
  }
  for (const std::string& name : ListSecondaryIndexFiles(directory, baseName)) {
    family.indexFiles.push_back(FileImage{name, ReadWholeFile(directory / name)});
  }
  return family;
}

// ---------------------------------------------------------------------------------------------
// Building

// ".XG0"-style extension in the letter case of the table's own extension.
std::string IndexExtension(const std::string& dbName, std::string ext) {
  const std::string_view dbExt = Extension(dbName);
  const bool lower =
      std::any_of(dbExt.begin(), dbExt.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  if (lower) {
    for (char& c : ext) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return ext;
}

std::string HexByte(std::size_t n) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(n & 0xFF));
  return buf;
}

[[noreturn]] void Refuse(SecondaryIndexError::Reason reason, const std::string& table,
                         const std::string& index, const std::string& what) {
  throw SecondaryIndexError(reason, index,
                            "Secondary index \"" + index + "\" of " + table + ": " + what);
}

std::uint8_t NextChangeCount(const SecondaryIndexDef& def) {
  if (def.xFileName.empty()) return 2;
  const auto next = static_cast<std::uint8_t>(def.changeCount + 1);
  return next < 2 ? 2 : next;
}

struct PlannedIndex {
  const SecondaryIndexDef* def = nullptr;
  std::string storedName;  // in the table's code page
  Layout layout;
  std::string xName;
  std::string yName;
};

std::vector<PlannedIndex> PlanIndexes(const FileImage& db, const FileHeader& dbh,
                                      const std::vector<SecondaryIndexDef>& defs) {
  std::vector<PlannedIndex> plans;
  std::set<std::string> names;
  std::set<std::string> singleFiles;
  const std::string& table = db.name;
  for (const SecondaryIndexDef& def : defs) {
    using R = SecondaryIndexError::Reason;
    if (def.name.empty()) Refuse(R::kInvalidDefinition, table, def.name, "the index has no name");
    const std::optional<std::string> storedName = FromUtf8(def.name, dbh.codePage);
    if (!storedName) {
      Refuse(R::kInvalidDefinition, table, def.name,
             "the name cannot be stored in code page " + std::to_string(dbh.codePage));
    }
    if (storedName->size() > kMaxFieldNameLength) {
      Refuse(R::kInvalidDefinition, table, def.name, "the name is longer than 25 characters");
    }
    if (!names.insert(AsciiUpper(def.name)).second) {
      Refuse(R::kInvalidDefinition, table, def.name, "two indexes have this name");
    }
    if (!def.rebuildProblem.empty()) {
      Refuse(R::kUnsupported, table, def.name, "cannot be rebuilt exactly: " + def.rebuildProblem);
    }
    if (!def.maintained) {
      Refuse(R::kUnsupported, table, def.name, "non-maintained indexes cannot be written");
    }
    if (def.descending) {
      Refuse(R::kUnsupported, table, def.name, "descending indexes cannot be written");
    }
    if (dbh.primaryKeyFields == 0) {
      Refuse(R::kUnsupported, table, def.name,
             "a maintained index needs a table with a primary key");
    }
    if (!HasDataHeader(dbh.fileType, dbh.fileVersionId)) {
      Refuse(R::kUnsupported, table, def.name, "tables older than version 4.0 are not supported");
    }
    if (dbh.IsEncrypted()) {
      Refuse(R::kUnsupported, table, def.name, "indexes of encrypted tables cannot be written");
    }
    if (def.fields.empty() || def.fields.size() > kMaxKeyFields) {
      Refuse(R::kInvalidDefinition, table, def.name, "an index has 1 to 16 fields");
    }
    std::vector<std::size_t> fields;
    for (const std::string& name : def.fields) {
      const std::optional<std::size_t> field = FindField(dbh, name);
      if (!field) Refuse(R::kInvalidDefinition, table, def.name, "no field " + name);
      if (std::find(fields.begin(), fields.end(), *field) != fields.end()) {
        Refuse(R::kInvalidDefinition, table, def.name, "field " + name + " is listed twice");
      }
      if (IsBlobType(dbh.fields[*field].type) || dbh.fields[*field].type == FieldType::kBytes) {
        Refuse(R::kInvalidDefinition, table, def.name,
               "field " + name + " is of a type that cannot be indexed");
      }
      fields.push_back(*field);
    }
    if (!def.IsSingleFieldFile()) {
      // The engine keeps index names apart from field names except for the one kind of index
      // that is named after its field.
      if (FindField(dbh, def.name)) {
        Refuse(R::kInvalidDefinition, table, def.name, "a named index cannot carry a field's name");
      }
    }
    PlannedIndex plan;
    plan.def = &def;
    plan.storedName = *storedName;
    plan.layout = MakeLayout(dbh, fields, {}, def.caseInsensitive);
    if (plan.layout.recordSize > dbh.BlockSize() - kBlockHeaderSize) {
      Refuse(R::kUnsupported, table, def.name, "its entries do not fit a block of the table");
    }
    if (IndexBlockSizeFor(plan.layout.keySize + 6) == 0) {
      Refuse(R::kUnsupported, table, def.name, "its key is too long");
    }
    if (def.IsSingleFieldFile()) {
      const std::string ext = IndexExtension(db.name, "X" + HexByte(fields.front() + 1));
      if (!singleFiles.insert(AsciiUpper(ext)).second) {
        Refuse(R::kInvalidDefinition, table, def.name,
               "another index is already stored as the single-field index of this field");
      }
      plan.xName = std::string(Stem(db.name)) + "." + ext;
      if (!def.xFileName.empty() && EqualsNoCase(def.xFileName, plan.xName)) {
        plan.xName = def.xFileName;
      }
    }
    plans.push_back(std::move(plan));
  }
  // Named indexes keep the file they were read from; new ones take the lowest free number.
  std::set<std::string> used;
  for (PlannedIndex& p : plans) {
    if (!p.def->IsSingleFieldFile() && !p.def->xFileName.empty() &&
        KindOfExtension(Extension(p.def->xFileName)) == IndexFileKind::kXG &&
        EqualsNoCase(Stem(p.def->xFileName), Stem(db.name)) &&
        used.insert(AsciiUpper(Extension(p.def->xFileName))).second) {
      p.xName = p.def->xFileName;
    }
  }
  const std::string digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (PlannedIndex& p : plans) {
    if (!p.xName.empty()) continue;
    std::string ext;
    for (char d : digits) {
      if (!used.count(std::string("XG") + d)) {
        ext = std::string("XG") + d;
        break;
      }
    }
    if (ext.empty()) {
      Refuse(SecondaryIndexError::Reason::kUnsupported, table, p.def->name,
             "the table has too many named indexes");
    }
    used.insert(ext);
    p.xName = std::string(Stem(db.name)) + "." + IndexExtension(db.name, ext);
  }
  for (PlannedIndex& p : plans) {
    p.yName = YNameFor(p.xName);
    if (!p.def->yFileName.empty() && EqualsNoCase(p.def->yFileName, p.yName)) {
      p.yName = p.def->yFileName;
    }
  }
  return plans;
}

std::string HeaderTableName(const std::string& dbName, const std::string& fileName) {
  return std::string(Stem(dbName)) + "." + AsciiUpper(Extension(fileName));
}

struct Counters {
  std::uint16_t sequence = 0;
  std::uint8_t xChange = 0;
  std::uint8_t primaryRevision = 0;
};

FileImage BuildXImage(const std::string& dbName, const FileHeader& dbh, const PlannedIndex& plan,
                      const std::vector<std::vector<std::uint8_t>>& entries,
                      const Counters& counters) {
  const Layout& l = plan.layout;
  const SecondaryIndexDef& def = *plan.def;
  const std::size_t blockSize = dbh.BlockSize();
  const std::size_t perBlock = RecordsPerBlock(blockSize, l.recordSize);
  const std::size_t blocks = (entries.size() + perBlock - 1) / perBlock;
  if (blocks > kMaxBlocks) {
    Refuse(SecondaryIndexError::Reason::kUnsupported, dbName, def.name,
           "the index needs more than 65535 blocks");
  }

  FileHeader h;
  h.recordSize = static_cast<std::uint16_t>(l.recordSize);
  h.headerSize = kDefaultHeaderSize;
  h.fileType =
      def.IsSingleFieldFile() ? FileType::kSecondaryIncremental : FileType::kSecondaryIncrementalG;
  h.maxTableSize = dbh.maxTableSize;
  h.numRecords = static_cast<std::uint32_t>(entries.size());
  h.nextBlock = h.fileBlocks = h.lastBlock = h.maxBlocks = static_cast<std::uint16_t>(blocks);
  h.firstBlock = blocks > 0 ? 1 : 0;
  h.sequence12 = counters.sequence;
  h.indexFieldNumber = static_cast<std::uint8_t>(l.indexFields.front() + 1);
  h.primaryIndexWorkspace = dbh.primaryIndexWorkspace != 0 ? dbh.primaryIndexWorkspace : 1;
  h.primaryKeyFields = static_cast<std::uint16_t>(l.xFields.size() - 1);
  h.encryption1 = kEncryption1V4;
  h.sortOrder = dbh.sortOrder;
  h.indexChangeCount = kXIndexChangeMark;
  h.changeCount1 = counters.xChange;
  h.changeCount2 = dbh.changeCount2;
  h.tableNamePtrPtr = dbh.tableNamePtrPtr;
  h.fieldInfoPtr = dbh.fieldInfoPtr;
  h.fileVersionId = dbh.fileVersionId;
  h.rightsMask = kRightsMaskUnencrypted;
  h.autoInc = dbh.autoInc;
  std::uint8_t options =
      def.optionByte &
      static_cast<std::uint8_t>(~(kIndexOptionCaseInsensitive | kIndexOptionDescending));
  if (def.caseInsensitive) options |= kIndexOptionCaseInsensitive;
  h.refIntegrity = def.IsSingleFieldFile() ? 0 : options;
  h.byte56 = kByte56DataFile;
  h.versionWord = dbh.versionWord;
  h.updateTime = dbh.updateTime;
  h.codePage = dbh.codePage;
  h.fields = l.xFields;
  h.tableNamePtr = dbh.tableNamePtr;
  h.tableName = HeaderTableName(dbName, plan.xName);
  std::uint16_t hiField = 0;
  for (std::size_t i = 0; i < l.xFields.size(); ++i) {
    const std::uint16_t number = i < l.indexFields.size()
                                     ? static_cast<std::uint16_t>(l.indexFields[i] + 1)
                                     : static_cast<std::uint16_t>(i + 1);
    h.fieldNumbers.push_back(number);
    hiField = std::max(hiField, number);
  }
  h.sortOrderId = dbh.sortOrderId;
  if (!def.IsSingleFieldFile()) {
    h.indexName = plan.storedName;
    h.word68 = static_cast<std::uint16_t>(ComputeRealHeaderSize(h) - h.indexName.size() - 1 -
                                          kFixedHeaderSize);
  }

  std::vector<std::uint8_t> bytes = SerializeHeader(h);
  bytes[kOffsetPrimaryRevision] = counters.primaryRevision;
  Put16(bytes.data() + kOffsetHiFieldId, static_cast<std::uint16_t>(hiField + 1));
  const std::size_t headerBytes = bytes.size();
  bytes.resize(headerBytes + blocks * blockSize, 0);
  for (std::size_t b = 0; b < blocks; ++b) {
    std::uint8_t* block = bytes.data() + headerBytes + b * blockSize;
    const std::size_t first = b * perBlock;
    const std::size_t count = std::min(perBlock, entries.size() - first);
    BlockHeader bh;
    bh.next = b + 1 < blocks ? static_cast<std::uint16_t>(b + 2) : 0;
    bh.prev = static_cast<std::uint16_t>(b);
    bh.lastRecordOffset = LastRecordOffsetFor(count, l.recordSize);
    SerializeBlockHeader(bh, block);
    for (std::size_t i = 0; i < count; ++i) {
      std::copy(entries[first + i].begin(), entries[first + i].end(),
                block + kBlockHeaderSize + i * l.recordSize);
    }
  }
  return FileImage{plan.xName, std::move(bytes)};
}

FileImage BuildYImage(const std::string& dbName, const FileHeader& dbh, const PlannedIndex& plan,
                      const std::vector<TreeEntry>& leaves, const Counters& counters) {
  const Layout& l = plan.layout;
  const std::size_t entrySize = l.keySize + 6;
  const std::uint8_t kib = IndexBlockSizeFor(entrySize);
  const std::size_t blockSize = std::size_t{kib} * 1024;
  const std::size_t perBlock = RecordsPerBlock(blockSize, entrySize);
  Tree tree;
  try {
    tree = BuildTree(leaves, perBlock);
  } catch (const std::length_error& e) {
    Refuse(SecondaryIndexError::Reason::kUnsupported, dbName, plan.def->name, e.what());
  }
  const auto blocks = static_cast<std::uint16_t>(tree.blocks.size());

  FileHeader h;
  h.recordSize = static_cast<std::uint16_t>(entrySize);
  h.headerSize = kDefaultHeaderSize;
  h.fileType =
      plan.def->IsSingleFieldFile() ? FileType::kSecondaryIndexY : FileType::kSecondaryIndexYG;
  h.maxTableSize = kib;
  h.numRecords = tree.totalEntries;
  h.nextBlock = h.fileBlocks = h.lastBlock = h.maxBlocks = blocks;
  h.firstBlock = blocks > 0 ? 1 : 0;
  h.sequence12 = static_cast<std::uint16_t>(counters.sequence + 1);
  h.indexRoot = tree.root;
  h.numIndexLevels = tree.levels;
  h.primaryKeyFields = 0;
  h.sortOrder = dbh.sortOrder;
  h.indexChangeCount = counters.xChange;
  h.tableNamePtrPtr = dbh.tableNamePtrPtr;
  h.fieldInfoPtr = dbh.fieldInfoPtr;
  h.fileVersionId = dbh.fileVersionId;
  h.autoInc = kYAutoIncMark;
  const std::span<const FieldDesc> keyFields = l.KeyFields();
  h.fields.assign(keyFields.begin(), keyFields.end());
  h.tableNamePtr = dbh.tableNamePtr;
  h.tableName = HeaderTableName(dbName, plan.yName);

  std::vector<std::uint8_t> bytes = SerializeHeader(h);
  const std::size_t headerBytes = bytes.size();
  bytes.resize(headerBytes + tree.blocks.size() * blockSize, 0);
  for (std::size_t b = 0; b < tree.blocks.size(); ++b) {
    std::uint8_t* block = bytes.data() + headerBytes + b * blockSize;
    const std::vector<TreeEntry>& entries = tree.blocks[b];
    BlockHeader bh;
    bh.next = b + 1 < tree.blocks.size() ? static_cast<std::uint16_t>(b + 2) : 0;
    bh.prev = static_cast<std::uint16_t>(b);
    bh.lastRecordOffset = LastRecordOffsetFor(entries.size(), entrySize);
    SerializeBlockHeader(bh, block);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      std::uint8_t* e = block + kBlockHeaderSize + i * entrySize;
      std::copy(entries[i].key.begin(), entries[i].key.end(), e);
      EncodeUnsigned16(entries[i].block, e + l.keySize);
      EncodeUnsigned16(entries[i].count, e + l.keySize + 2);
      EncodeShort(0, e + l.keySize + 4);
    }
  }
  return FileImage{plan.yName, std::move(bytes)};
}

// ---------------------------------------------------------------------------------------------
// Verification

class Problems {
 public:
  explicit Problems(std::vector<std::string>& out) : out_(out) {}
  void Add(const std::string& file, const std::string& problem) {
    out_.push_back(file + ": " + problem);
  }

 private:
  std::vector<std::string>& out_;
};

// Walks the Y tree from its root and compares it with the X blocks it must index.
void VerifyTree(const FileImage& y, const FileHeader& yh, const Layout& layout,
                const EntryOrder& order, const std::vector<TreeEntry>& expectedLeaves,
                Problems& problems) {
  const std::size_t keySize = layout.keySize;
  if (yh.recordSize != keySize + 6) {
    problems.Add(y.name, "entry size " + std::to_string(yh.recordSize) + ", expected " +
                             std::to_string(keySize + 6));
    return;
  }
  if (expectedLeaves.empty()) {
    if (yh.numRecords != 0) {
      problems.Add(y.name,
                   "indexes " + std::to_string(yh.numRecords) + " entries of an empty file");
    }
    return;
  }
  if (yh.numIndexLevels == 0 || yh.indexRoot == 0) {
    problems.Add(y.name, "has no root although the index holds entries");
    return;
  }
  const std::size_t blockSize = yh.BlockSize();
  const std::size_t capacity = RecordsPerBlock(blockSize, yh.recordSize);
  std::vector<TreeEntry> leaves;
  std::set<std::uint16_t> visited;
  std::uint32_t totalEntries = 0;
  bool failed = false;

  // Returns the entries of block `number` or nothing after reporting why not.
  auto readBlock = [&](std::uint16_t number) -> std::optional<std::vector<TreeEntry>> {
    if (number == 0 || number > yh.fileBlocks || !visited.insert(number).second) {
      problems.Add(y.name, "tree refers to block " + std::to_string(number) + " (" +
                               std::to_string(yh.fileBlocks) + " blocks, or visited twice)");
      return std::nullopt;
    }
    const std::uint64_t offset = BlockOffset(yh, number);
    std::vector<std::uint8_t> block(blockSize, 0);
    if (offset < y.bytes.size()) {
      const std::size_t present =
          static_cast<std::size_t>(std::min<std::uint64_t>(blockSize, y.bytes.size() - offset));
      std::copy_n(y.bytes.begin() + static_cast<std::ptrdiff_t>(offset), present, block.begin());
    }
    const BlockHeader bh = ParseBlockHeader(block.data());
    const std::optional<std::size_t> count =
        RecordsInBlock(bh.lastRecordOffset, yh.recordSize, capacity);
    if (!count || *count == 0) {
      problems.Add(y.name, "block " + std::to_string(number) + " holds no valid entries");
      return std::nullopt;
    }
    std::vector<TreeEntry> entries;
    for (std::size_t i = 0; i < *count; ++i) {
      const std::uint8_t* e = block.data() + kBlockHeaderSize + i * yh.recordSize;
      entries.push_back({std::vector<std::uint8_t>(e, e + keySize), DecodeUnsigned16(e + keySize),
                         DecodeUnsigned16(e + keySize + 2)});
    }
    totalEntries += static_cast<std::uint32_t>(entries.size());
    return entries;
  };

  // Sum of the counts below `number`, or nothing after a reported problem.
  auto walk =
      [&](auto& self, std::uint16_t number,
          std::size_t depth) -> std::optional<std::pair<std::vector<std::uint8_t>, std::uint32_t>> {
    std::optional<std::vector<TreeEntry>> entries = readBlock(number);
    if (!entries) return std::nullopt;
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < entries->size(); ++i) {
      const TreeEntry& e = (*entries)[i];
      if (i > 0 && order.CompareKeys((*entries)[i - 1].key.data(), e.key.data()) >= 0) {
        problems.Add(y.name, "block " + std::to_string(number) + " is out of key order");
        return std::nullopt;
      }
      if (depth + 1 == yh.numIndexLevels) {
        leaves.push_back(e);
      } else {
        auto child = self(self, static_cast<std::uint16_t>(e.block), depth + 1);
        if (!child) return std::nullopt;
        if (child->first != e.key || child->second != e.count) {
          problems.Add(y.name, "entry " + std::to_string(i + 1) + " of block " +
                                   std::to_string(number) +
                                   " does not match the block it points to");
          return std::nullopt;
        }
      }
      sum += e.count;
    }
    return std::make_pair(entries->front().key, sum);
  };
  if (!walk(walk, yh.indexRoot, 0)) failed = true;
  if (failed) return;
  if (leaves != expectedLeaves) {
    std::size_t i = 0;
    while (i < leaves.size() && i < expectedLeaves.size() && leaves[i] == expectedLeaves[i]) ++i;
    problems.Add(y.name, "leaf entry " + std::to_string(i + 1) + " of " +
                             std::to_string(expectedLeaves.size()) +
                             " does not describe the X block in that place (" +
                             std::to_string(leaves.size()) + " leaf entries)");
  }
  if (totalEntries != yh.numRecords) {
    problems.Add(y.name, "header counts " + std::to_string(yh.numRecords) + " entries, tree has " +
                             std::to_string(totalEntries));
  }
}

void VerifyContents(const Table& table, const XFileInfo& info, const std::vector<ChainBlock>& chain,
                    const Layout& layout, const EntryOrder& order, bool unique,
                    const std::string& xName, Problems& problems) {
  const FileHeader& dbh = table.header;
  const std::uint16_t codePage = dbh.codePage;
  const std::vector<std::size_t> offsets = FieldOffsets(dbh);
  std::map<std::vector<std::uint8_t>, std::vector<std::uint8_t>> expected;  // primary key -> entry
  for (const TableRow& row : table.rows) {
    std::vector<std::uint8_t> e = MakeEntry(layout, offsets, dbh, row);
    std::vector<std::uint8_t> pk(row.data, row.data + layout.primaryKeySize);
    expected.emplace(std::move(pk), std::move(e));
  }
  std::size_t reported = 0;
  auto add = [&](const std::string& problem) {
    if (reported++ < kMaxProblemsPerIndex) problems.Add(xName, problem);
  };
  std::set<std::vector<std::uint8_t>> seen;
  std::vector<std::uint8_t> previous;
  std::size_t entries = 0;
  for (const ChainBlock& b : chain) {
    for (std::size_t i = 0; i < b.records; ++i) {
      ++entries;
      std::vector<std::uint8_t> rec(
          b.bytes.begin() + static_cast<std::ptrdiff_t>(kBlockHeaderSize + i * layout.recordSize),
          b.bytes.begin() +
              static_cast<std::ptrdiff_t>(kBlockHeaderSize + (i + 1) * layout.recordSize));
      std::vector<std::uint8_t> folded = rec;
      FoldAlpha(layout, folded.data());
      const std::string where =
          "entry " + std::to_string(entries) + " (block " + std::to_string(b.number) + ")";
      if (!previous.empty()) {
        const int c = order.CompareKeys(previous.data(), folded.data());
        if (c >= 0) add(where + " is out of key order");
        if (unique && order.CompareIndexValues(previous.data(), folded.data()) == 0) {
          add(where + " repeats " + RenderIndexValue(layout, folded.data(), codePage) +
              " in a unique index");
        }
      }
      previous = folded;
      std::vector<std::uint8_t> pk(rec.begin() + static_cast<std::ptrdiff_t>(layout.indexKeySize),
                                   rec.begin() + static_cast<std::ptrdiff_t>(layout.keySize));
      const auto it = expected.find(pk);
      if (it == expected.end()) {
        add(where + " points to no row of the table");
        continue;
      }
      if (!seen.insert(pk).second) {
        add(where + " indexes a row a second time");
        continue;
      }
      const std::vector<std::uint8_t>& want = it->second;
      if (!std::equal(folded.begin(), folded.begin() + static_cast<std::ptrdiff_t>(layout.keySize),
                      want.begin())) {
        add(where + " holds " + RenderIndexValue(layout, folded.data(), codePage) +
            " but the row has " + RenderIndexValue(layout, want.data(), codePage));
      } else if (DecodeUnsigned16(rec.data() + layout.keySize) !=
                 DecodeUnsigned16(want.data() + layout.keySize)) {
        add(where + " gives block " +
            std::to_string(DecodeUnsigned16(rec.data() + layout.keySize)) + " for a row in block " +
            std::to_string(DecodeUnsigned16(want.data() + layout.keySize)));
      }
    }
  }
  for (const auto& [pk, want] : expected) {
    if (!seen.count(pk)) {
      add("row with " + RenderPrimaryKey(layout, want.data(), codePage) + " is missing");
    }
  }
  if (info.header.numRecords != table.rows.size()) {
    add("counts " + std::to_string(info.header.numRecords) + " entries for " +
        std::to_string(table.rows.size()) + " rows");
  }
}

void VerifyOne(const Table& table, const FileHeader* pxHeader, const XFileInfo& info,
               std::span<const FileImage> files, const SecondaryIndexDef* expected,
               Problems& problems) {
  const FileHeader& dbh = table.header;
  const FileHeader& xh = info.header;
  const std::string& xName = info.def.xFileName;
  const bool named = IsNamedXFileType(xh.fileType);
  if (named != (KindOfExtension(Extension(xName)) == IndexFileKind::kXG)) {
    problems.Add(xName, "file type " + std::to_string(static_cast<int>(xh.fileType)) +
                            " does not fit its name");
  }
  if (!named && xh.indexFieldNumber != 0 &&
      !EqualsNoCase(Extension(xName).substr(1), HexByte(xh.indexFieldNumber))) {
    problems.Add(xName, "indexes field " + std::to_string(xh.indexFieldNumber) +
                            ", which its name does not carry");
  }
  if (xh.sortOrder != dbh.sortOrder || !EqualsNoCase(xh.sortOrderId, dbh.sortOrderId)) {
    problems.Add(xName,
                 "sort order " + xh.sortOrderId + " differs from the table's " + dbh.sortOrderId);
  }
  if (HasDataHeader(dbh.fileType, dbh.fileVersionId) && xh.codePage != dbh.codePage) {
    problems.Add(xName, "code page " + std::to_string(xh.codePage) + " differs from the table's " +
                            std::to_string(dbh.codePage));
  }
  if (!info.def.maintained) return;  // the engine brings these up to date when it uses them
  if (!info.layout) {
    problems.Add(xName, "cannot be checked: " + info.def.rebuildProblem);
    return;
  }
  const Layout& layout = *info.layout;
  if (pxHeader && info.header.fileVersionId >= kVersion50) {
    // Engine-written families record in the X file which version of the .PX it belongs to.
    const std::uint8_t revision = [&] {
      const FileImage* x = FindImage(files, xName);
      return x && x->bytes.size() > kOffsetPrimaryRevision ? x->bytes[kOffsetPrimaryRevision]
                                                           : std::uint8_t{0};
    }();
    if (revision != pxHeader->indexChangeCount) {
      problems.Add(xName, "was built for primary index revision " + std::to_string(revision) +
                              ", the .PX is at " + std::to_string(pxHeader->indexChangeCount));
    }
  }
  const FileImage* x = FindImage(files, xName);
  if (!x) return;
  std::vector<ChainBlock> chain;
  try {
    chain = ReadChain(xh, *x);
  } catch (const FormatError& e) {
    problems.Add(xName, e.what());
    return;
  }
  const EntryOrder order(dbh, layout);
  const bool unique = expected && expected->unique;
  VerifyContents(table, info, chain, layout, order, unique, xName, problems);

  const FileImage* y = FindImage(files, info.def.yFileName);
  if (!y) {
    problems.Add(xName, "its index file " + info.def.yFileName + " is missing");
    return;
  }
  FileHeader yh;
  try {
    yh = ParseImageHeader(*y);
  } catch (const FormatError& e) {
    problems.Add(y->name, e.what());
    return;
  }
  const FileType wantY = named ? FileType::kSecondaryIndexYG : FileType::kSecondaryIndexY;
  if (yh.fileType != wantY) {
    problems.Add(y->name, "file type " + std::to_string(static_cast<int>(yh.fileType)) +
                              ", expected " + std::to_string(static_cast<int>(wantY)));
    return;
  }
  const std::span<const FieldDesc> keyFields = layout.KeyFields();
  bool fieldsMatch = yh.fields.size() == keyFields.size();
  for (std::size_t i = 0; fieldsMatch && i < keyFields.size(); ++i) {
    fieldsMatch =
        yh.fields[i].type == keyFields[i].type && yh.fields[i].sizeByte == keyFields[i].sizeByte;
  }
  if (!fieldsMatch) {
    problems.Add(y->name, "key fields differ from those of " + xName);
    return;
  }
  if (yh.sortOrder != dbh.sortOrder) {
    problems.Add(y->name, "sort order differs from the table's");
  }
  VerifyTree(*y, yh, layout, order, LeavesOf(chain, layout.keySize), problems);
}

}  // namespace

// -----------------------------------------------------------------------------------------------

bool SecondaryIndexDef::IsSingleFieldFile() const {
  return fields.size() == 1 && !caseInsensitive && !descending && !unique &&
         EqualsNoCase(name, fields.front());
}

SecondaryIndexError::SecondaryIndexError(Reason reason, std::string indexName,
                                         const std::string& message)
    : std::runtime_error(message), reason_(reason), indexName_(std::move(indexName)) {}

bool IsSecondaryIndexFileName(std::string_view fileName, std::string_view baseName) {
  return EqualsNoCase(Stem(fileName), baseName) && fileName.size() > baseName.size() &&
         KindOfExtension(Extension(fileName)) != IndexFileKind::kNone;
}

std::vector<std::string> ListSecondaryIndexFiles(const std::filesystem::path& directory,
                                                 std::string_view baseName) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(directory, ec)) {
    std::string name = entry.path().filename().string();
    if (IsSecondaryIndexFileName(name, baseName)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> StaleSecondaryIndexFiles(const std::filesystem::path& directory,
                                                  std::string_view baseName,
                                                  std::span<const FileImage> written) {
  std::vector<std::string> stale;
  for (std::string& name : ListSecondaryIndexFiles(directory, baseName)) {
    const bool kept = std::any_of(written.begin(), written.end(),
                                  [&](const FileImage& f) { return f.name == name; });
    if (!kept) stale.push_back(std::move(name));
  }
  return stale;
}

std::vector<SecondaryIndexDef> ReadSecondaryIndexDefs(const FileImage& db,
                                                      std::span<const FileImage> files) {
  const FileHeader dbh = ParseImageHeader(db);
  std::vector<SecondaryIndexDef> defs;
  for (XFileInfo& info : DescribeXFiles(db, dbh, files)) defs.push_back(std::move(info.def));
  return defs;
}

std::vector<SecondaryIndexDef> ReadSecondaryIndexDefs(const std::filesystem::path& directory,
                                                      std::string_view baseName) {
  if (ListSecondaryIndexFiles(directory, baseName).empty()) return {};  // the usual case
  const FamilyImages family = LoadFamily(directory, baseName);
  return ReadSecondaryIndexDefs(family.db, family.indexFiles);
}

SecondaryIndexContents ReadSecondaryIndexContents(const FileImage& db, const FileImage& x,
                                                  const FileImage& y) {
  const FileHeader dbh = ParseImageHeader(db);
  const XFileInfo info = DescribeXFile(dbh, x);
  if (!info.layout) throw FormatError(x.name, 0, "cannot be read: " + info.def.rebuildProblem);
  SecondaryIndexContents contents;
  contents.xHeader = info.header;
  contents.yHeader = ParseImageHeader(y);
  contents.indexFieldCount = info.layout->indexFields.size();
  const Layout& l = *info.layout;
  for (const ChainBlock& b : ReadChain(info.header, x)) {
    for (std::size_t i = 0; i < b.records; ++i) {
      const std::uint8_t* rec = b.bytes.data() + kBlockHeaderSize + i * l.recordSize;
      SecondaryIndexEntry e;
      e.indexKey.assign(rec, rec + l.indexKeySize);
      e.primaryKey.assign(rec + l.indexKeySize, rec + l.keySize);
      e.hint = DecodeUnsigned16(rec + l.keySize);
      e.xBlock = b.number;
      contents.entries.push_back(std::move(e));
    }
  }
  return contents;
}

std::vector<FileImage> BuildSecondaryIndexFiles(const FileImage& db, const FileImage& px,
                                                const std::vector<SecondaryIndexDef>& defs) {
  if (defs.empty()) return {};
  const Table table = ReadTable(db);
  const FileHeader& dbh = table.header;
  const std::vector<PlannedIndex> plans = PlanIndexes(db, dbh, defs);
  const FileHeader pxh = ParseImageHeader(px);
  if (pxh.fileType != FileType::kPrimaryIndex) {
    throw FormatError(px.name, 0x04, "not a primary index (.PX) file");
  }
  const std::vector<std::size_t> offsets = FieldOffsets(dbh);

  std::vector<FileImage> images;
  for (std::size_t n = 0; n < plans.size(); ++n) {
    const PlannedIndex& plan = plans[n];
    const Layout& l = plan.layout;
    std::vector<std::vector<std::uint8_t>> entries;
    entries.reserve(table.rows.size());
    for (const TableRow& row : table.rows) {
      entries.push_back(MakeEntry(l, offsets, dbh, row));
      if (plan.def->caseInsensitive && HasNonAsciiAlpha(l, entries.back().data())) {
        Layout asStored = l;
        asStored.caseInsensitive = false;
        Refuse(SecondaryIndexError::Reason::kUnsupported, db.name, plan.def->name,
               "case-insensitive values beyond ASCII cannot be written exactly (" +
                   RenderIndexValue(asStored, MakeEntry(asStored, offsets, dbh, row).data(),
                                    dbh.codePage) +
                   ")");
      }
    }
    const EntryOrder order(dbh, l);
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
                       return order.CompareKeys(a.data(), b.data()) < 0;
                     });
    if (plan.def->unique) {
      for (std::size_t i = 1; i < entries.size(); ++i) {
        if (order.CompareIndexValues(entries[i - 1].data(), entries[i].data()) == 0) {
          Refuse(SecondaryIndexError::Reason::kKeyViolation, db.name, plan.def->name,
                 "key violation: " + RenderIndexValue(l, entries[i].data(), dbh.codePage) +
                     " occurs in more than one row");
        }
      }
    }
    Counters counters;
    counters.sequence = static_cast<std::uint16_t>(pxh.sequence12 + 1 + 2 * n);
    counters.xChange = NextChangeCount(*plan.def);
    counters.primaryRevision = pxh.indexChangeCount;
    FileImage x = BuildXImage(db.name, dbh, plan, entries, counters);
    const std::vector<TreeEntry> leaves = LeavesOf(ReadChain(ParseImageHeader(x), x), l.keySize);
    FileImage y = BuildYImage(db.name, dbh, plan, leaves, counters);
    images.push_back(std::move(x));
    images.push_back(std::move(y));
  }
  return images;
}

std::vector<std::string> VerifySecondaryIndexes(const FileImage& db, const FileImage* px,
                                                std::span<const FileImage> files,
                                                const std::vector<SecondaryIndexDef>* expected) {
  std::vector<std::string> out;
  const bool hasIndexFiles = std::any_of(files.begin(), files.end(), [&](const FileImage& f) {
    return IsSecondaryIndexFileName(f.name, Stem(db.name));
  });
  if (!hasIndexFiles && (!expected || expected->empty())) return out;
  Problems problems(out);
  Table table;
  try {
    table = ReadTable(db);
  } catch (const FormatError& e) {
    problems.Add(db.name, e.what());
    return out;
  }
  if (table.header.IsEncrypted()) {
    problems.Add(db.name, "encrypted table: secondary indexes not checked");
    return out;
  }
  std::optional<FileHeader> pxHeader;
  if (px) {
    try {
      pxHeader = ParseImageHeader(*px);
    } catch (const FormatError& e) {
      problems.Add(px->name, e.what());
    }
  }
  std::vector<XFileInfo> infos;
  for (const FileImage& f : files) {
    const IndexFileKind kind = KindOfExtension(Extension(f.name));
    if (kind != IndexFileKind::kX && kind != IndexFileKind::kXG) {
      if ((kind == IndexFileKind::kY || kind == IndexFileKind::kYG) &&
          !FindImage(files,
                     std::string(Stem(f.name)) + ".X" + std::string(Extension(f.name).substr(1)))) {
        problems.Add(f.name, "has no X file beside it");
      }
      continue;
    }
    try {
      infos.push_back(DescribeXFile(table.header, f));
      if (const FileImage* y = FindImage(files, infos.back().def.yFileName)) {
        infos.back().def.yFileName = y->name;
      }
    } catch (const FormatError& e) {
      problems.Add(f.name, e.what());
    }
  }
  for (const XFileInfo& info : infos) {
    const SecondaryIndexDef* want = nullptr;
    if (expected) {
      for (const SecondaryIndexDef& d : *expected) {
        if (EqualsNoCase(d.name, info.def.name)) want = &d;
      }
      if (!want) {
        problems.Add(info.def.xFileName, "index \"" + info.def.name + "\" is not expected");
      } else {
        bool same = want->fields.size() == info.def.fields.size() &&
                    want->caseInsensitive == info.def.caseInsensitive &&
                    want->descending == info.def.descending;
        for (std::size_t i = 0; same && i < want->fields.size(); ++i) {
          same = EqualsNoCase(want->fields[i], info.def.fields[i]);
        }
        if (!same) {
          problems.Add(info.def.xFileName,
                       "index \"" + info.def.name + "\" has other fields or options than expected");
        }
      }
    }
    VerifyOne(table, pxHeader ? &*pxHeader : nullptr, info, files, want, problems);
  }
  if (expected) {
    for (const SecondaryIndexDef& d : *expected) {
      const bool found = std::any_of(infos.begin(), infos.end(), [&](const XFileInfo& i) {
        return EqualsNoCase(i.def.name, d.name);
      });
      if (!found) problems.Add(db.name, "index \"" + d.name + "\" is missing");
    }
  }
  return out;
}

std::vector<std::string> VerifySecondaryIndexes(const std::filesystem::path& directory,
                                                std::string_view baseName,
                                                const std::vector<SecondaryIndexDef>* expected) {
  try {
    const FamilyImages family = LoadFamily(directory, baseName);
    return VerifySecondaryIndexes(family.db, family.px ? &*family.px : nullptr, family.indexFiles,
                                  expected);
  } catch (const FormatError& e) {
    return {e.what()};
  }
}

}  // namespace paradox
