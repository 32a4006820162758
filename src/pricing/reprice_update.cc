/*
 * Prepares, applies and undoes price changes on the in-memory price table, and edits its rounding
 * steps. ParseRepriceInputs reads the percentage, amount, currency and discount. ApplyPriceUpdate
 * writes a proposal into the helper fields _AmountNew, _AmountNewCalc, _CurrencyNew and
 * _DiscountNew of each chosen row, and CancelPriceUpdate resets them. CopyChosenProposals moves
 * the proposals of selected rows into AMOUNT, CURRENCY and DISCOUNT and returns the values it
 * replaced, which RestoreStoredPrices writes back. Every walk over the table goes through
 * WalkRows, which hides the moves from the views and returns to the row that was current.
 */
#include "pricing/reprice_update.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include "platform/text/strings.h"
#include "services/runtime.h"
#include "storage/qf_table.h"

namespace pricing {

namespace {

// Results within a millionth of zero become exactly 0.0, which ApplyPriceUpdate then writes as
// "0".
constexpr double kZeroTolerance = 0.000001;
// This is matched as a substring: any amount whose text contains it is left alone, "199999" as
// well as "99999".
constexpr std::string_view kNeverRepriced = "99999";

std::string Trimmed(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return std::string(text.substr(begin, end - begin));
}

std::string TextOf(db::Dataset& row, const char* field) {
  return row.FieldByName(field).AsString();
}

// Anything text::TryStrToInt refuses, an empty text included, counts as 0; the hexadecimal forms
// that function reads are accepted too.
int WholeOrZero(const std::string& text) {
  std::int32_t value = 0;
  return text::TryStrToInt(text, value) ? value : 0;
}

// An empty chooser chooses every row.
bool Chosen(const RowChooser& chosen, db::Dataset& row) {
  return !chosen || chosen(row);
}

// Walks the rows first to last and returns to the row that was current, also after a failure;
// the views see one change at the end.
template <class F>
void WalkRows(db::MemTable& price, F&& body) {
  price.DisableControls();
  const db::Bookmark position = price.GetBookmark();
  try {
    // A pending edit is posted before moving to the first row, so that change is kept rather than
    // lost by the walk.
    if (price.IsEditing()) price.Post();
    for (price.First(); !price.Eof(); price.Next()) body();
  } catch (...) {
    // On failure the row being edited is cancelled rather than posted, and the position and the
    // views are restored before rethrowing; rows already posted stay changed.
    if (price.IsEditing()) price.Cancel();
    storage::RestoreBookmark(&price, position, true);
    price.EnableControls();
    throw;
  }
  storage::RestoreBookmark(&price, position, true);
  price.EnableControls();
}

// A proposal as the amount field holds it: typed with either separator (both are accepted while
// typing), it is stored with the system's, which saving turns into the file's and pricing reads
// strictly. Only a text that reads as an amount is passed here.
std::string StoredAmountText(std::string_view proposal, char separator) {
  std::string amount = Trimmed(proposal);
  for (char& c : amount) {
    // Both '.' and ',' become the separator: with '.', "12,50" is stored as "12.50".
    if (c == '.' || c == ',') c = separator;
  }
  return amount;
}

RepriceIssue IssueOf(db::Dataset& row, std::string amount, std::string reason) {
  return RepriceIssue{row.RecNo(), TextOf(row, "PARTTYPE"), TextOf(row, "CODES"), std::move(amount),
                      std::move(reason)};
}

}  // namespace

std::optional<double> ParseAmountText(std::string_view text) {
  std::string value = Trimmed(text);
  std::size_t digits = 0;
  std::size_t separators = 0;
  // Lenient reading for typed amounts: either '.' or ',' as the decimal point, a sign only as the
  // first character, no exponent and no inner blanks. "1,5" gives 1.5, while "1.000,5" and "1 5"
  // give none.
  for (std::size_t i = 0; i < value.size(); ++i) {
    char& c = value[i];
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.' || c == ',') {
      ++separators;
      c = '.';
    } else if (!((c == '-' || c == '+') && i == 0)) {
      return std::nullopt;
    }
  }
  // A lone sign or separator has no digit.
  if (digits == 0 || separators > 1) return std::nullopt;
  const char* first = value.data();
  // std::from_chars accepts no leading '+'.
  if (*first == '+') ++first;
  double result = 0;
  const auto [end, error] = std::from_chars(first, value.data() + value.size(), result);
  if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  // Only finite values whose size stays below kMaxAmount are accepted; the bound itself is
  // refused.
  if (!std::isfinite(result) || std::fabs(result) >= kMaxAmount) return std::nullopt;
  return result;
}

