// Secondary indexes of a Paradox table family.
//
// A maintained secondary index is a pair of files next to the .DB:
//   - the "X" file (.Xnn for a single-field, case-sensitive, ascending index named after its
//     field, nn = the field number in hex; .XGn for every other, named index) is itself a keyed
//     table whose records are: the index fields, then the table's primary key fields, then a
//     Short "Blk Num" holding the .DB block that contains the row. Its key is everything but
//     that hint, so it is ordered by index value and then by primary key;
//   - the "Y" file (.Ynn / .YGn) is the primary index of the X file, built like a .PX.
// Named indexes keep their name after the sort order id in the X header. Writing replaces both
// files completely; nothing here updates an index in place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paradox/commit.h"
#include "platform/paradox/format.h"

namespace paradox {

// Header byte 0x55 of an X file: option bits of the index.
inline constexpr std::uint8_t kIndexOptionCaseInsensitive = 0x01;
inline constexpr std::uint8_t kIndexOptionDescending = 0x10;
// Set in an entry of the X file's field-number list for a field sorted in descending order.
inline constexpr std::uint16_t kDescendingFieldBit = 0x8000;
// Name of the trailing hint field of maintained X files.
inline constexpr const char* kHintFieldName = "Blk Num";

struct SecondaryIndexDef {
  // The index name: stored in the file for named indexes; the field name for .Xnn indexes.
  std::string name;
  // Field names of the table in key order (compared without regard to ASCII case).
  std::vector<std::string> fields;
  // Duplicate index values are refused when writing. The files carry no marker we could read
  // this from, so definitions read back from files say false here.
  bool unique = false;
  bool caseInsensitive = false;
  bool descending = false;
  // Non-maintained indexes are only read, never written.
  bool maintained = true;

  // Filled when the definition was read from existing files; a rebuild writes these names so
  // that no file of another spelling stays behind.
  std::string xFileName;
  std::string yFileName;
  // Header byte 0x55 as read; bits this engine does not interpret are written back unchanged.
  std::uint8_t optionByte = 0;
  // X header byte 0x2D as read (the index's own change counter), advanced on every rebuild.
  std::uint8_t changeCount = 0;
  // Why the files read cannot be reproduced exactly (empty when they can); a write refuses
  // such an index by name instead of leaving it stale.
  std::string rebuildProblem;

  // True when the index lives in .Xnn/.Ynn files rather than .XGn/.YGn.
  bool IsSingleFieldFile() const;
};

// A definition that cannot be written, a uniqueness violation, or an index the engine cannot
// rebuild exactly. what() names the table and the index.
class SecondaryIndexError : public std::runtime_error {
 public:
  enum class Reason { kInvalidDefinition, kUnsupported, kKeyViolation };
  SecondaryIndexError(Reason reason, std::string indexName, const std::string& message);
  Reason GetReason() const { return reason_; }
  const std::string& IndexName() const { return indexName_; }

 private:
  Reason reason_;
  std::string indexName_;
};

// One record of an X file, split into its parts (bytes as stored).
struct SecondaryIndexEntry {
  std::vector<std::uint8_t> indexKey;    // the index fields
  std::vector<std::uint8_t> primaryKey;  // the table's primary key fields
  std::uint16_t hint = 0;                // .DB block of the row
  std::uint16_t xBlock = 0;              // X block the entry was read from
};

struct SecondaryIndexContents {
  FileHeader xHeader;
  FileHeader yHeader;
  std::size_t indexFieldCount = 0;
  std::vector<SecondaryIndexEntry> entries;  // in X chain order
};

// True for names of the form <baseName>.Xnn / .Ynn / .XGn / .YGn (any letter case).
bool IsSecondaryIndexFileName(std::string_view fileName, std::string_view baseName);

// Names of the secondary index files of family `baseName` in `directory`, in any letter case,
// sorted. Missing directory -> empty.
std::vector<std::string> ListSecondaryIndexFiles(const std::filesystem::path& directory,
                                                 std::string_view baseName);

// Existing index files of the family that a commit writing `written` must remove so that no
// index of an old definition (or another spelling of a written name) survives.
std::vector<std::string> StaleSecondaryIndexFiles(const std::filesystem::path& directory,
                                                  std::string_view baseName,
                                                  std::span<const FileImage> written);

// Definitions of the secondary indexes of family `baseName` (the .DB found in any letter case).
// An X file that cannot be parsed yields a definition named after the file whose
// rebuildProblem says so. Throws FormatError when the .DB cannot be read or parsed.
std::vector<SecondaryIndexDef> ReadSecondaryIndexDefs(const std::filesystem::path& directory,
                                                      std::string_view baseName);
// Same from file images: the .DB and the family's index files (others are ignored).
std::vector<SecondaryIndexDef> ReadSecondaryIndexDefs(const FileImage& db,
                                                      std::span<const FileImage> files);

// Reads the entries of one index (X and Y images); throws FormatError for damaged files.
SecondaryIndexContents ReadSecondaryIndexContents(const FileImage& db, const FileImage& x,
                                                  const FileImage& y);

// Builds the X and Y images of every definition for the table whose complete new .DB and .PX
// images are given (the writer calls this after building them and commits everything
// together). Throws SecondaryIndexError for invalid definitions, uniqueness violations and
// indexes that cannot be written exactly, FormatError for damaged images. Nothing is written.
std::vector<FileImage> BuildSecondaryIndexFiles(const FileImage& db, const FileImage& px,
                                                const std::vector<SecondaryIndexDef>& defs);

// Checks every secondary index of the family against its table: headers agree with the .DB
// and .PX, every row is present exactly once with the right hint, the X file is in key order,
// the Y file indexes the X blocks, counts are right; with `expected`, also that exactly those
// indexes exist with those fields and that unique ones hold no duplicates. Returns one line per
// problem (empty when all is well); never throws for damaged files.
std::vector<std::string> VerifySecondaryIndexes(
    const std::filesystem::path& directory, std::string_view baseName,
    const std::vector<SecondaryIndexDef>* expected = nullptr);
std::vector<std::string> VerifySecondaryIndexes(
    const FileImage& db, const FileImage* px, std::span<const FileImage> files,
    const std::vector<SecondaryIndexDef>* expected = nullptr);

}  // namespace paradox
