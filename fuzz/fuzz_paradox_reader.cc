#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "paradox_reader_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string fault = paradox::fuzzing::ReadTableEntry(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "property failed: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
