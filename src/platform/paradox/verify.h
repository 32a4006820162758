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

// Checks the header of a table that was read against its data: the record count against the
// records the block chain holds, the block count against the file size (`fileSize` bytes) and
// against the chain. The reader tolerates these (it follows the chain); other programs trust
// the header. Returns problems (without the file name).
std::vector<std::string> VerifyTableHeader(const TableFile& table, std::uint64_t fileSize);

// Checks a table family on disk, as `verify` reports it: the .db can be read and its header
// agrees with its data (VerifyTableHeader), its rows are in key order, every file of the family
// (.px, .Xnn/.Ynn, .XGn/.YGn, .mb, .val) is a regular file, a keyed table has its .px and that
// index is sound (VerifyPrimaryIndex), and the secondary indexes are sound
// (VerifySecondaryIndexes). Every problem starts with the name of the file concerned. Never
// throws for damaged or missing files; an empty result means the family is sound.
std::vector<std::string> VerifyTableFamily(const std::filesystem::path& dbPath);

}  // namespace paradox
