#include "platform/paradox/verify.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/paradox/files.h"
#include "platform/paradox/format.h"
#include "platform/paradox/secondary_index.h"
#include "platform/paradox/table.h"

namespace paradox {
namespace {

constexpr std::size_t kMaxProblems = 50;

class IndexWalker {
 public:
  IndexWalker(const TableFile& table, const std::vector<std::uint8_t>& px, std::uint64_t pxSize,
              const FileHeader& header, std::vector<std::string>& problems)
      : table_(table), px_(px), header_(header), problems_(problems) {
    blockSize_ = header.BlockSize();
    blocksInFile_ =
        pxSize > header.headerSize ? (pxSize - header.headerSize + blockSize_ - 1) / blockSize_ : 0;
    visited_.assign(static_cast<std::size_t>(blocksInFile_) + 1, false);
    keyFields_ = std::span<const FieldDesc>(table.Fields().data(), table.KeyFieldCount());
    for (const FieldDesc& f : keyFields_) keySize_ += f.StorageSize();
    collator_ = table.Collator();
  }

  struct Summary {
    const std::uint8_t* firstKey = nullptr;
    std::uint32_t count = 0;
  };

  // Walks the subtree at `block`, `level` levels above the data (1 = leaf).
  std::optional<Summary> Walk(std::uint32_t block, std::size_t level, const std::string& from) {
    if (block == 0 || block > blocksInFile_) {
      Problem(from + " points to block " + std::to_string(block) + ", outside the file (" +
              std::to_string(blocksInFile_) + " blocks)");
      return std::nullopt;
    }
    if (visited_[block]) {
      Problem(from + " points to block " + std::to_string(block) + ", which is reached twice");
      return std::nullopt;
    }
    visited_[block] = true;
    ++blocksUsed_;
    const std::uint64_t at = BlockOffset(header_, block);
    const BlockHeader bh = ParseBlockHeader(px_.data() + at);
    const std::size_t entrySize = header_.recordSize;
    const std::optional<std::size_t> n =
        RecordsInBlock(bh.lastRecordOffset, entrySize, RecordsPerBlock(blockSize_, entrySize));
    const std::string where = "index block " + std::to_string(block);
    if (!n) {
      Problem(where + " has an invalid entry count");
      return std::nullopt;
    }
    if (*n == 0) {
      Problem(where + " is empty");
      return std::nullopt;
    }
    Summary summary;
    const std::uint8_t* previousKey = nullptr;
    for (std::size_t e = 0; e < *n; ++e) {
      const std::uint8_t* entry = px_.data() + at + kBlockHeaderSize + e * entrySize;
      ++entries_;
      const std::uint16_t child = DecodeIndexNumber(entry + keySize_);
      const std::uint16_t count = DecodeIndexNumber(entry + keySize_ + 2);
      const std::string label = where + " entry " + std::to_string(e + 1);
      if (previousKey && collator_.Compare(keyFields_, previousKey, entry) >= 0) {
        Problem(label + " is not above the previous key");
      }
      previousKey = entry;
      if (e == 0) summary.firstKey = entry;
      summary.count += count;
      if (level == 1) {
        leaves_.push_back(Leaf{entry, child, count, label});
        continue;
      }
      std::optional<Summary> sub = Walk(child, level - 1, label);
      if (!sub) continue;
      if (std::memcmp(sub->firstKey, entry, keySize_) != 0) {
        Problem(label + " does not carry the first key of block " + std::to_string(child));
      }
      if (static_cast<std::uint16_t>(sub->count) != count) {
        Problem(label + " counts " + std::to_string(count) + " records, its subtree " +
                std::to_string(sub->count));
      }
    }
    return summary;
  }

