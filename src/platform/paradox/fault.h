#pragma once

// Fault injection for the kill and failure tests of the safe-writing path.
//
// Every file-system change the engine makes (create, write, fsync, rename, unlink) first calls
// fault::Step. In builds with TAVROS_TEST_HOOKS the environment variable TAVROS_FAULT_WRITES=N
// makes the process die (as if killed) at the N-th step, and TAVROS_FAULT_FAIL=N makes the
// N-th step fail with ENOSPC instead. Both are read at the first step and again by Reset().
// Without TAVROS_TEST_HOOKS the calls compile to nothing.

#if defined(TAVROS_TEST_HOOKS)
#include <cstdint>
#endif

namespace paradox::fault {

// Exit status of a process that died at an injected step (the status of a SIGKILL'd shell job).
inline constexpr int kDeathExitCode = 137;

#if defined(TAVROS_TEST_HOOKS)

// Counts one file-system step; dies when the death step is reached. Returns 0, or an errno
// value the caller must treat as the failure of this step.
int Step(const char* what);

// Sets the counter to 0 and reads TAVROS_FAULT_WRITES / TAVROS_FAULT_FAIL again.
void Reset();

// In-process control for tests; 0 switches the injection off. Both reset the counter.
void SetDeathAt(std::int64_t step);
void SetFailureAt(std::int64_t step, int errorNumber);

// Steps counted since the last reset, and the description of the last one.
std::int64_t StepCount();
const char* LastStep();

#else

inline int Step(const char*) {
  return 0;
}
inline void Reset() {}

#endif

}  // namespace paradox::fault
