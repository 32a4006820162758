#include "platform/paradox/writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <numeric>

#include "platform/paradox/codepage.h"
#include "platform/paradox/files.h"
#include "platform/paradox/table.h"

namespace paradox {
namespace {

constexpr std::uint8_t kBlockSizesKiB[] = {2, 4, 16, 32};
// Minimum index entries per .px block.
constexpr std::size_t kMinIndexEntries = 3;
// Stand-in for the RAM pointer the engine leaves at 0x16 of every keyed table.
constexpr std::uint32_t kPrimaryIndexWorkspace = 1;

std::string CodePointText(char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
  return buf;
}

std::string KindOf(const Value& v) {
  switch (v.index()) {
    case 0:
      return "NULL";
    case 1:
      return "text";
    case 2:
      return "integer";
    case 3:
      return "number";
    case 4:
      return "logical";
    default:
      return "bytes";
  }
}

std::string EncodeInteger(const Value& value, std::int64_t min, std::int64_t max,
                          std::int64_t* out) {
  if (const auto* i = std::get_if<std::int64_t>(&value)) {
    *out = *i;
  } else if (const auto* d = std::get_if<double>(&value)) {
    if (!std::isfinite(*d) || std::trunc(*d) != *d) return "not an integer";
    if (*d < static_cast<double>(min) || *d > static_cast<double>(max)) return "value out of range";
    *out = static_cast<std::int64_t>(*d);
  } else {
    return "expected an integer, got " + KindOf(value);
  }
  if (*out < min || *out > max) {
    return "value " + std::to_string(*out) + " out of range " + std::to_string(min) + ".." +
           std::to_string(max);
  }
  return {};
}

std::uint8_t ChooseBlockSize(std::uint8_t wanted, std::size_t recordSize, std::size_t rows) {
  auto fits = [&](std::size_t kib) {
    const std::size_t capacity = RecordsPerBlock(kib * 1024, recordSize);
    return recordSize + kBlockHeaderSize <= kib * 1024 &&
           (capacity > 0 && (rows + capacity - 1) / capacity <= kMaxBlocks);
  };
  if (wanted != 0 && wanted <= 32 && fits(wanted)) return wanted;
  for (std::uint8_t kib : kBlockSizesKiB) {
    if (kib >= wanted && fits(kib)) return kib;
  }
  for (std::uint8_t kib : kBlockSizesKiB) {
    if (fits(kib)) return kib;
  }
  return 0;
}

}  // namespace

std::string EncodeValue(const FieldDesc& field, const Value& value, std::uint16_t codePage,
                        std::uint8_t* out) {
  const std::size_t size = field.StorageSize();
  if (IsNull(value)) {
    std::memset(out, 0, size);
    return {};
  }
  std::int64_t integer = 0;
  switch (field.type) {
    case FieldType::kAlpha: {
      const auto* text = std::get_if<std::string>(&value);
      if (!text) return "expected text, got " + KindOf(value);
      char32_t bad = 0;
      const std::optional<std::string> bytes = FromUtf8(*text, codePage, &bad);
      if (!bytes) {
        if (bad == 0) return "text contains a NUL character";
        if (bad == 0xFFFD) return "text is not valid UTF-8";
        return "character " + CodePointText(bad) + " cannot be stored in code page " +
               std::to_string(codePage);
      }
      if (!EncodeAlpha(*bytes, size, out)) {
        return "text of " + std::to_string(bytes->size()) + " characters is longer than the " +
               "field width " + std::to_string(size);
      }
      return {};
    }
    case FieldType::kShort:
      if (auto e = EncodeInteger(value, -32767, 32767, &integer); !e.empty()) return e;
      EncodeShort(static_cast<std::int16_t>(integer), out);
      return {};
    case FieldType::kLong:
    case FieldType::kAutoInc:
      if (auto e = EncodeInteger(value, -2147483647, 2147483647, &integer); !e.empty()) return e;
      EncodeLong(static_cast<std::int32_t>(integer), out);
      return {};
    case FieldType::kDate:
      if (auto e = EncodeInteger(value, 1, DayNumberFromCivil({9999, 12, 31}), &integer);
          !e.empty()) {
        return e;
      }
      EncodeLong(static_cast<std::int32_t>(integer), out);
      return {};
    case FieldType::kTime:
      if (auto e = EncodeInteger(value, 0, kMsPerDay - 1, &integer); !e.empty()) return e;
      EncodeLong(static_cast<std::int32_t>(integer), out);
      return {};
    case FieldType::kNumber:
    case FieldType::kMoney:
    case FieldType::kTimestamp: {
      double d = 0;
      if (const auto* p = std::get_if<double>(&value)) {
        d = *p;
      } else if (const auto* i = std::get_if<std::int64_t>(&value)) {
        d = static_cast<double>(*i);
      } else {
        return "expected a number, got " + KindOf(value);
      }
      if (!std::isfinite(d)) return "number is not finite";
      EncodeDouble(d, out);
      return {};
    }
    case FieldType::kLogical: {
      const auto* b = std::get_if<bool>(&value);
      if (!b) return "expected a logical, got " + KindOf(value);
      EncodeLogical(*b, out);
      return {};
    }
    case FieldType::kBcd: {
      std::string text;
      if (const auto* s = std::get_if<std::string>(&value)) {
        text = *s;
      } else if (const auto* i = std::get_if<std::int64_t>(&value)) {
        text = std::to_string(*i);
      } else {
        return "expected a decimal text, got " + KindOf(value);
      }
      if (!EncodeBcd(text, field.sizeByte, out)) return "\"" + text + "\" does not fit the field";
      return {};
    }
    case FieldType::kBytes: {
      const auto* bytes = std::get_if<Bytes>(&value);
      if (!bytes) return "expected bytes, got " + KindOf(value);
      if (bytes->size() > size) {
        return std::to_string(bytes->size()) + " bytes are longer than the field width " +
               std::to_string(size);
      }
      std::memset(out, 0, size);
      std::copy(bytes->begin(), bytes->end(), out);
      return {};
    }
    default:
      return std::string(FieldTypeName(field.type)) + " fields cannot be written";
  }
}

TableSchema SchemaOf(const TableFile& table) {
  TableSchema schema;
  const FileHeader& h = table.Header();
  for (std::size_t i = 0; i < table.FieldCount(); ++i) {
    const FieldDesc& f = h.fields[i];
    schema.fields.push_back(FieldDef{table.FieldName(i), f.type, f.sizeByte});
  }
  schema.keyFieldCount = h.primaryKeyFields;
  schema.codePage = table.CodePage();
  schema.sortOrderId = table.SortOrderId();
  schema.sortOrderByte = h.sortOrder;
  schema.tableName = table.TableNameUtf8();
  schema.blockSizeKiB = h.maxTableSize;
  schema.previous = h;
  return schema;
}

// ---------------------------------------------------------------------------------------------

TableBuilder::TableBuilder(TableSchema schema) : schema_(std::move(schema)) {
  if (schema_.fields.empty()) throw DataError("a table needs at least one field");
  if (schema_.fields.size() > kMaxFields) {
    throw DataError("a table can have at most " + std::to_string(kMaxFields) + " fields");
  }
  if (schema_.keyFieldCount > kMaxKeyFields || schema_.keyFieldCount > schema_.fields.size()) {
    throw DataError("a primary key has 1 to " + std::to_string(kMaxKeyFields) +
                    " leading fields, not " + std::to_string(schema_.keyFieldCount));
  }
  if (!IsSupportedCodePage(schema_.codePage)) {
    throw DataError("code page " + std::to_string(schema_.codePage) + " cannot be written");
  }
  if (schema_.sortOrderId.empty() || schema_.sortOrderId.size() > 30) {
    throw DataError("invalid sort order \"" + schema_.sortOrderId + "\"");
  }
  for (std::size_t i = 0; i < schema_.fields.size(); ++i) {
    const FieldDef& def = schema_.fields[i];
    const std::string label = "field \"" + def.name + "\"";
    char32_t bad = 0;
    const std::optional<std::string> name = FromUtf8(def.name, schema_.codePage, &bad);
    if (!name || name->empty()) {
      throw DataError(label + ": the name cannot be stored in code page " +
                      std::to_string(schema_.codePage));
    }
    if (name->size() > kMaxFieldNameLength) {
      throw DataError(label + ": names are limited to " + std::to_string(kMaxFieldNameLength) +
                      " characters");
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (EqualsNoCase(fields_[j].name, *name)) throw DataError(label + ": duplicate field name");
    }
    FieldDesc f;
    f.name = *name;
    f.type = def.type;
    if (IsBlobType(def.type)) {
      throw DataError(label + ": " + FieldTypeName(def.type) + " fields cannot be written");
    }
    switch (def.type) {
      case FieldType::kAlpha:
      case FieldType::kBytes:
        if (def.size < 1 || def.size > 255) {
          throw DataError(label + ": width " + std::to_string(def.size) + " is not in 1..255");
        }
        f.sizeByte = static_cast<std::uint8_t>(def.size);
        break;
      case FieldType::kBcd:
        if (def.size < 0 || def.size > 32) throw DataError(label + ": BCD decimals not in 0..32");
        f.sizeByte = static_cast<std::uint8_t>(def.size);
        break;
      default:
        f.sizeByte = static_cast<std::uint8_t>(f.StorageSize());
        break;
    }
    if (std::string problem = CheckFieldDesc(f); !problem.empty()) {
      throw DataError(label + ": " + problem);
    }
    offsets_.push_back(recordSize_);
    recordSize_ += f.StorageSize();
    if (i < schema_.keyFieldCount) keySize_ += f.StorageSize();
    fields_.push_back(std::move(f));
  }
  if (recordSize_ + kBlockHeaderSize > 32 * 1024) {
    throw DataError("records of " + std::to_string(recordSize_) + " bytes are too large");
  }
  if (keySize_ + 6 > (32 * 1024 - kBlockHeaderSize) / kMinIndexEntries) {
    throw DataError("the primary key of " + std::to_string(keySize_) + " bytes is too large");
  }
}

void TableBuilder::AddRow(std::span<const Value> values) {
  if (values.size() != fields_.size()) {
    throw DataError("row " + std::to_string(rowCount_ + 1) + " has " +
                    std::to_string(values.size()) + " values for " +
                    std::to_string(fields_.size()) + " fields");
  }
  const std::size_t at = records_.size();
  records_.resize(at + recordSize_);
  std::int64_t autoInc = maxAutoInc_;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    std::string problem =
        EncodeValue(fields_[i], values[i], schema_.codePage, records_.data() + at + offsets_[i]);
    if (!problem.empty()) {
      records_.resize(at);
      throw DataError("field \"" + schema_.fields[i].name + "\", row " +
                      std::to_string(rowCount_ + 1) + ": " + problem);
    }
    if (fields_[i].type == FieldType::kAutoInc) {
      if (const auto* v = std::get_if<std::int64_t>(&values[i])) autoInc = std::max(autoInc, *v);
    }
  }
  maxAutoInc_ = autoInc;
  ++rowCount_;
}