  void CheckLeaves() {
    const auto& blocks = table_.Blocks();
    if (leaves_.size() != blocks.size()) {
      Problem("the index has " + std::to_string(leaves_.size()) + " leaf entries for " +
              std::to_string(blocks.size()) + " data blocks");
    }
    for (std::size_t i = 0; i < std::min(leaves_.size(), blocks.size()); ++i) {
      const Leaf& leaf = leaves_[i];
      const TableFile::BlockInfo& b = blocks[i];
      if (leaf.block != b.number) {
        Problem(leaf.label + " names data block " + std::to_string(leaf.block) +
                ", the chain has block " + std::to_string(b.number));
        continue;
      }
      if (leaf.count != static_cast<std::uint16_t>(b.rows)) {
        Problem(leaf.label + " counts " + std::to_string(leaf.count) + " records, data block " +
                std::to_string(b.number) + " holds " + std::to_string(b.rows));
      }
      if (b.rows > 0 && std::memcmp(leaf.key, table_.Record(b.firstRow).data(), keySize_) != 0) {
        Problem(leaf.label + " does not carry the first key of data block " +
                std::to_string(b.number));
      }
    }
  }

  std::size_t Entries() const { return entries_; }
  std::size_t BlocksUsed() const { return blocksUsed_; }

 private:
  struct Leaf {
    const std::uint8_t* key;
    std::uint16_t block;
    std::uint16_t count;
    std::string label;
  };
  void Problem(std::string text) {
    if (problems_.size() < kMaxProblems) problems_.push_back(std::move(text));
  }

