#pragma once

// Small pieces the code operations share for failing and reporting through the message service.

#include <cstddef>
#include <string>
#include <string_view>

namespace codes {

// Unit names of the reports of this folder.
inline constexpr char kUnitKVT[] = "KVT";
inline constexpr char kUnitCommon[] = "Common";

// Shows a composed text as an error of the unit and operation.
void ReportError(const std::string& message, std::string_view unit, std::string_view operation);

// Length in bytes of the character that starts at text[i]: a whole UTF-8 sequence when one
// starts there, else one byte. Reports show the character the user typed, not a broken byte.
std::size_t CharLengthAt(std::string_view text, std::size_t i);

}  // namespace codes
