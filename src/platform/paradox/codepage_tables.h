// Static mapping tables behind codepage.h and the dictionary collation; internal.
#pragma once

#include <cstddef>
#include <cstdint>

namespace paradox::detail {

struct CodePageTable {
  std::uint16_t codePage;
  const std::uint16_t* upper;  // 128 code points for bytes 0x80..0xFF
};
extern const CodePageTable kCodePageTables[];
extern const std::size_t kCodePageTableCount;

struct LetterFold {
  std::uint16_t codePoint;
  std::uint16_t base;    // upper-case letter without accents
  std::uint16_t accent;  // upper-case form when accented, else 0
  std::uint8_t lower;
};
// Sorted by code point.
extern const LetterFold kLetterFolds[];
extern const std::size_t kLetterFoldCount;

}  // namespace paradox::detail
