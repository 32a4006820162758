// Sort orders and the ordering of encoded keys.
//
// Binary sort orders compare Alpha bytes as unsigned values, which is what the engine does.
// Dictionary orders ("intl", "ANSIINTL", ...) use the language driver's collation, which is not
// published. The weights below reproduce its known properties: blanks before other symbols,
// symbols before digits, digits before letters, letters case- and accent-insensitive first;
// for keys made of upper-case letters, digits and blanks this equals the byte order. Further
// ties are broken by accent, then by case (lower case first), then by bytes, so that distinct
// values never compare equal.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/paradox/codepage.h"
#include "platform/paradox/codepage_tables.h"
#include "platform/paradox/files.h"
#include "platform/paradox/format.h"

namespace paradox {

namespace detail {
struct CollationWeights {
  struct Weight {
    std::uint32_t primary = 0;
    std::uint16_t secondary = 0;
    std::uint8_t tertiary = 0;
  };
  std::array<Weight, 256> byByte;
};
}  // namespace detail

namespace {

constexpr SortOrderInfo kSortOrders[] = {
    {0x00, "ascii", 437, Collation::kBinary},
    {0xB7, "intl", 437, Collation::kDictionary},
    {84, "intl850", 850, Collation::kDictionary},
    {130, "nordan", 865, Collation::kDictionary},
    {230, "nordan40", 865, Collation::kDictionary},
    {240, "swedfin", 437, Collation::kDictionary},
    {0x4C, "DBWINUS0", 1252, Collation::kBinary},
    {64, "DBWINWE0", 1252, Collation::kDictionary},
    {0x62, "ANSIINTL", 1252, Collation::kDictionary},
    {17, "ANSII850", 1252, Collation::kDictionary},
    {93, "ANSISPAN", 1252, Collation::kDictionary},
    {24, "BLLT1DE0", 1252, Collation::kDictionary},
    {55, "BLLT1US0", 1252, Collation::kDictionary},
    {3, "china", 936, Collation::kBinary},
    {20, "BLROM800", 0, Collation::kBinary},
    {220, "DB850DE0", 850, Collation::kDictionary},
    {221, "DB437DE0", 437, Collation::kDictionary},
    {143, "ancyrr", 1251, Collation::kDictionary},
    {129, "db866ru0", 866, Collation::kDictionary},
};

constexpr std::uint32_t kBlankWeight = 1;
constexpr std::uint32_t kSymbolBase = 0x100;
constexpr std::uint32_t kDigitBase = 0x20000;
constexpr std::uint32_t kLetterBase = 0x30000;

detail::CollationWeights::Weight WeightOf(char32_t c) {
  detail::CollationWeights::Weight w;
  if (c == 0) return w;
  if (c == U' ' || c == 0xA0) {
    w.primary = kBlankWeight;
    return w;
  }
  if (c >= U'0' && c <= U'9') {
    w.primary = kDigitBase + (c - U'0');
    return w;
  }
  if (c == 0xB9 || c == 0xB2 || c == 0xB3) {  // superscript one, two, three
    w.primary = kDigitBase + (c == 0xB9 ? 1 : c == 0xB2 ? 2 : 3);
    w.secondary = static_cast<std::uint16_t>(c);
    return w;
  }
  if (c < 0x80) {
    if (c >= U'A' && c <= U'Z') {
      w.primary = kLetterBase + c;
      w.tertiary = 1;
    } else if (c >= U'a' && c <= U'z') {
      w.primary = kLetterBase + (c - 0x20);
    } else {
      w.primary = kSymbolBase + c;
    }
    return w;
  }
  const auto* begin = detail::kLetterFolds;
  const auto* end = detail::kLetterFolds + detail::kLetterFoldCount;
  const auto* it = std::lower_bound(
      begin, end, c, [](const detail::LetterFold& f, char32_t v) { return f.codePoint < v; });
  if (it != end && it->codePoint == c) {
    w.primary = kLetterBase + it->base;
    w.secondary = it->accent;
    w.tertiary = it->lower ? 0 : 1;
    return w;
  }
  w.primary = kSymbolBase + c;
  return w;
}

const detail::CollationWeights* WeightsFor(std::uint16_t codePage) {
  static std::mutex mutex;
  static std::map<std::uint16_t, std::unique_ptr<detail::CollationWeights>> cache;
  std::lock_guard lock(mutex);
  auto& slot = cache[codePage];
  if (!slot) {
    slot = std::make_unique<detail::CollationWeights>();
    for (int b = 0; b < 256; ++b) {
      slot->byByte[b] = WeightOf(CodePageToUnicode(codePage, static_cast<std::uint8_t>(b)));
    }
  }
  return slot.get();
}

int CompareDictionary(const detail::CollationWeights& weights, const std::uint8_t* a,
                      const std::uint8_t* b, std::size_t width) {
  const std::size_t la = DecodeAlpha(a, width).size();
  const std::size_t lb = DecodeAlpha(b, width).size();
  const std::size_t common = std::min(la, lb);
  for (std::size_t i = 0; i < common; ++i) {
    const std::uint32_t pa = weights.byByte[a[i]].primary;
    const std::uint32_t pb = weights.byByte[b[i]].primary;
    if (pa != pb) return pa < pb ? -1 : 1;
  }
  if (la != lb) return la < lb ? -1 : 1;
  for (std::size_t i = 0; i < common; ++i) {
    const std::uint16_t sa = weights.byByte[a[i]].secondary;
    const std::uint16_t sb = weights.byByte[b[i]].secondary;
    if (sa != sb) return sa < sb ? -1 : 1;
  }
  for (std::size_t i = 0; i < common; ++i) {
    const std::uint8_t ta = weights.byByte[a[i]].tertiary;
    const std::uint8_t tb = weights.byByte[b[i]].tertiary;
    if (ta != tb) return ta < tb ? -1 : 1;
  }
  const int c = std::memcmp(a, b, width);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

std::span<const SortOrderInfo> KnownSortOrders() {
  return kSortOrders;
}

std::optional<SortOrderInfo> FindSortOrder(std::string_view sortOrderId,
                                           std::uint8_t sortOrderByte) {
  if (!sortOrderId.empty()) {
    for (const SortOrderInfo& s : kSortOrders) {
      if (EqualsNoCase(s.name, sortOrderId)) return s;
    }
    return std::nullopt;
  }
  for (const SortOrderInfo& s : kSortOrders) {
    if (s.id == sortOrderByte) return s;
  }
  return std::nullopt;
}

KeyCollator::KeyCollator(Collation collation, std::uint16_t codePage)
    : collation_(collation), codePage_(codePage) {
  if (collation_ == Collation::kDictionary) weights_ = WeightsFor(EffectiveCodePage(codePage));
}

KeyCollator KeyCollator::ForHeader(const FileHeader& header) {
  std::uint16_t codePage = header.codePage;
  Collation collation = Collation::kDictionary;
  if (std::optional<SortOrderInfo> info = FindSortOrder(header.sortOrderId, header.sortOrder)) {
    collation = info->collation;
    if (codePage == 0 && !HasDataHeader(header.fileType, header.fileVersionId)) {
      codePage = info->codePage;
    }
  } else if (header.sortOrderId.find("ascii") != std::string::npos) {
    collation = Collation::kBinary;
  }
  if (codePage == 0) codePage = 437;
  return KeyCollator(collation, codePage);
}

int KeyCollator::CompareField(const FieldDesc& field, const std::uint8_t* a,
                              const std::uint8_t* b) const {
  const std::size_t size = field.StorageSize();
  if (field.type == FieldType::kAlpha && weights_ != nullptr) {
    return CompareDictionary(*weights_, a, b, size);
  }
  const int c = std::memcmp(a, b, size);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int KeyCollator::Compare(std::span<const FieldDesc> fields, const std::uint8_t* a,
                         const std::uint8_t* b) const {
  for (const FieldDesc& f : fields) {
    if (int c = CompareField(f, a, b); c != 0) return c;
    a += f.StorageSize();
    b += f.StorageSize();
  }
  return 0;
}

}  // namespace paradox
