// Checking a table's primary index (.px) against its data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace paradox {

class TableFile;

// Verifies the structure of the primary index of `table`: header agrees with the table (key
// fields, sort order, counts), every block reachable from the root exactly once, all leaves on
// the level the header states, every upper entry naming its child's first key and record count,
// one leaf entry per data block in chain order with that block's first key and record count,
// and keys strictly ascending in the index and in the table. Returns the problems found (empty:
// the index is sound). Throws FormatError when the .px cannot be parsed at all.
std::vector<std::string> VerifyPrimaryIndex(const TableFile& table,
                                            const std::filesystem::path& pxPath);
std::vector<std::string> VerifyPrimaryIndexBytes(const TableFile& table,
                                                 std::vector<std::uint8_t> pxBytes,
                                                 const std::string& pxName);

// Checks that the rows of a keyed table are in strictly ascending key order; returns problems.
std::vector<std::string> VerifyKeyOrder(const TableFile& table);

}  // namespace paradox
