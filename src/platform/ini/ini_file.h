#pragma once

// IniFile: a Windows-style initialisation file ("[Section]" lines, "key=value" lines, ';'
// comment lines), used for the language files and for VELA's initialisation file.
//
// Like the Windows profile functions, nothing is cached: every read parses the file anew and
// every write rewrites it (atomically: a crash leaves the old or the new file), so two objects or
// two programs on the same file always see each other's changes.
//
// - Section and key names are compared without regard to letter case (ASCII and 1252 Latin
//   letters); blanks around names and values are ignored. The first section and the first key of
//   a name count; writing changes a key in place or appends it at the end of its section.
// - Comments, blank lines, lines of other forms and the order of everything are kept.
// - A value enclosed in a pair of matching quotes (" or ') is read without them. Values that
//   would not read back unchanged (leading or trailing blanks, enclosing quotes) are written
//   inside double quotes, so every written value reads back exactly.
// - Encoding: a file that is valid UTF-8 is read as UTF-8 (a byte order mark is dropped and
//   written back), a file with a UTF-16 byte order mark as UTF-16, anything else as code page
//   1252. A write keeps the file's encoding and its line ending (CR LF or LF); new files are
//   UTF-8 without a byte order mark, with LF line ends.
// - Errors throw IniError naming the file: a file that is not text (NUL bytes without a UTF-16
//   mark) or cannot be read, a value that its code page 1252 file cannot hold, a name or value
//   that the format cannot hold (line breaks; '=' or a leading '[' or ';' in a key; ']' in a
//   section name; empty names), and failed writes. Such a file is never overwritten.
// - A missing file reads as empty; the first write creates it (its directory must exist).

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ini {

class IniError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class IniFile {
 public:
  explicit IniFile(std::string fileName);

  const std::string& FileName() const { return fileName_; }

  // The value of the key, or defaultValue when the section or key is missing.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view defaultValue) const;
  // Adds the section and key when missing.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  // Several keys of one section with a single rewrite of the file: filling a new language file
  // key by key would rewrite it once per key.
  void WriteStrings(std::string_view section,
                    const std::vector<std::pair<std::string, std::string>>& values);

  // Integers as decimal text; a missing key or a value that is no whole number gives the default.
  int ReadInteger(std::string_view section, std::string_view key, int defaultValue) const;
  void WriteInteger(std::string_view section, std::string_view key, int value);

  // Section names in file order (each name once, spelled as first found).
  std::vector<std::string> ReadSections() const;
  // Key names of the section in file order; empty when the section is missing.
  std::vector<std::string> ReadSection(std::string_view section) const;
  // Key/value pairs of the section in file order.
  std::vector<std::pair<std::string, std::string>> ReadSectionValues(
      std::string_view section) const;

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;

  // Removes the section with all its lines (every section of that name). No file is created.
  void EraseSection(std::string_view section);
  // Removes the key (every line of that name in the section). No file is created.
  void DeleteKey(std::string_view section, std::string_view key);

 private:
  std::string fileName_;
};

}  // namespace ini
