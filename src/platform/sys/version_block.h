#pragma once

// Layout of the version block that tavros_embed_version puts into an executable, shared by the
// generated source (which builds the block at compile time) and ReadVersionInfo.
//
//   16 bytes  marker
//    4 bytes  payload length, little-endian (at most kMaxPayload)
//    4 bytes  FNV-1a hash of the payload, little-endian
//   payload   pairs of NUL-terminated texts: field name, value ("FileVersion", "0.1.0", ...)
//
// The marker is kept here only in masked form, so that a program reading version information
// does not carry a stray copy of the marker outside its own block.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace sys::version_block {

inline constexpr std::size_t kMarkerSize = 16;
inline constexpr std::size_t kHeaderSize = kMarkerSize + 8;
inline constexpr std::size_t kMaxPayload = 64 * 1024;
inline constexpr unsigned char kMask = 0x5A;
// The marker "\x89TAVROS-VERINFO\x01", each byte XOR kMask.
inline constexpr std::array<unsigned char, kMarkerSize> kMaskedMarker = {
    0x89 ^ kMask, 'T' ^ kMask, 'A' ^ kMask, 'V' ^ kMask, 'R' ^ kMask, 'O' ^ kMask,
    'S' ^ kMask,  '-' ^ kMask, 'V' ^ kMask, 'E' ^ kMask, 'R' ^ kMask, 'I' ^ kMask,
    'N' ^ kMask,  'F' ^ kMask, 'O' ^ kMask, 0x01 ^ kMask};

using Field = std::pair<std::string_view, std::string_view>;
inline constexpr std::size_t kFieldCount = 8;
using Fields = std::array<Field, kFieldCount>;

constexpr std::uint32_t Fnv1a(const unsigned char* data, std::size_t size) {
  std::uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= data[i];
    hash *= 16777619u;
  }
  return hash;
}

constexpr std::size_t PayloadSize(const Fields& fields) {
  std::size_t size = 0;
  for (const Field& field : fields) size += field.first.size() + field.second.size() + 2;
  return size;
}

constexpr std::size_t BlockSize(const Fields& fields) {
  return kHeaderSize + PayloadSize(fields);
}

template <std::size_t kSize>
constexpr std::array<unsigned char, kSize> Build(const Fields& fields) {
  static_assert(kSize > kHeaderSize);
  std::array<unsigned char, kSize> block{};
  for (std::size_t i = 0; i < kMarkerSize; ++i) {
    block[i] = static_cast<unsigned char>(kMaskedMarker[i] ^ kMask);
  }
  std::size_t pos = kHeaderSize;
  for (const Field& field : fields) {
    for (const char c : field.first) block[pos++] = static_cast<unsigned char>(c);
    block[pos++] = 0;
    for (const char c : field.second) block[pos++] = static_cast<unsigned char>(c);
    block[pos++] = 0;
  }
  const std::size_t payload = kSize - kHeaderSize;
  const std::uint32_t hash = Fnv1a(block.data() + kHeaderSize, payload);
  for (std::size_t i = 0; i < 4; ++i) {
    block[kMarkerSize + i] = static_cast<unsigned char>((payload >> (8 * i)) & 0xFF);
    block[kMarkerSize + 4 + i] = static_cast<unsigned char>((hash >> (8 * i)) & 0xFF);
  }
  return block;
}

}  // namespace sys::version_block
