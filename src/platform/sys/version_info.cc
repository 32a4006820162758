#include "platform/sys/version_info.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <vector>

#include "platform/sys/program.h"
#include "platform/sys/version_block.h"

namespace sys {
namespace {

using namespace version_block;

// Executables are a few megabytes; the bound keeps a mistaken path (a disk image, a device)
// from being read to its end.
constexpr std::uint64_t kMaxScan = 512ull * 1024 * 1024;
constexpr std::size_t kChunk = 1024 * 1024;

class File {
 public:
  explicit File(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  bool IsOpen() const { return fd_ >= 0; }

  // Reads up to size bytes at offset; returns how many were read (short at the end of the file).
  std::size_t ReadAt(std::uint64_t offset, unsigned char* data, std::size_t size) const {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t got = ::pread(fd_, data + done, size - done, static_cast<off_t>(offset + done));
      if (got < 0) return done;
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    return done;
  }

 private:
  int fd_;
};

std::uint64_t LittleEndian(const unsigned char* data, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = size; i-- > 0;) value = value << 8 | data[i];
  return value;
}

std::optional<VersionInfo> ParsePayload(const std::vector<unsigned char>& payload) {
  std::vector<std::string> texts;
  std::size_t start = 0;
  for (std::size_t i = 0; i < payload.size(); ++i) {
    if (payload[i] == 0) {
      texts.emplace_back(reinterpret_cast<const char*>(payload.data()) + start, i - start);
      start = i + 1;
    }
  }
  if (start != payload.size() || texts.size() % 2 != 0) return std::nullopt;
  VersionInfo info;
  const std::map<std::string_view, std::string VersionInfo::*> fields = {
      {"FileVersion", &VersionInfo::fileVersion},
      {"FileDescription", &VersionInfo::fileDescription},
      {"LegalCopyright", &VersionInfo::legalCopyright},
      {"CompanyName", &VersionInfo::companyName},
      {"ProductName", &VersionInfo::productName},
      {"ProductVersion", &VersionInfo::productVersion},
      {"Translation", &VersionInfo::languageId},
      {"Language", &VersionInfo::language},
  };
  // Unknown names are skipped so that older readers accept blocks with more fields.
  for (std::size_t i = 0; i < texts.size(); i += 2) {
    const auto found = fields.find(texts[i]);
    if (found != fields.end()) info.*(found->second) = texts[i + 1];
  }
  return info;
}

// Checks the candidate block at offset; nullopt when it is no intact block.
std::optional<VersionInfo> ReadBlockAt(const File& file, std::uint64_t offset) {
  unsigned char header[kHeaderSize];
  if (file.ReadAt(offset, header, kHeaderSize) != kHeaderSize) return std::nullopt;
  const auto length = static_cast<std::uint32_t>(LittleEndian(header + kMarkerSize, 4));
  const auto hash = static_cast<std::uint32_t>(LittleEndian(header + kMarkerSize + 4, 4));
  if (length == 0 || length > kMaxPayload) return std::nullopt;
  std::vector<unsigned char> payload(length);
  if (file.ReadAt(offset + kHeaderSize, payload.data(), length) != length) return std::nullopt;
  if (Fnv1a(payload.data(), payload.size()) != hash) return std::nullopt;
  return ParsePayload(payload);
}

enum class ElfLookup { kNotElf, kNoSection, kFound };

// Finds the section ".tavros_version" of a little-endian ELF file. Debug information may hold a
// second copy of the block, so only the section itself counts for ELF files.
ElfLookup FindVersionSection(const File& file, std::uint64_t& offset, std::uint64_t& size) {
  unsigned char header[64];
  if (file.ReadAt(0, header, sizeof(header)) != sizeof(header)) return ElfLookup::kNotElf;
  if (header[0] != 0x7F || header[1] != 'E' || header[2] != 'L' || header[3] != 'F') {
    return ElfLookup::kNotElf;
  }
  const bool is64 = header[4] == 2;
  if ((header[4] != 1 && !is64) || header[5] != 1) return ElfLookup::kNotElf;
  const std::uint64_t sectionTable =
      is64 ? LittleEndian(header + 0x28, 8) : LittleEndian(header + 0x20, 4);
  const std::size_t entrySize = LittleEndian(header + (is64 ? 0x3A : 0x2E), 2);
  const std::size_t count = LittleEndian(header + (is64 ? 0x3C : 0x30), 2);
  const std::size_t namesIndex = LittleEndian(header + (is64 ? 0x3E : 0x32), 2);
  if (entrySize < (is64 ? 64u : 40u) || entrySize > 256 || namesIndex >= count) {
    return ElfLookup::kNoSection;
  }
  const auto sectionAt = [&](std::size_t index, std::uint32_t& name, std::uint64_t& at,
                             std::uint64_t& length) {
    unsigned char entry[256];
    if (file.ReadAt(sectionTable + index * entrySize, entry, entrySize) != entrySize) return false;
    name = static_cast<std::uint32_t>(LittleEndian(entry, 4));
    at = is64 ? LittleEndian(entry + 0x18, 8) : LittleEndian(entry + 0x10, 4);
    length = is64 ? LittleEndian(entry + 0x20, 8) : LittleEndian(entry + 0x14, 4);
    return true;
  };
  std::uint32_t unusedName = 0;
  std::uint64_t namesAt = 0;
  std::uint64_t namesSize = 0;
  if (!sectionAt(namesIndex, unusedName, namesAt, namesSize)) return ElfLookup::kNoSection;
  static constexpr std::string_view kSectionName = ".tavros_version";
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t name = 0;
    std::uint64_t at = 0;
    std::uint64_t length = 0;
    if (!sectionAt(i, name, at, length) || name >= namesSize) continue;
    unsigned char text[kSectionName.size() + 1];
    if (file.ReadAt(namesAt + name, text, sizeof(text)) != sizeof(text)) continue;
    if (std::string_view(reinterpret_cast<const char*>(text), kSectionName.size()) ==
            kSectionName &&
        text[kSectionName.size()] == 0) {
      offset = at;
      size = length;
      return ElfLookup::kFound;
    }
  }
  return ElfLookup::kNoSection;
}

}  // namespace