  const TableFile& table_;
  const std::vector<std::uint8_t>& px_;
  const FileHeader& header_;
  std::vector<std::string>& problems_;
  std::size_t blockSize_ = 0;
  std::uint64_t blocksInFile_ = 0;
  std::vector<bool> visited_;
  std::span<const FieldDesc> keyFields_;
  std::size_t keySize_ = 0;
  KeyCollator collator_;
  std::vector<Leaf> leaves_;
  std::size_t entries_ = 0;
  std::size_t blocksUsed_ = 0;
};

}  // namespace

std::vector<std::string> VerifyKeyOrder(const TableFile& table) {
  std::vector<std::string> problems;
  if (!table.IsKeyed()) return problems;
  const std::span<const FieldDesc> keyFields(table.Fields().data(), table.KeyFieldCount());
  const KeyCollator collator = table.Collator();
  for (std::size_t r = 1; r < table.RowCount() && problems.size() < kMaxProblems; ++r) {
    const int c = collator.Compare(keyFields, table.Record(r - 1).data(), table.Record(r).data());
    if (c == 0) {
      problems.push_back("rows " + std::to_string(r) + " and " + std::to_string(r + 1) +
                         " have the same key");
    } else if (c > 0) {
      problems.push_back("row " + std::to_string(r + 1) + " is out of key order");
    }
  }
  return problems;
}

std::vector<std::string> VerifyPrimaryIndex(const TableFile& table,
                                            const std::filesystem::path& pxPath) {
  std::vector<std::uint8_t> bytes = ReadWholeFile(pxPath);
  return VerifyPrimaryIndexBytes(table, std::move(bytes), pxPath.string());
}

namespace {

// The checks of VerifyPrimaryIndexBytes apart from the table's key order.
std::vector<std::string> CheckPrimaryIndex(const TableFile& table, std::vector<std::uint8_t> px,
                                           const std::string& pxName) {
  const std::uint64_t pxSize = px.size();
  const FileHeader header = ParseHeader(px, pxSize, pxName);
  // Files may end inside their last block: read the missing tail as zeros.
  px.resize(px.size() + header.BlockSize(), 0);
  std::vector<std::string> problems;
  if (!table.IsKeyed()) {
    problems.push_back("the table has no primary key");
    return problems;
  }
  if (header.fileType != FileType::kPrimaryIndex) {
    problems.push_back("not a primary index (file type " +
                       std::to_string(static_cast<int>(header.fileType)) + ")");
    return problems;
  }
  const std::size_t keyCount = table.KeyFieldCount();
  bool fieldsMatch = header.fields.size() == keyCount;
  std::size_t keySize = 0;
  for (std::size_t i = 0; fieldsMatch && i < keyCount; ++i) {
    fieldsMatch = header.fields[i].type == table.Fields()[i].type &&
                  header.fields[i].sizeByte == table.Fields()[i].sizeByte;
    keySize += table.Fields()[i].StorageSize();
  }
  if (!fieldsMatch) {
    problems.push_back("the index key fields differ from the table's key fields");
    return problems;
  }
  if (header.recordSize != keySize + 6) {
    problems.push_back("index entries of " + std::to_string(header.recordSize) +
                       " bytes for a key of " + std::to_string(keySize) + " bytes");
    return problems;
  }
  if (header.sortOrder != table.Header().sortOrder) {
    problems.push_back("the index sort order differs from the table's");
  }
  if (header.indexChangeCount == 0) problems.push_back("the index change counter is 0");

  if (header.numIndexLevels == 0) {
    if (table.RowCount() != 0 || !table.Blocks().empty()) {
      problems.push_back("the index is empty but the table has " +
                         std::to_string(table.RowCount()) + " rows");
    }
    if (header.numRecords != 0) problems.push_back("an empty index counts entries");
    return problems;
  }
  IndexWalker walker(table, px, pxSize, header, problems);
  const std::optional<IndexWalker::Summary> root =
      walker.Walk(header.indexRoot, header.numIndexLevels, "the root pointer");
  if (root &&
      static_cast<std::uint16_t>(root->count) != static_cast<std::uint16_t>(table.RowCount())) {
    problems.push_back("the index counts " + std::to_string(root->count) +
                       " records, the table has " + std::to_string(table.RowCount()));
  }
  walker.CheckLeaves();
  if (walker.Entries() != header.numRecords) {
    problems.push_back("the header counts " + std::to_string(header.numRecords) +
                       " index entries, the index holds " + std::to_string(walker.Entries()));
  }
  return problems;
}

}  // namespace

std::vector<std::string> VerifyPrimaryIndexBytes(const TableFile& table,
                                                 std::vector<std::uint8_t> px,
                                                 const std::string& pxName) {
  std::vector<std::string> index = CheckPrimaryIndex(table, std::move(px), pxName);
  std::vector<std::string> problems = VerifyKeyOrder(table);
  problems.insert(problems.end(), index.begin(), index.end());
  return problems;
}

std::vector<std::string> VerifyTableHeader(const TableFile& table, std::uint64_t fileSize) {
  std::vector<std::string> problems;
  const FileHeader& h = table.Header();
  if (h.numRecords != table.RowCount()) {
    problems.push_back("the header counts " + std::to_string(h.numRecords) +
                       " records, the data blocks hold " + std::to_string(table.RowCount()));
  }
  const std::uint64_t blockSize = h.BlockSize();
  // Files may end inside their last block: a started block counts.
  const std::uint64_t blocksInFile =
      fileSize > h.headerSize ? (fileSize - h.headerSize + blockSize - 1) / blockSize : 0;
  const std::size_t chainBlocks = table.Blocks().size();
  if (h.fileBlocks == 0 && (chainBlocks > 0 || table.RowCount() > 0)) {
    problems.push_back("the header counts no data blocks, the block chain has " +
                       std::to_string(chainBlocks) + " holding " +
                       std::to_string(table.RowCount()) + " records");
  } else if (h.fileBlocks != blocksInFile) {
    problems.push_back("the header counts " + std::to_string(h.fileBlocks) +
                       " data blocks, the file size gives " + std::to_string(blocksInFile));
  }
  if (chainBlocks > h.fileBlocks && h.fileBlocks != 0) {
    problems.push_back("the block chain has " + std::to_string(chainBlocks) +
                       " blocks, more than the header's " + std::to_string(h.fileBlocks));
  }
  for (const TableFile::BlockInfo& b : table.Blocks()) {
    if (h.fileBlocks != 0 && b.number > h.fileBlocks) {
      problems.push_back("the block chain reaches block " + std::to_string(b.number) +
                         ", beyond the header's " + std::to_string(h.fileBlocks) + " blocks");
      break;
    }
  }
  return problems;
}

namespace {

bool IsFamilyFile(const std::string& name, const std::string& stem) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || !EqualsNoCase(std::string_view(name).substr(0, dot), stem)) {
    return false;
  }
  const std::string_view ext = std::string_view(name).substr(dot);
  return EqualsNoCase(ext, ".db") || EqualsNoCase(ext, ".px") || EqualsNoCase(ext, ".mb") ||
         EqualsNoCase(ext, ".val") || IsSecondaryIndexFileName(name, stem);
}

