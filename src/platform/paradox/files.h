// File access shared by the reader, the writer and the tools.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace paradox {

// The whole file as bytes; `extraZeros` zero bytes are appended (without a second allocation).
// Throws FormatError (offset 0) when the file cannot be read or is not a regular file (a
// directory, device or pipe in its place is refused before anything is read).
std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& path,
                                        std::size_t extraZeros = 0);

// The file beside `file` with the same stem and extension `extension` (".px", ".MB", ...), found
// regardless of the case of stem and extension; std::nullopt when there is none.
std::optional<std::filesystem::path> FindSibling(const std::filesystem::path& file,
                                                 const std::string& extension);

// "a directory", "a character device", ... for a st_mode, for messages.
std::string FileKindName(unsigned mode);

// Case-insensitive comparison of ASCII names.
bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace paradox
