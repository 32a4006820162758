#include "platform/paradox/files.h"

#include <sys/mman.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/paradox/format.h"

namespace paradox {
namespace {

// Asks the kernel to back the 2 MiB-aligned part of a large buffer with huge pages. Filling
// tens of megabytes page by page is otherwise dominated by page faults (in a virtual machine
// measured at nine tenths of a 40 MB table's read); huge pages take one fault per 2 MiB.
void AdviseHugePages(std::uint8_t* data, std::size_t size) {
  constexpr std::uintptr_t kHugePage = 2 * 1024 * 1024;
  if (size < 2 * kHugePage) return;
  const auto address = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (address + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (address + size) & ~(kHugePage - 1);
  // Only advice: without huge pages the buffer works the same.
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& path, std::size_t extraZeros) {
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    throw FormatError(path.string(), 0, std::string("cannot open: ") + std::strerror(errno));
  }
  if (std::fseek(file.get(), 0, SEEK_END) != 0) {
    throw FormatError(path.string(), 0, "cannot determine the file size");
  }
  const long size = std::ftell(file.get());
  if (size < 0) throw FormatError(path.string(), 0, "cannot determine the file size");
  std::rewind(file.get());
  // Read in pieces into reserved space instead of into a zero-filled buffer: for a table of
  // tens of megabytes the zero filling alone costs a third of the read.
  constexpr std::size_t kChunkSize = 256 * 1024;
  const auto total = static_cast<std::size_t>(size);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(total + extraZeros);
  AdviseHugePages(bytes.data(), bytes.capacity());
  std::vector<std::uint8_t> chunk(std::min(total, kChunkSize));
  while (bytes.size() < total) {
    const std::size_t want = std::min(chunk.size(), total - bytes.size());
    const std::size_t got = std::fread(chunk.data(), 1, want, file.get());
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
    if (got != want) throw FormatError(path.string(), bytes.size(), "read error");
  }
  bytes.resize(total + extraZeros);
  return bytes;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<std::filesystem::path> FindSibling(const std::filesystem::path& file,
                                                 const std::string& extension) {
  const std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : ".";
  const std::string wanted = file.stem().string() + extension;
  std::error_code ec;
  const std::filesystem::path exact = dir / wanted;
  if (std::filesystem::is_regular_file(exact, ec)) return exact;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (EqualsNoCase(it->path().filename().string(), wanted) && it->is_regular_file(ec)) {
      return it->path();
    }
  }
  return std::nullopt;
}

}  // namespace paradox
