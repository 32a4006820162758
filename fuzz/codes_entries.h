#pragma once

// What the code-string fuzz targets run on one input, kept apart from libFuzzer so that the test
// suite replays the seed corpus through the same checks. Each entry returns an empty text when
// every property held, else a description of the fault.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace codes::fuzzing {

using Entry = std::string (*)(std::string_view data);

std::string ParseCodeFieldEntry(std::string_view data);
std::string SplitCodeStrEntry(std::string_view data);
std::string SplitCodeFieldTextEntry(std::string_view data);
std::string CleanProductCodeStrEntry(std::string_view data);
std::string SetGetCodeFieldEntry(std::string_view data);
std::string CodeStrMatchesEntry(std::string_view data);

// The entry of a corpus folder name ("parse_code_field"), nullptr for an unknown name.
Entry EntryByName(std::string_view name);

// For the libFuzzer targets: runs the entry under a quiet runtime of its own and aborts with the
// fault's description when a property failed.
int RunFuzzInput(Entry entry, const std::uint8_t* data, std::size_t size);

}  // namespace codes::fuzzing
