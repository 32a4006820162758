#pragma once

// Re-pricing the price rows of a series: every row carries a proposal (new amount, currency and
// discount) beside its stored values. Applying fills the proposals of the chosen rows from a
// percentage, a fixed amount, a currency and a discount; cancelling resets them; saving copies
// the proposals into the stored fields. These work on the price memory table alone; the data
// module binds them to the window and to the update database.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/memtable.h"
#include "pricing/rounding.h"

namespace pricing {

// Amounts are stored as text; anything longer does not fit the field.
inline constexpr std::size_t kAmountTextLength = 30;
// Amounts beyond this are taken as overflow: their text would no longer fit the field and
// doubles no longer hold their cents.
inline constexpr double kMaxAmount = 1e15;

// The number an amount text stands for: an optional sign, digits with at most one decimal
// separator ('.' or ','), surrounding blanks ignored. Letters, a second separator, an exponent or
// a magnitude of kMaxAmount and more give nothing.
std::optional<double> ParseAmountText(std::string_view text);

// n as the proposal text shows it ("#.#"): at most one decimal digit, no digit before the
// separator below 1, no separator when the decimal digit is 0; a value that rounds to nothing
// is "0", never an empty amount.
std::string FormatProposalAmount(double n, char separator);

// What Apply reads from the page.
struct RepriceInputs {
  double percent = 0;
  double amount = 0;
  std::string currency;  // empty: currencies stay
  int discount = 0;      // 0: discounts stay
};

// Reads the page's texts. An empty percent or amount is 0; a text that is not a number throws
// std::invalid_argument before anything is changed. A currency must be up to three letters; a
// discount that is not a whole number counts as none.
RepriceInputs ParseRepriceInputs(std::string_view percent, std::string_view amount,
                                 std::string_view currency, std::string_view discount);

// The rows an operation acts on (the rows the grid shows); empty: every row.
using RowChooser = std::function<bool(db::Dataset& row)>;

// A row whose amount cannot be used, named so the user can find it.
struct RepriceIssue {
  int row = 0;  // 1-based position in the table's order
  std::string item;
  std::string codes;
  std::string amount;
  std::string reason;
};
std::string DescribeIssue(const RepriceIssue& issue);

struct RepriceOutcome {
  int concerned = 0;  // rows walked
  int recalculated = 0;
  std::vector<RepriceIssue> issues;  // rows left as they were
};

// The new amount of one old amount, rounded; nullopt when the old text is not a number or holds
// "99999" (such amounts are never recalculated).
std::optional<double> RepricedAmount(const TRoundingList& list, const RepriceInputs& inputs,
                                     std::string_view oldAmount);

// Apply over the chosen rows of the price table. Rows processed before a failure keep their new
// proposals. Throws std::out_of_range for an empty rounding list once a row needs rounding.
RepriceOutcome ApplyPriceUpdate(db::MemTable& price, const TRoundingList& list,
                                const RepriceInputs& inputs, const RowChooser& chosen);

// Resets the proposals of the chosen rows to the stored values, selected or not.
int CancelPriceUpdate(db::MemTable& price, const RowChooser& chosen);

// The stored values of a row before its proposals were copied over them.
struct StoredPrice {
  std::string id;
  std::string amount;
  std::string currency;
  std::string discount;
  std::string amountNew;
  double amountNewCalc = 0;
};

// Copies the proposals of the chosen, selected rows into AMOUNT, CURRENCY and DISCOUNT. Every
// proposal is checked first: when one amount that would be stored is not a number, nothing is
// copied and std::invalid_argument names the rows. A proposal is stored with the system's decimal
// separator, whichever one it was typed with. Returns what the copied rows held before.
std::vector<StoredPrice> CopyChosenProposals(db::MemTable& price, const RowChooser& chosen);
// Puts rows back as CopyChosenProposals found them (after a save that did not get through).
void RestoreStoredPrices(db::MemTable& price, const std::vector<StoredPrice>& stored);

// ---- the rounding steps dialog ---------------------------------------------------------------
// Only the decimals of an existing step can change: steps are neither added nor removed, and a
// range is never edited. Decimals outside kMinDecimals..kMaxDecimals are refused.
struct RoundingEdit {
  int range = 0;
  int decimals = 0;
};
// Posts the edits into the rounding memory table; all or none (std::invalid_argument names the
// first edit refused). The rounding list is untouched until it is rebuilt.
void EditRoundingSteps(db::MemTable& rounding, const std::vector<RoundingEdit>& edits);
// "RANGE DECIMALS" per line; blank lines and lines starting with '#' are skipped.
std::vector<RoundingEdit> ParseRoundingEdits(std::string_view text);

}  // namespace pricing
