#pragma once

// Summing the price items of a series per generated product. The code filter of every price item
// is compiled once into one sign mask per position, so that pricing thousands of products tests
// each item with a few bit look-ups instead of splitting its code string again per product. The
// compiled test answers exactly what the price filter of the make-price page answers.

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codes/series_code_state.h"

namespace pricing {

// Item numbers of price items run from 1 to 25; 0 is tolerated in stored rows.
inline constexpr int kPriceItemNumbers = 25;

// A price row as pricing needs it.
struct TPriceItem {
  int row = 0;  // 1-based position in the price table, for messages
  int partType = 0;
  std::string amount;
  std::string currency;  // trimmed, upper-cased
  std::string discount;  // trimmed, upper-cased
  // An item without a code filter counts for every product, a "900" item with one for none.
  bool always = false;
  bool never = false;
  // Positions (1-based, ascending) whose field restricts the sign, and the signs it allows.
  std::vector<int> constrained;
  std::array<std::bitset<256>, 17> allowed{};
};

// Compiles one price row. Throws KvtError 2002 naming the row and its item number when a field of
// its code filter cannot be read (a group list that is no number), so that no product is priced
// against a filter nobody can evaluate.
TPriceItem CompilePriceItem(const codes::SeriesCodeState& state, int row, int partType,
                            std::string amount, std::string_view currency,
                            std::string_view discount, std::string_view codesFilter, bool x900);

// Whether the item's code filter admits the product code (positions 3 up to the code's length).
bool Admits(const TPriceItem& item, std::string_view code);

// An amount in the system's number format: blanks around it, an optional sign, digits with at
// most one decimal separator, an optional exponent; nothing else, and only finite values.
std::optional<double> ParsePriceAmount(std::string_view text, char decimalSeparator);
// A whole decimal number (optional '+'), as the discount agreement reads amounts.
std::optional<std::int64_t> WholePriceAmount(std::string_view text);
// The shortest text of up to 15 significant digits, with the system's decimal separator.
std::string FormatPriceAmount(double value, char decimalSeparator);

struct TProductPrice {
  bool ok = true;
  double sum = 0;
  std::string currency;
  std::string discount;
  // One line per admitted item, lines separated by "\r\n"; for a product that is not valid the
  // last line says why.
  std::string preview;
};

// The price items of a series with the names of their item numbers, ready to price products.
class TPriceSummer {
 public:
  // names[i] is the name of price item number i (0..25); missing names are empty.
  TPriceSummer(std::vector<TPriceItem> items, std::vector<std::string> names,
               char decimalSeparator);

  // Sums every admitted item in table order; items disagreeing on currency or discount, or an
  // amount that is not a number, make the product not valid with price 0.
  TProductPrice Price(std::string_view code) const;

  // Code filters tested so far (for the benchmark).
  std::uint64_t Evaluations() const { return evaluations_; }
  const std::vector<TPriceItem>& Items() const { return items_; }

 private:
  std::string ItemLabel(const TPriceItem& item) const;

  std::vector<TPriceItem> items_;
  std::vector<std::string> names_;
  char separator_;
  mutable std::uint64_t evaluations_ = 0;
};

}  // namespace pricing