void TableBuilder::AddRecord(std::span<const std::uint8_t> record) {
  if (record.size() != recordSize_) {
    throw DataError("record of " + std::to_string(record.size()) + " bytes for a record size of " +
                    std::to_string(recordSize_));
  }
  const std::size_t at = records_.size();
  records_.insert(records_.end(), record.begin(), record.end());
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    std::uint8_t* p = records_.data() + at + offsets_[i];
    const std::size_t size = fields_[i].StorageSize();
    if (fields_[i].type == FieldType::kAlpha) {
      const std::size_t used = DecodeAlpha(p, size).size();
      std::memset(p + used, 0, size - used);
    } else if (fields_[i].type == FieldType::kAutoInc) {
      if (auto v = DecodeLong(p)) maxAutoInc_ = std::max<std::int64_t>(maxAutoInc_, *v);
    }
  }
  ++rowCount_;
}

namespace {

struct IndexEntry {
  const std::uint8_t* key;
  std::uint16_t block;
  std::uint32_t count;
};

std::string DescribeKey(std::span<const FieldDesc> fields, const std::vector<FieldDef>& defs,
                        const std::uint8_t* key, std::uint16_t codePage) {
  std::string text;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) text += ", ";
    const Value v = DecodeFieldValue(fields[i], key, codePage);
    text += defs[i].name + " = ";
    text += IsNull(v)                                ? "NULL"
            : std::holds_alternative<std::string>(v) ? "\"" + std::get<std::string>(v) + "\""
                                                     : FormatValue(v, fields[i].type);
    key += fields[i].StorageSize();
  }
  return text;
}

}  // namespace