std::optional<VersionInfo> ReadVersionInfo(std::string_view path) {
  const File file{std::string(path)};
  if (!file.IsOpen()) return std::nullopt;
  std::uint64_t sectionOffset = 0;
  std::uint64_t sectionSize = 0;
  switch (FindVersionSection(file, sectionOffset, sectionSize)) {
    case ElfLookup::kFound: {
      unsigned char start[kMarkerSize];
      if (sectionSize < kHeaderSize ||
          file.ReadAt(sectionOffset, start, kMarkerSize) != kMarkerSize) {
        return std::nullopt;
      }
      for (std::size_t i = 0; i < kMarkerSize; ++i) {
        if (start[i] != (kMaskedMarker[i] ^ kMask)) return std::nullopt;
      }
      return ReadBlockAt(file, sectionOffset);
    }
    case ElfLookup::kNoSection:
      return std::nullopt;
    case ElfLookup::kNotElf:
      break;
  }
  std::array<unsigned char, kMarkerSize> marker{};
  for (std::size_t i = 0; i < kMarkerSize; ++i) {
    marker[i] = static_cast<unsigned char>(kMaskedMarker[i] ^ kMask);
  }
  std::vector<unsigned char> buffer(kChunk + kMarkerSize);
  std::uint64_t offset = 0;
  while (offset < kMaxScan) {
    const std::size_t got = file.ReadAt(offset, buffer.data(), buffer.size());
    if (got < kMarkerSize) break;
    const auto end = buffer.begin() + static_cast<std::ptrdiff_t>(got);
    for (auto it = buffer.begin();; ++it) {
      it = std::search(it, end, marker.begin(), marker.end());
      if (it == end) break;
      const std::uint64_t at = offset + static_cast<std::uint64_t>(it - buffer.begin());
      if (std::optional<VersionInfo> info = ReadBlockAt(file, at)) return info;
    }
    if (got < buffer.size()) break;
    // Chunks overlap by the marker's length less one, so a marker across a border is found once.
    offset += got - (kMarkerSize - 1);
  }
  return std::nullopt;
}

std::optional<VersionInfo> ReadOwnVersionInfo() {
  const std::string path = ProgramPath();
  if (path.empty()) return std::nullopt;
  return ReadVersionInfo(path);
}

}  // namespace sys
