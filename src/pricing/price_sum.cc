/*
 * Compiles price rows once and then prices product codes against them. CompilePriceItem reads each
 * position's field of a row's code filter into a 256-bit sign mask, and Admits tests a code
 * against those masks. TPriceSummer::Price walks all compiled items in table order, adding up the
 * amounts of the admitted ones and checking that they agree on currency and discount.
 * ParsePriceAmount and WholePriceAmount read amounts strictly, and FormatPriceAmount writes one
 * back with the system's separator.
 */
#include "pricing/price_sum.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>

#include "codes/code_strings.h"
#include "codes/product_code.h"
#include "platform/text/format.h"
#include "platform/text/strings.h"
#include "services/kvt_error.h"

namespace pricing {

namespace {

constexpr int kFirstPricedPosition = 3;  // positions 1 and 2 are the series code
constexpr int kLastPosition = 16;

// Strips only spaces and tabs, not the other control characters that text::Trim removes.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

TPriceItem CompilePriceItem(const codes::SeriesCodeState& state, int row, int partType,
                            std::string amount, std::string_view currency,
                            std::string_view discount, std::string_view codesFilter, bool x900) {
  TPriceItem item;
  item.row = row;
  item.partType = partType;
  item.amount = std::move(amount);
  item.currency = text::UpperCase(std::string(TrimBlanks(currency)));
  item.discount = text::UpperCase(std::string(TrimBlanks(discount)));
  // The empty-filter test comes before x900, so a "900" item without a filter still counts for
  // every product.
  if (codesFilter.empty()) {
    item.always = true;
    return item;
  }
  if (x900) {
    item.never = true;
    return item;
  }
  codes::SplitCode field;
  // Each position 3..16 is split on its own. The loop order keeps constrained ascending, which
  // Admits relies on to stop early. A position whose field lists no codes stays unconstrained and
  // admits any sign.
  for (int k = kFirstPricedPosition; k <= kLastPosition; ++k) {
    try {
      codes::SplitCodeStr(state, k, codesFilter, field);
    } catch (const std::exception& error) {
      // Any failure of SplitCodeStr becomes one error naming the row and the item number, and no
      // partly compiled item is returned.
      throw services::KvtError::WithText(
          "2002",
          text::Format("Price row %d (item %d): %s", {row, partType, std::string(error.what())}));
    }
    if (field.codes.empty()) continue;
    item.constrained.push_back(k);
    // Bits are set per byte of the field's codes as they stand; Admits looks up the code's sign
    // after codes::UpperSign.
    for (char c : field.codes) item.allowed[k].set(static_cast<unsigned char>(c));
  }
  return item;
}

bool Admits(const TPriceItem& item, std::string_view code) {
  if (item.always) return true;
  if (item.never) return false;
  // Positions past the code's end or past 16 are not tested. For a 5-character code constrained at
  // {3, 7}, only position 3 decides, and the break relies on the ascending order.
  const int last = std::min(static_cast<int>(code.size()), kLastPosition);
  for (int k : item.constrained) {
    if (k > last) break;
    const char c = code[static_cast<std::size_t>(k - 1)];
    // A '?' at a constrained position never passes, whatever the mask holds.
    if (c == '?' || !item.allowed[k].test(static_cast<unsigned char>(codes::UpperSign(c))))
      return false;
  }
  return true;
}

std::optional<double> ParsePriceAmount(std::string_view text, char decimalSeparator) {
  text = TrimBlanks(text);
  std::string normal;
  normal.reserve(text.size());
  std::size_t i = 0;
  // At most one leading sign. std::from_chars accepts no '+', so that sign is stepped over before
  // the conversion.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) normal.push_back(text[i++]);
  bool digits = false;
  bool separator = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (IsDigit(c)) {
      digits = true;
      normal.push_back(c);
    } else if (c == decimalSeparator && !separator) {
      separator = true;
      normal.push_back('.');
    } else {
      break;
    }
  }
  // A sign or a separator on its own is no number.
  if (!digits) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    normal.push_back('e');
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) normal.push_back(text[i++]);
    const std::size_t exponentStart = i;
    while (i < text.size() && IsDigit(text[i])) normal.push_back(text[i++]);
    // An 'e' without exponent digits, as in "2e" or "2e+", is rejected.
    if (i == exponentStart) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  double value = 0;
  const char* first = normal.data();
  if (*first == '+') ++first;
  const auto [end, error] = std::from_chars(first, normal.data() + normal.size(), value);
  // Values beyond double's range are reported as an error by from_chars and refused, as is any
  // text not consumed to its end.
  if (error != std::errc() || end != normal.data() + normal.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

std::optional<std::int64_t> WholePriceAmount(std::string_view text) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (first != last && *first == '+') ++first;
  // No blanks are skipped, and a '-' is refused even after '+', so the value is never negative:
  // "+12" gives 12, while "12.5", "-3" and "" give none.
  if (first == last || *first == '-') return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last) return std::nullopt;
  return value;
}

