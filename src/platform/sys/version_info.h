#pragma once

// Version information of an executable. The build embeds it into each program with the CMake
// function tavros_embed_version(<target> ...) (see this folder's CMakeLists.txt): one marked,
// check-summed block in the ELF section ".tavros_version". ReadVersionInfo finds that block again
// in the file, so the about box and the logon can show the version of the program file itself,
// not a number compiled into the library that reads it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sys {

struct VersionInfo {
  std::string fileVersion;      // "FileVersion", e.g. "0.1.0"
  std::string fileDescription;  // "FileDescription"
  std::string legalCopyright;   // "LegalCopyright"
  std::string companyName;      // "CompanyName"
  std::string productName;      // "ProductName"
  std::string productVersion;   // "ProductVersion"
  std::string languageId;       // translation code, eight hexadecimal digits, e.g. "040904E4"
  std::string language;         // name of that language, e.g. "English (United States)"
};

// Reads the block from the named file: from the section ".tavros_version" of an ELF file, else
// from the first intact block found by scanning (a bounded amount of) the file. nullopt when the
// file cannot be read, has no block, or the block is damaged (bad length or checksum).
std::optional<VersionInfo> ReadVersionInfo(std::string_view path);

// The block of the running program (ReadVersionInfo of ProgramPath()).
std::optional<VersionInfo> ReadOwnVersionInfo();

}  // namespace sys