struct FamilyFile {
  std::filesystem::path path;
  unsigned mode = 0;  // st_mode after following links; 0 when that fails (a dangling link)
};

// The files of the family in `dir`, whatever they are (FindSibling sees regular files only).
std::vector<FamilyFile> ListFamily(const std::filesystem::path& dir, const std::string& stem) {
  std::vector<FamilyFile> files;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!IsFamilyFile(name, stem)) continue;
    struct stat info {};
    FamilyFile f{it->path(), 0};
    if (::stat(it->path().c_str(), &info) == 0) f.mode = info.st_mode;
    files.push_back(std::move(f));
  }
  std::sort(files.begin(), files.end(),
            [](const FamilyFile& a, const FamilyFile& b) { return a.path < b.path; });
  return files;
}

}  // namespace

std::vector<std::string> VerifyTableFamily(const std::filesystem::path& dbPath) {
  std::vector<std::string> problems;
  const std::string dbName = dbPath.filename().string();
  auto add = [&](const std::string& file, std::vector<std::string> found) {
    for (std::string& p : found) problems.push_back(file + ": " + std::move(p));
  };
  const std::filesystem::path dir = dbPath.has_parent_path() ? dbPath.parent_path() : ".";
  const std::string stem = dbPath.stem().string();

  bool dbUnreadable = false;
  bool secondaryUnreadable = false;
  for (const FamilyFile& f : ListFamily(dir, stem)) {
    if (S_ISREG(f.mode)) continue;
    const std::string name = f.path.filename().string();
    const std::string what = f.mode == 0 ? "a link to nothing" : FileKindName(f.mode);
    problems.push_back(name + ": not a regular file but " + what);
    dbUnreadable |= name == dbName;
    secondaryUnreadable |= IsSecondaryIndexFileName(name, stem);
  }

  struct stat info {};
  if (::stat(dbPath.c_str(), &info) != 0) {
    problems.push_back(dbName + ": " + std::strerror(errno));
    return problems;
  }
  if (!S_ISREG(info.st_mode)) {
    if (!dbUnreadable) {
      problems.push_back(dbName + ": not a regular file but " + FileKindName(info.st_mode));
    }
    return problems;
  }

  std::optional<TableFile> table;
  try {
    table.emplace(TableFile::Read(dbPath, ReadOptions{.readBlobs = false}));
  } catch (const FormatError& e) {
    problems.push_back(e.what());
    return problems;
  }
  add(dbName, VerifyTableHeader(*table, static_cast<std::uint64_t>(info.st_size)));

  add(dbName, VerifyKeyOrder(*table));
  if (table->IsKeyed()) {
    if (const std::optional<std::filesystem::path> px = FindSibling(dbPath, ".px")) {
      try {
        add(px->filename().string(),
            CheckPrimaryIndex(*table, ReadWholeFile(*px), px->filename().string()));
      } catch (const FormatError& e) {
        problems.push_back(e.what());
      }
    } else {
      problems.push_back(dbName + ": keyed table without its primary index (" + stem + ".px)");
    }
  }
  // A secondary index file that is no file has been named above; reading the others through
  // it would only repeat that.
  if (!secondaryUnreadable) {
    for (std::string& p : VerifySecondaryIndexes(dir, stem)) problems.push_back(std::move(p));
  }
  return problems;
}

}  // namespace paradox