std::string FormatPriceAmount(double value, char decimalSeparator) {
  if (value == 0) return "0";  // also -0
  char buffer[400];
  // The fewest significant digits (up to 15) that read back as the value rounded there.
  int digits = 15;
  // Tries 1..15 significant digits in e-notation until strtod reads the text back exactly; a value
  // that needs more keeps 15. For 1234.5 the loop stops at 5 digits with "1.2345e+03".
  for (int p = 1; p <= 15; ++p) {
    std::snprintf(buffer, sizeof buffer, "%.*e", p - 1, value);
    if (std::strtod(buffer, nullptr) == value) {
      digits = p;
      break;
    }
  }
  std::snprintf(buffer, sizeof buffer, "%.*e", digits - 1, value);
  // The exponent is read from that rounded text, so a rounding up to the next power of ten is
  // already counted in it.
  const int exponent = std::atoi(std::strchr(buffer, 'e') + 1);
  // Plain notation as long as it stays readable, as amounts are typed; exponents beyond.
  if (exponent >= -5 && exponent < 15) {
    // Decimals are digits − 1 − exponent, at least 0. 1234.5 gives 5 − 1 − 3 = 1 and prints
    // "1234.5"; 0.1 gives 1 − 1 + 1 = 1 and prints "0.1"; 1e20 stays "1e+20".
    std::snprintf(buffer, sizeof buffer, "%.*f", std::max(0, digits - 1 - exponent), value);
  }
  std::string out = buffer;
  // A value that needs all 15 digits may end in zeros there ("0.300000000000000").
  const std::size_t exp = out.find('e');
  std::string tail = exp == std::string::npos ? std::string() : out.substr(exp);
  if (exp != std::string::npos) out.erase(exp);
  // Zeros are trimmed only from a mantissa that has a point, and only before any exponent. The sum
  // 0.1 + 0.2 keeps 15 digits and ends up as "0.3".
  if (out.find('.') != std::string::npos) {
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
  }
  out += tail;
  // The separator replaces the point only at the end, so all the steps above work on the '.' that
  // snprintf writes.
  for (char& c : out) {
    if (c == '.') c = decimalSeparator;
  }
  return out;
}

TPriceSummer::TPriceSummer(std::vector<TPriceItem> items, std::vector<std::string> names,
                           char decimalSeparator)
    : items_(std::move(items)), names_(std::move(names)), separator_(decimalSeparator) {
  // Pads or cuts the names to 26 entries, so names_[partType] is in range for every item number
  // 0..25 that Price and ItemLabel look up.
  names_.resize(kPriceItemNumbers + 1);
}

std::string TPriceSummer::ItemLabel(const TPriceItem& item) const {
  std::string label = text::Format("price row %d, item %d", {item.row, item.partType});
  // Item numbers outside 0..25 or without a name get the row and number only.
  if (item.partType >= 0 && item.partType <= kPriceItemNumbers &&
      !names_[static_cast<std::size_t>(item.partType)].empty()) {
    label += " \"" + names_[static_cast<std::size_t>(item.partType)] + "\"";
  }
  return label;
}

TProductPrice TPriceSummer::Price(std::string_view code) const {
  TProductPrice result;
  std::string reason;
  for (const TPriceItem& item : items_) {
    // Counts every item tested, admitted or not; the counter is mutable so that the const Price
    // can count.
    ++evaluations_;
    if (!Admits(item, code)) continue;
    // Only item numbers 0..25 get a preview line; an item outside that range still adds its
    // amount, currency and discount.
    if (item.partType >= 0 && item.partType <= kPriceItemNumbers) {
      if (!result.preview.empty()) result.preview += "\r\n";
      // "%s (%s; %s; %s)" of name, amount, currency and discount, built without a format run
      // because it is done for every admitted item of every product.
      result.preview += names_[static_cast<std::size_t>(item.partType)];
      result.preview += " (";
      result.preview += item.amount;
      result.preview += "; ";
      result.preview += item.currency;
      result.preview += "; ";
      result.preview += item.discount;
      result.preview += ')';
    }
    // Once the product is not valid, later items are still previewed but no longer checked, so
    // reason keeps the first failure.
    if (result.ok && !item.currency.empty()) {
      if (result.currency.empty()) {
        result.currency = item.currency;
      } else if (item.currency != result.currency) {
        reason = text::Format("Not valid: currency %s of %s differs from %s",
                              {item.currency, ItemLabel(item), result.currency});
        result.ok = false;
      }
    }
    if (result.ok && !item.discount.empty()) {
      const std::optional<std::int64_t> whole = WholePriceAmount(item.amount);
      // Only an item whose amount is a positive whole number takes part in the discount agreement:
      // "12" counts, while "12.5", "0" and "" do not.
      if (whole && *whole > 0) {
        if (result.discount.empty()) {
          result.discount = item.discount;
        } else if (item.discount != result.discount) {
          reason = text::Format("Not valid: discount %s of %s differs from %s",
                                {item.discount, ItemLabel(item), result.discount});
          result.ok = false;
        }
      }
    }
    if (result.ok && !item.amount.empty()) {
      const std::optional<double> amount = ParsePriceAmount(item.amount, separator_);
      if (!amount) {
        reason = text::Format("Not valid: amount \"%s\" of %s is not a number",
                              {item.amount, ItemLabel(item)});
        result.ok = false;
      } else if (!std::isfinite(result.sum + *amount)) {
        reason = text::Format("Not valid: the sum is out of range at %s", {ItemLabel(item)});
        result.ok = false;
      } else {
        result.sum += *amount;
      }
    }
    // Clearing on every failing pass keeps an invalid product at sum 0, with no currency and no
    // discount.
    if (!result.ok) {
      result.currency.clear();
      result.discount.clear();
      result.sum = 0;
    }
  }
  // The reason is always the last preview line, after the lines of all admitted items.
  if (!result.ok) {
    if (!result.preview.empty()) result.preview += "\r\n";
    result.preview += reason;
  }
  return result;
}

}  // namespace pricing