std::string FormatProposalAmount(double n, char separator) {
  char buffer[64];
  // Rounds to one decimal, then drops a whole part of 0 and a decimal of 0. 12.34 gives "12.3",
  // 12.0 gives "12", 0.5 gives ".5" with a '.' separator, and -0.04 gives "0".
  std::snprintf(buffer, sizeof buffer, "%.1f", n);
  std::string text = buffer;
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.erase(0, 1);
  const std::size_t dot = text.find('.');
  std::string whole = text.substr(0, dot);
  std::string decimal = dot == std::string::npos ? std::string() : text.substr(dot + 1);
  if (whole == "0") whole.clear();
  if (decimal == "0") decimal.clear();
  if (whole.empty() && decimal.empty()) return "0";
  std::string result = negative ? "-" : "";
  result += whole;
  if (!decimal.empty()) {
    result += separator;
    result += decimal;
  }
  return result;
}

RepriceInputs ParseRepriceInputs(std::string_view percent, std::string_view amount,
                                 std::string_view currency, std::string_view discount) {
  RepriceInputs inputs;
  // A blank percentage or amount means 0. Any other text must pass ParseAmountText, or the call
  // throws and names the field.
  auto number = [](std::string_view text, const char* what) {
    if (Trimmed(text).empty()) return 0.0;
    const std::optional<double> value = ParseAmountText(text);
    if (!value) {
      throw std::invalid_argument("'" + std::string(text) + "' is not a valid " + what);
    }
    return *value;
  };
  inputs.percent = number(percent, "percentage");
  inputs.amount = number(amount, "amount");
  inputs.currency = text::UpperCase(Trimmed(currency));
  // An empty currency is allowed and means no change; more than three characters is refused.
  if (inputs.currency.size() > 3) {
    throw std::invalid_argument("'" + std::string(currency) + "' is not a currency code");
  }
  inputs.discount = WholeOrZero(Trimmed(discount));
  // A discount that is no whole number, or lies outside 0..999, silently becomes 0, which
  // ApplyPriceUpdate treats as no new discount.
  if (inputs.discount < 0 || inputs.discount > 999) inputs.discount = 0;
  return inputs;
}

std::string DescribeIssue(const RepriceIssue& issue) {
  return "row " + std::to_string(issue.row) + " (item " + issue.item + ", code " + issue.codes +
         "): amount '" + issue.amount + "' " + issue.reason;
}

std::optional<double> RepricedAmount(const TRoundingList& list, const RepriceInputs& inputs,
                                     std::string_view oldAmount) {
  // Never-repriced amounts and amounts that are no number give no proposal.
  if (oldAmount.find(kNeverRepriced) != std::string_view::npos) return std::nullopt;
  const std::optional<double> old = ParseAmountText(oldAmount);
  if (!old) return std::nullopt;
  // The new amount is old × (1 + percent / 100) + amount, rounded by RoundPrice with the list: old
  // 100, percent 10 and amount 2 give 112 before rounding.
  const double n = RoundPrice(list, (inputs.percent / 100 + 1) * *old + inputs.amount);
  return std::fabs(n) <= kZeroTolerance ? 0.0 : n;
}

RepriceOutcome ApplyPriceUpdate(db::MemTable& price, const TRoundingList& list,
                                const RepriceInputs& inputs, const RowChooser& chosen) {
  RepriceOutcome outcome;
  const char separator = services::DecimalSeparator();
  WalkRows(price, [&] {
    // Only chosen rows are touched, and outcome.concerned counts them whether they are selected or
    // not.
    if (!Chosen(chosen, price)) return;
    ++outcome.concerned;
    const std::string amount = TextOf(price, "AMOUNT");
    if (price.FieldByName("_Selected").AsBoolean()) {
      std::optional<double> n;
      // A never-repriced amount raises no issue; it simply keeps its own text as the proposal
      // below.
      if (amount.find(kNeverRepriced) == std::string::npos) {
        if (!ParseAmountText(amount)) {
          outcome.issues.push_back(IssueOf(price, amount, "is not a number; left unchanged"));
        } else {
          n = RepricedAmount(list, inputs, amount);
          // The proposal is stored as text, so it must read back within ParseAmountText's limits;
          // a result that does not is reported, and the row keeps its amount.
          if (n && !ParseAmountText(FormatProposalAmount(*n, '.'))) {
            outcome.issues.push_back(IssueOf(price, amount, "would overflow; left unchanged"));
            n.reset();
          }
        }
      }
      price.Edit();
      // _AmountNewCalc holds the number of a recalculated row and 0 otherwise; an exact 0 is
      // written as "0" rather than formatted.
      if (n) {
        ++outcome.recalculated;
        price.FieldByName("_AmountNewCalc").SetAsFloat(*n);
        price.FieldByName("_AmountNew")
            .SetAsString(*n == 0.0 ? "0" : FormatProposalAmount(*n, separator));
      } else {
        price.FieldByName("_AmountNewCalc").SetAsFloat(0.0);
        price.FieldByName("_AmountNew").SetAsString(amount);
      }
      // An empty currency or a discount of 0 leaves the row's earlier currency and discount
      // proposals as they are.
      if (!inputs.currency.empty()) price.FieldByName("_CurrencyNew").SetAsString(inputs.currency);
      if (inputs.discount > 0) price.FieldByName("_DiscountNew").SetAsInteger(inputs.discount);
    } else {
      // The calculated value is cleared, and blank proposals are filled from the stored values, so
      // every chosen row ends up with a complete set of proposals.
      price.Edit();
      price.FieldByName("_AmountNewCalc").SetAsFloat(0.0);
      // Proposals an earlier apply left on a row taken out of the choice stay.
      db::Field& amountNew = price.FieldByName("_AmountNew");
      if (amountNew.AsString().empty()) amountNew.SetAsString(amount);
      db::Field& currencyNew = price.FieldByName("_CurrencyNew");
      if (currencyNew.AsString().empty()) currencyNew.SetAsString(TextOf(price, "CURRENCY"));
      db::Field& discountNew = price.FieldByName("_DiscountNew");
      if (discountNew.IsNull()) discountNew.SetAsInteger(WholeOrZero(TextOf(price, "DISCOUNT")));
    }
    price.Post();
  });
  return outcome;
}

