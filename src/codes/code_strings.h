#pragma once

// Code filter strings: up to 16 fields separated by ";", one per code position, each empty, a
// text of code signs, "*", "0", or groups ":" codes. These operations clean, split, parse, compare
// and rewrite them for the item filters, the selection trees, the product selection page and
// generation. None touches a table; the ones that need the open series read a SeriesCodeState.

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "codes/series_code_state.h"
#include "codes/sign_set.h"

namespace codes {

// Field k (1-based) of a code filter string; empty when the string has fewer fields or k < 1. The
// result points into str.
std::string_view GetCodeField(std::string_view str, int k);

// Replaces field k (0..16) of str with value; see the definition for the exact shape. Throws
// KvtError (2002) for k outside 0..16.
std::string SetCodeField(std::string_view value, std::string_view str, int k);

// A parsed field: the groups it names (empty: any group) and its signs (empty: no restriction).
struct ParsedCodeField {
  bool ok = true;
  GroupSet groups;
  SignSet signs;
};

// Parses field k (1..16) for matching. A group outside 0..99, a bad range or a position outside
// 1..16 gives ok false with both sets empty. Reports nothing.
ParsedCodeField ParseCodeField(const SeriesCodeState& state, int k, std::string_view str);

// Field k split for the product selection page and generation: its groups (0..103) and its codes
// as text ("*" expanded to the whole alphabet).
struct SplitCode {
  GroupSet groups;
  std::string codes;
};

// Throws KvtError for a group list item that is no whole number or lies outside 0..255; groups
// 104..255 are ignored and a bad range adds nothing.
SplitCode SplitCodeStr(const SeriesCodeState& state, int k, std::string_view str);
// The same into a caller's result, reusing its text buffer in loops.
void SplitCodeStr(const SeriesCodeState& state, int k, std::string_view str, SplitCode& out);

// Field k as two display texts. Reports nothing.
struct CodeFieldText {
  bool ok = true;
  std::string groups;
  std::string codes;
};
CodeFieldText SplitCodeFieldText(int k, std::string_view str);

// Do two parsed fields admit a common choice?
bool CodeFieldsMatch(const GroupSet& g1, const GroupSet& g2, const SignSet& c1, const SignSet& c2);

// Does the item's filter admit the selection's code string (positions 1..16)? An empty selection
// string matches every item. Throws KvtError (2002) when a field cannot be parsed.
bool CodeStrMatches(const SeriesCodeState& state, std::string_view itemStr,
                    std::string_view selectionStr);

// Groups 0..99 in ascending order, separated by ",".
std::string GroupSetToText(const GroupSet& groups);

// The characters of text that belong to set, in their order, duplicates kept.
std::string KeepSignsInSet(std::string_view text, const SignSet& set);

// One field per position: "0:0" at "M" positions and "0:*" elsewhere up to index last (0-based
// into kinds); beyond it "0:*" when fill is set, nothing otherwise. Empty when kinds is too short.
std::string MakeAnyCodeStr(std::span<const std::string> kinds, int last, bool fill);

// Flag sum 0..31 to its multiple-selection sign; throws KvtError (2002) otherwise.
char MulValueToSign(int value);
// The flag signs of a multiple-selection sign in the order 1 2 4 8 G ("0" gives none); throws
// KvtError (2002) for a sign outside "0".."X".
std::string MulSignToBases(char sign);

// The signs that the items admit at one position, per group 0..99.
using ValidCodeTable = std::array<SignSet, 100>;

// May a selection of group g with this code be offered at a position, given the position's
// valid-code table and the page's group restriction for it (empty: none)? Reports an illegal group.
bool CheckCodeValid(const ValidCodeTable& valid, const GroupSet& restriction, int g,
                    std::string_view code);

// The first legal candidate that is not used yet, empty when there is none. Reports (and gives
// empty for) a candidate that is not legal.
std::string GetCode(const SignSet& used, const SignSet& legal, std::string_view candidates);

// The sign set of every field ("*" fields take allSigns). False, reported, for a string with a
// non-empty field beyond position 16; the sets are then empty.
bool GetCodeStrings(std::string_view str, std::string_view allSigns,
                    std::array<SignSet, kCodePositions>& sets);

}  // namespace codes
