#include "platform/paradox/family.h"

#include <algorithm>
#include <cctype>

#include "platform/paradox/commit.h"
#include "platform/paradox/files.h"

namespace paradox {
namespace {

bool HasUpperCaseExtension(const std::filesystem::path& file) {
  const std::string ext = file.extension().string();
  return !ext.empty() && std::all_of(ext.begin() + 1, ext.end(), [](char c) {
    return !std::islower(static_cast<unsigned char>(c));
  });
}

}  // namespace

std::optional<std::filesystem::path> FindTableFile(const std::filesystem::path& directory,
                                                   const std::string& tableName) {
  return FindSibling(directory / (tableName + ".db"), ".db");
}

TableFamily OpenTableFamily(const std::filesystem::path& directory, const std::string& tableName,
                            const ReadOptions& options) {
  DirectoryReadGuard guard(directory);
  const std::optional<std::filesystem::path> db = FindTableFile(directory, tableName);
  if (!db) throw FormatError((directory / (tableName + ".db")).string(), 0, "table not found");
  TableFamily family{directory, db->stem().string(), TableFile::Read(*db, options), {}, false,
                     false};
  family.hasPrimaryIndexFile = FindSibling(*db, ".px").has_value();
  family.hasValFile = FindSibling(*db, ".val").has_value();
  family.indexes = ReadSecondaryIndexDefs(directory, family.baseName);
  return family;
}

void KeepTableIdentity(TableSchema& schema, const TableFile& existing) {
  const TableSchema old = SchemaOf(existing);
  schema.codePage = old.codePage;
  schema.sortOrderId = old.sortOrderId;
  schema.sortOrderByte = old.sortOrderByte;
  if (schema.tableName.empty()) schema.tableName = old.tableName;
  if (schema.blockSizeKiB == 0) schema.blockSizeKiB = old.blockSizeKiB;
  schema.previous = old.previous;
}

void WriteTableFamily(const std::filesystem::path& directory, const std::string& tableName,
                      const TableBuilder& rows, const std::vector<SecondaryIndexDef>& indexes) {
  const std::optional<std::filesystem::path> existingDb = FindTableFile(directory, tableName);
  const std::filesystem::path dbPath = existingDb ? *existingDb : directory / (tableName + ".db");
  const std::string dbName = dbPath.filename().string();
  const std::string stem = dbPath.stem().string();
  const std::optional<std::filesystem::path> existingPx = FindSibling(dbPath, ".px");
  const std::string pxName = existingPx ? existingPx->filename().string()
                                        : stem + (HasUpperCaseExtension(dbPath) ? ".PX" : ".px");

  // Keep the counters other files of the family repeat, even when the caller built the rows
  // from a fresh schema.
  std::optional<FileHeader> replaced;
  if (existingDb && !rows.Schema().previous) {
    try {
      const std::vector<std::uint8_t> old = ReadWholeFile(*existingDb);
      replaced = ParseHeader(old, old.size(), existingDb->string());
    } catch (const FormatError&) {
      // A damaged old table has no counters worth keeping.
    }
  }
  TableImages images = rows.Build(dbName, replaced ? &*replaced : nullptr);
  std::vector<FileImage> files;
  std::vector<std::string> remove;
  const bool keyed = !images.px.empty() || images.dbHeader.primaryKeyFields > 0;
  files.push_back(FileImage{dbName, std::move(images.db)});
  if (keyed) {
    files.push_back(FileImage{pxName, std::move(images.px)});
  } else if (existingPx) {
    remove.push_back(existingPx->filename().string());
  }
  if (!indexes.empty()) {
    // The index builder refuses what it cannot write, unkeyed tables included.
    const FileImage noIndex{pxName, {}};
    std::vector<FileImage> built =
        BuildSecondaryIndexFiles(files[0], keyed ? files[1] : noIndex, indexes);
    for (FileImage& f : built) files.push_back(std::move(f));
  }
  // Other spellings of the names written, and index files of definitions no longer wanted.
  std::error_code ec;
  for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    for (const FileImage& f : files) {
      if (name != f.name && EqualsNoCase(name, f.name)) remove.push_back(name);
    }
  }
  for (std::string& name : StaleSecondaryIndexFiles(directory, stem, files)) {
    if (std::find(remove.begin(), remove.end(), name) == remove.end()) {
      remove.push_back(std::move(name));
    }
  }
  CommitFamily(directory, std::move(files), std::move(remove));
}

}  // namespace paradox