// Unlike ApplyPriceUpdate, resets every chosen row whether selected or not, overwriting all four
// proposals with the stored values, and returns how many rows that was.
int CancelPriceUpdate(db::MemTable& price, const RowChooser& chosen) {
  int count = 0;
  WalkRows(price, [&] {
    if (!Chosen(chosen, price)) return;
    ++count;
    price.Edit();
    price.FieldByName("_AmountNewCalc").SetAsFloat(0.0);
    price.FieldByName("_CurrencyNew").SetAsString(TextOf(price, "CURRENCY"));
    price.FieldByName("_DiscountNew").SetAsInteger(WholeOrZero(TextOf(price, "DISCOUNT")));
    price.FieldByName("_AmountNew").SetAsString(TextOf(price, "AMOUNT"));
    price.Post();
  });
  return count;
}

std::vector<StoredPrice> CopyChosenProposals(db::MemTable& price, const RowChooser& chosen) {
  // A malformed proposal must not reach the tables, nor half of the rows be copied before it.
  std::vector<RepriceIssue> issues;
  WalkRows(price, [&] {
    if (!Chosen(chosen, price) || !price.FieldByName("_Selected").AsBoolean()) return;
    const std::string amountNew = TextOf(price, "_AmountNew");
    // A proposal equal to the stored text is not checked, so an old amount that is no number can
    // still pass through unchanged.
    if (amountNew == TextOf(price, "AMOUNT")) return;
    if (!ParseAmountText(amountNew)) {
      issues.push_back(IssueOf(price, amountNew, "is not a number; nothing was saved"));
    }
  });
  // All issues are joined by "; " into one exception, thrown before the second walk changes any
  // row.
  if (!issues.empty()) {
    std::string message;
    for (const RepriceIssue& issue : issues) {
      if (!message.empty()) message += "; ";
      message += DescribeIssue(issue);
    }
    throw std::invalid_argument(message);
  }
  std::vector<StoredPrice> stored;
  const char separator = services::DecimalSeparator();
  WalkRows(price, [&] {
    if (!Chosen(chosen, price) || !price.FieldByName("_Selected").AsBoolean()) return;
    // The replaced values are captured before the row is edited; RestoreStoredPrices needs exactly
    // these values to undo the copy.
    stored.push_back(StoredPrice{TextOf(price, "ID"), TextOf(price, "AMOUNT"),
                                 TextOf(price, "CURRENCY"), TextOf(price, "DISCOUNT"),
                                 TextOf(price, "_AmountNew"),
                                 price.FieldByName("_AmountNewCalc").AsFloat()});
    const db::Field& discountNew = price.FieldByName("_DiscountNew");
    // A null discount proposal is stored as "0".
    const std::string discount =
        discountNew.IsNull() ? "0" : std::to_string(discountNew.AsInteger());
    const std::string amountNew = TextOf(price, "_AmountNew");
    const std::string amount =
        amountNew == TextOf(price, "AMOUNT") ? amountNew : StoredAmountText(amountNew, separator);
    price.Edit();
    price.FieldByName("CURRENCY").SetAsString(TextOf(price, "_CurrencyNew"));
    price.FieldByName("DISCOUNT").SetAsString(discount);
    price.FieldByName("AMOUNT").SetAsString(amount);
    price.FieldByName("_AmountNewCalc").SetAsFloat(0.0);
    // Afterwards the proposal equals the new stored amount and the calculated value is 0, so a
    // second copy skips this row's check.
    price.FieldByName("_AmountNew").SetAsString(amount);
    price.Post();
  });
  return stored;
}

