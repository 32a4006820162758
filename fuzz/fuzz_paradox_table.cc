// Arbitrary bytes as a .db (and, split at a marker, a .px): reading, decoding every cell and
// verifying the index must end in a result or FormatError, never a crash or a hang.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/paradox/table.h"
#include "platform/paradox/verify.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first two bytes tell where the .px image starts (0: no index).
  if (size < 2) return 0;
  const std::size_t split = std::min<std::size_t>(size - 2, data[0] | (data[1] << 8));
  std::vector<std::uint8_t> db(data + 2, data + 2 + (split ? split : size - 2));
  std::vector<std::uint8_t> px(data + 2 + split, data + size);
  try {
    const paradox::TableFile table = paradox::TableFile::FromBytes(std::move(db), "fuzz.db");
    for (std::size_t r = 0; r < table.RowCount(); ++r) {
      for (std::size_t f = 0; f < table.FieldCount(); ++f) (void)table.Get(r, f);
    }
    if (split && table.IsKeyed()) (void)paradox::VerifyPrimaryIndexBytes(table, px, "fuzz.px");
  } catch (const paradox::FormatError&) {
  }
  return 0;
}
