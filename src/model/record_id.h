#pragma once

// Identity of the rows of the memory tables while a series is open.

#include <chrono>
#include <string>

namespace model {

inline constexpr int kRecordIDLength = 33;

// 33 characters: the UTC time as yyyymmddhhnnsszzz, a random number 0000..9999 and twelve
// upper-case hexadecimal digits of fresh randomness. Never equal to the ID produced just before.
std::string NewRecordID();

// The same ID for a given moment and given random parts (the randomness is injected in tests).
std::string MakeRecordID(std::chrono::system_clock::time_point now, int randomNumber,
                         unsigned long long random48);

}  // namespace model