// Rows are found by ID, and an ID no longer in the table is skipped. A pending edit is cancelled,
// not posted, before moving. Only the five saved fields are written back; _CurrencyNew and
// _DiscountNew keep what copying left.
void RestoreStoredPrices(db::MemTable& price, const std::vector<StoredPrice>& stored) {
  price.DisableControls();
  const db::Bookmark position = price.GetBookmark();
  if (price.IsEditing()) price.Cancel();
  for (const StoredPrice& row : stored) {
    if (!price.Locate("ID", db::Value(row.id))) continue;
    price.Edit();
    price.FieldByName("AMOUNT").SetAsString(row.amount);
    price.FieldByName("CURRENCY").SetAsString(row.currency);
    price.FieldByName("DISCOUNT").SetAsString(row.discount);
    price.FieldByName("_AmountNew").SetAsString(row.amountNew);
    price.FieldByName("_AmountNewCalc").SetAsFloat(row.amountNewCalc);
    price.Post();
  }
  storage::RestoreBookmark(&price, position, true);
  price.EnableControls();
}

void EditRoundingSteps(db::MemTable& rounding, const std::vector<RoundingEdit>& edits) {
  if (!rounding.Active()) throw std::invalid_argument("the rounding steps are not loaded");
  const db::Field& range = rounding.FieldByName("Range");
  // All edits are checked before any row changes: decimals must lie within
  // kMinDecimals..kMaxDecimals and the range must already exist, so a bad edit leaves the table as
  // it was.
  for (const RoundingEdit& edit : edits) {
    if (edit.decimals < kMinDecimals || edit.decimals > kMaxDecimals) {
      throw std::invalid_argument(
          "decimals " + std::to_string(edit.decimals) + " of range " + std::to_string(edit.range) +
          " lie outside " + std::to_string(kMinDecimals) + ".." + std::to_string(kMaxDecimals));
    }
    bool found = false;
    for (int row = 0; row < rounding.RecordCount() && !found; ++row) {
      // A linear scan comparing each row's Range with the edit.
      found = rounding.ValueAt(row, range).AsInteger() == edit.range;
    }
    if (!found) {
      throw std::invalid_argument("there is no rounding step of range " +
                                  std::to_string(edit.range) + "; steps cannot be added");
    }
  }
  rounding.DisableControls();
  const db::Bookmark position = rounding.GetBookmark();
  try {
    if (rounding.IsEditing()) rounding.Post();
    // Edits apply in order, so when two edits name the same range the later one wins.
    for (const RoundingEdit& edit : edits) {
      if (!rounding.Locate("Range", db::Value(static_cast<long long>(edit.range)))) continue;
      rounding.Edit();
      rounding.FieldByName("Decimals").SetAsInteger(edit.decimals);
      rounding.Post();
    }
  } catch (...) {
    if (rounding.IsEditing()) rounding.Cancel();
    storage::RestoreBookmark(&rounding, position, true);
    rounding.EnableControls();
    throw;
  }
  storage::RestoreBookmark(&rounding, position, true);
  rounding.EnableControls();
}

std::vector<RoundingEdit> ParseRoundingEdits(std::string_view text) {
  std::vector<RoundingEdit> edits;
  int lineNumber = 0;
  // Lines end at '\n', and a trailing '\r' is dropped after trimming. Blank lines and lines
  // starting with '#' are skipped but still counted, so the line numbers in messages match the
  // text.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string line = Trimmed(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    // The first blank or tab splits the range from the decimals. The decimals part is trimmed, so
    // several blanks are allowed, but a third word fails: "100 2" gives {100, 2}, and "100 2 x"
    // throws. Both numbers take whatever text::TryStrToInt takes, hexadecimal included.
    const std::size_t gap = line.find_first_of(" \t");
    std::int32_t range = 0;
    std::int32_t decimals = 0;
    if (gap == std::string::npos || !text::TryStrToInt(line.substr(0, gap), range) ||
        !text::TryStrToInt(Trimmed(line.substr(gap)), decimals)) {
      throw std::invalid_argument("rounding line " + std::to_string(lineNumber) + ": '" + line +
                                  "' is not RANGE DECIMALS");
    }
    edits.push_back({range, decimals});
  }
  return edits;
}

}  // namespace pricing