TableImages TableBuilder::Build(const std::string& fileName, const FileHeader* replaced) const {
  const std::span<const FieldDesc> keyFields(fields_.data(), schema_.keyFieldCount);
  const bool keyed = schema_.keyFieldCount > 0;
  const KeyCollator collator(
      [&] {
        if (auto info = FindSortOrder(schema_.sortOrderId, schema_.sortOrderByte)) {
          return info->collation;
        }
        return schema_.sortOrderId.find("ascii") != std::string::npos ? Collation::kBinary
                                                                      : Collation::kDictionary;
      }(),
      schema_.codePage);

  // Row order.
  std::vector<std::uint32_t> order(rowCount_);
  std::iota(order.begin(), order.end(), 0u);
  auto recordAt = [&](std::uint32_t row) {
    return records_.data() + std::size_t{row} * recordSize_;
  };
  if (keyed) {
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return collator.Compare(keyFields, recordAt(a), recordAt(b)) < 0;
    });
    for (std::size_t i = 1; i < order.size(); ++i) {
      if (collator.Compare(keyFields, recordAt(order[i - 1]), recordAt(order[i])) == 0) {
        throw DataError("duplicate primary key: " + DescribeKey(keyFields, schema_.fields,
                                                                recordAt(order[i]),
                                                                schema_.codePage));
      }
    }
  }

  const std::uint8_t blockKiB = ChooseBlockSize(schema_.blockSizeKiB, recordSize_, rowCount_);
  if (blockKiB == 0) {
    throw DataError(std::to_string(rowCount_) + " rows do not fit into a Paradox table");
  }
  const std::size_t blockSize = std::size_t{blockKiB} * 1024;
  const std::size_t capacity = RecordsPerBlock(blockSize, recordSize_);
  const std::size_t blocks = (rowCount_ + capacity - 1) / capacity;

  // .db header.
  const FileHeader* prev = schema_.previous ? &*schema_.previous : replaced;
  FileHeader h;
  h.recordSize = static_cast<std::uint16_t>(recordSize_);
  h.headerSize = kDefaultHeaderSize;
  h.fileType = keyed ? FileType::kKeyedDb : FileType::kUnkeyedDb;
  h.maxTableSize = blockKiB;
  h.numRecords = static_cast<std::uint32_t>(rowCount_);
  h.nextBlock = h.fileBlocks = h.lastBlock = h.maxBlocks = static_cast<std::uint16_t>(blocks);
  h.firstBlock = blocks > 0 ? 1 : 0;
  h.sequence12 = prev && prev->sequence12 != 0 ? prev->sequence12 : 3;
  if (keyed) {
    h.primaryIndexWorkspace = prev && prev->primaryIndexWorkspace != 0 ? prev->primaryIndexWorkspace
                                                                       : kPrimaryIndexWorkspace;
  }
  h.primaryKeyFields = static_cast<std::uint16_t>(schema_.keyFieldCount);
  h.encryption1 = kEncryption1V4;
  h.sortOrder = schema_.sortOrderByte;
  // The engine trusts a primary index only when this counter is at least 2; the .px repeats it.
  h.changeCount1 = std::max<std::uint8_t>(prev ? prev->changeCount1 : 2, 2);
  // .val byte 0 and the secondary indexes repeat this counter: keep it.
  h.changeCount2 = prev && prev->changeCount2 != 0 ? prev->changeCount2 : 1;
  h.fileVersionId = kVersion70;
  h.rightsMask = 0x0F1F;
  std::int64_t autoInc = maxAutoInc_;
  if (prev) autoInc = std::max<std::int64_t>(autoInc, prev->autoInc);
  bool hasAutoInc = false;
  for (const FieldDesc& f : fields_) hasAutoInc |= f.type == FieldType::kAutoInc;
  h.autoInc = hasAutoInc ? static_cast<std::uint32_t>(autoInc) : 0;
  h.byte56 = 0x20;
  h.versionWord = 0x010C;
  h.updateTime =
      schema_.updateTime ? *schema_.updateTime : static_cast<std::uint32_t>(std::time(nullptr));
  h.codePage = schema_.codePage;
  h.changeCount4 = prev && prev->changeCount4 != 0 ? prev->changeCount4 : 1;
  h.fields = fields_;
  {
    std::string name = schema_.tableName.empty() ? fileName : schema_.tableName;
    std::optional<std::string> bytes = FromUtf8(name, schema_.codePage);
    if (!bytes) bytes = FromUtf8(fileName, schema_.codePage);
    if (!bytes) bytes = std::string("table.db");
    bytes->resize(std::min<std::size_t>(bytes->size(), TableNameAreaSize(kVersion70) - 1));
    h.tableName = *bytes;
  }
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    h.fieldNumbers.push_back(static_cast<std::uint16_t>(i + 1));
  }
  h.sortOrderId = schema_.sortOrderId;

  TableImages images;
  images.db = SerializeHeader(h);
  h.headerSize = static_cast<std::uint16_t>(images.db.size());
  images.db.resize(images.db.size() + blocks * blockSize, 0);
  std::vector<IndexEntry> leaves;
  leaves.reserve(blocks);
  for (std::size_t b = 0; b < blocks; ++b) {
    std::uint8_t* block = images.db.data() + h.headerSize + b * blockSize;
    const std::size_t first = b * capacity;
    const std::size_t count = std::min(capacity, rowCount_ - first);
    BlockHeader bh;
    bh.next = static_cast<std::uint16_t>(b + 1 < blocks ? b + 2 : 0);
    bh.prev = static_cast<std::uint16_t>(b);
    bh.lastRecordOffset = LastRecordOffsetFor(count, recordSize_);
    SerializeBlockHeader(bh, block);
    for (std::size_t r = 0; r < count; ++r) {
      std::memcpy(block + kBlockHeaderSize + r * recordSize_, recordAt(order[first + r]),
                  recordSize_);
    }
    leaves.push_back(IndexEntry{block + kBlockHeaderSize, static_cast<std::uint16_t>(b + 1),
                                static_cast<std::uint32_t>(count)});
  }
  images.dbHeader = h;
  if (!keyed) return images;

  // .px: one leaf entry per data block; upper levels until one block holds them all.
  const std::size_t entrySize = keySize_ + 6;
  std::uint8_t pxKiB = 0;
  for (std::uint8_t kib : kBlockSizesKiB) {
    if (RecordsPerBlock(std::size_t{kib} * 1024, entrySize) >= kMinIndexEntries) {
      pxKiB = kib;
      break;
    }
  }
  const std::size_t pxBlockSize = std::size_t{pxKiB} * 1024;
  const std::size_t perBlock = RecordsPerBlock(pxBlockSize, entrySize);

  std::vector<std::vector<IndexEntry>> levels;  // levels[0] = leaves
  std::vector<std::size_t> blocksPerLevel;
  if (!leaves.empty()) {
    levels.push_back(std::move(leaves));
    while (true) {
      const std::vector<IndexEntry>& level = levels.back();
      const std::size_t levelBlocks = (level.size() + perBlock - 1) / perBlock;
      blocksPerLevel.push_back(levelBlocks);
      if (levelBlocks == 1) break;
      std::vector<IndexEntry> upper;
      for (std::size_t b = 0; b < levelBlocks; ++b) {
        std::uint32_t sum = 0;
        for (std::size_t i = b * perBlock; i < std::min(level.size(), (b + 1) * perBlock); ++i) {
          sum += level[i].count;
        }
        upper.push_back(IndexEntry{level[b * perBlock].key, static_cast<std::uint16_t>(b), sum});
      }
      levels.push_back(std::move(upper));
    }
  }
  // Root first, then each lower level, leaves last.
  const std::size_t numLevels = levels.size();
  std::vector<std::size_t> firstBlockOfLevel(numLevels, 0);
  std::size_t pxBlocks = 0;
  for (std::size_t l = numLevels; l-- > 0;) {
    firstBlockOfLevel[l] = pxBlocks + 1;
    pxBlocks += blocksPerLevel[l];
  }
  if (pxBlocks > kMaxBlocks) throw DataError("the primary index is too large");
  std::size_t totalEntries = 0;
  for (const auto& level : levels) totalEntries += level.size();

  FileHeader px;
  px.recordSize = static_cast<std::uint16_t>(entrySize);
  px.headerSize = kDefaultHeaderSize;
  px.fileType = FileType::kPrimaryIndex;
  px.maxTableSize = pxKiB;
  px.numRecords = static_cast<std::uint32_t>(totalEntries);
  px.nextBlock = px.fileBlocks = px.lastBlock = px.maxBlocks = static_cast<std::uint16_t>(pxBlocks);
  px.firstBlock = pxBlocks > 0 ? 1 : 0;
  px.sequence12 = static_cast<std::uint16_t>(h.sequence12 + 1);
  px.indexRoot = 1;
  px.numIndexLevels = static_cast<std::uint8_t>(numLevels);
  px.primaryKeyFields = 0;
  px.sortOrder = h.sortOrder;
  px.indexChangeCount = h.changeCount1;
  px.fileVersionId = kVersion70;
  px.autoInc = 1;
  px.fields.assign(fields_.begin(),
                   fields_.begin() + static_cast<std::ptrdiff_t>(keyFields.size()));
  for (FieldDesc& f : px.fields) f.name.clear();
  {
    std::string name = h.tableName;
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
    px.tableName = name + ".PX";
    if (px.tableName.size() >= TableNameAreaSize(kVersion70)) px.tableName = h.tableName;
  }
  images.px = SerializeHeader(px);
  px.headerSize = static_cast<std::uint16_t>(images.px.size());
  images.px.resize(images.px.size() + pxBlocks * pxBlockSize, 0);
  std::size_t blockNumber = 0;
  for (std::size_t l = numLevels; l-- > 0;) {
    const std::vector<IndexEntry>& level = levels[l];
    for (std::size_t b = 0; b < blocksPerLevel[l]; ++b) {
      ++blockNumber;
      std::uint8_t* block = images.px.data() + px.headerSize + (blockNumber - 1) * pxBlockSize;
      const std::size_t first = b * perBlock;
      const std::size_t count = std::min(perBlock, level.size() - first);
      BlockHeader bh;
      bh.next = static_cast<std::uint16_t>(blockNumber < pxBlocks ? blockNumber + 1 : 0);
      bh.prev = static_cast<std::uint16_t>(blockNumber - 1);
      bh.lastRecordOffset = LastRecordOffsetFor(count, entrySize);
      SerializeBlockHeader(bh, block);
      for (std::size_t e = 0; e < count; ++e) {
        const IndexEntry& entry = level[first + e];
        std::uint8_t* out = block + kBlockHeaderSize + e * entrySize;
        std::memcpy(out, entry.key, keySize_);
        const std::size_t child = l == 0 ? entry.block : firstBlockOfLevel[l - 1] + entry.block;
        EncodeIndexNumber(static_cast<std::uint32_t>(child), out + keySize_);
        EncodeIndexNumber(entry.count, out + keySize_ + 2);
        EncodeShort(0, out + keySize_ + 4);
      }
    }
  }
  images.pxHeader = px;
  return images;
}

}  // namespace paradox
