#pragma once

// Product codes: 16 characters, one code sign (or "?") per code position, and the forms the user
// types and sees on the product selection page.

#include <string>
#include <string_view>

#include "codes/series_code_state.h"

namespace codes {

// The combo boxes of the product selection page, as the code translations read them.
class ProductCodeEditors {
 public:
  virtual ~ProductCodeEditors() = default;
  // Whether the entry of position k's combo box whose text equals the box's current text is
  // flagged not valid for the current choice; false when there is no box or no such entry.
  virtual bool ShownEntryUnavailable(int k) const = 0;
  // The code sign of the selection that position k's chosen entry stands for; '\0' when the box
  // has no chosen entry or the entry stands for no selection.
  virtual char ChosenSelectionSign(int k) const = 0;
};

// A 2-character series code, trimmed and upper-cased; empty (reported) when it is not two signs.
std::string CleanProductSerieStr(std::string_view text);

// A typed product code as 16 characters; each illegal character is reported and becomes "?".
std::string CleanProductCodeStr(const SeriesCodeState& state, std::string_view text);

// The product code as the user sees it ("#" for a shown selection that is no longer valid), or
// empty on failure.
std::string TransProdCodeToEdit(const SeriesCodeState& state, const ProductCodeEditors& editors,
                                std::string_view productCode);

// A typed edit form back to a product code, or empty on failure.
std::string TransProdCodeFromEdit(const SeriesCodeState& state, const ProductCodeEditors& editors,
                                  std::string_view editForm);

// The edit form grouped by the series' sections, as in AB1.20X-4G0.
std::string FormatProductCode(const SeriesCodeState& state, const ProductCodeEditors& editors,
                              std::string_view productCode);

// The series code that the first two non-blank characters of a product code form, cleaned.
std::string FirstSeriesOfCode(std::string_view productCode);

// Does the product code belong to the series? Reports a mismatch.
bool ProductSerieMatchProductCode(std::string_view series, std::string_view productCode);

}  // namespace codes
