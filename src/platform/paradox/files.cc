#include "platform/paradox/files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::string FileKindName(unsigned mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISREG(mode)) return "a regular file";
  return "not a file";
}

std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& path, std::size_t extraZeros) {
  // Opened without blocking and checked before anything is read: a directory reports a size
  // that is no size, a device or pipe never ends, and opening a pipe would wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    throw FormatError(path.string(), 0, std::string("cannot open: ") + std::strerror(errno));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    throw FormatError(path.string(), 0, std::string("cannot open: ") + std::strerror(errno));
  }
  if (!S_ISREG(info.st_mode)) {
    throw FormatError(path.string(), 0, "not a regular file (" + FileKindName(info.st_mode) + ")");
  }
  if (info.st_size < 0) throw FormatError(path.string(), 0, "cannot determine the file size");
  // Read in pieces into reserved space instead of into a zero-filled buffer: for a table of
  // tens of megabytes the zero filling alone costs a third of the read.
  constexpr std::size_t kChunkSize = 256 * 1024;
  const auto total = static_cast<std::size_t>(info.st_size);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(total + extraZeros);
  AdviseHugePages(bytes.data(), bytes.capacity());
  std::vector<std::uint8_t> chunk(std::min(total, kChunkSize));
  while (bytes.size() < total) {
    const std::size_t want = std::min(chunk.size(), total - bytes.size());
    const ssize_t got = ::read(fd, chunk.data(), want);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // Shorter than it was a moment ago: another program is rewriting it.
      throw FormatError(path.string(), bytes.size(),
                        got < 0 ? std::string("read error: ") + std::strerror(errno)
                                : std::string("the file became shorter while it was read"));
    }
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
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
