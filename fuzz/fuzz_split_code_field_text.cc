#include <cstddef>
#include <cstdint>

#include "codes_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return codes::fuzzing::RunFuzzInput(codes::fuzzing::SplitCodeFieldTextEntry, data, size);
}
