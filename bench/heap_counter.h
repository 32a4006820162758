#pragma once

// Live and peak bytes of the heap, for the memory an operation needs at its height. The header
// replaces the global operator new and delete: include it in the one source file of a benchmark
// program, never in two files of one program.

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

std::atomic<std::size_t> gLive{0};
std::atomic<std::size_t> gPeak{0};

// A replacement operator new must get its memory from malloc, and its operator delete give it back
// with free; the compiler cannot know they are a pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  const std::size_t live = gLive += malloc_usable_size(p);
  std::size_t peak = gPeak.load();
  while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
  }
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  gLive -= malloc_usable_size(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}
#pragma GCC diagnostic pop
