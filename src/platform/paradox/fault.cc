#include "platform/paradox/fault.h"

#if defined(TAVROS_TEST_HOOKS)

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace paradox::fault {
namespace {

struct State {
  std::atomic<std::int64_t> count{0};
  std::atomic<std::int64_t> deathAt{0};
  std::atomic<std::int64_t> failAt{0};
  std::atomic<int> failErrno{ENOSPC};
  std::atomic<bool> configured{false};
  std::atomic<const char*> last{""};
};

State& Current() {
  static State state;
  return state;
}

std::int64_t ReadStep(const char* variable) {
  const char* text = std::getenv(variable);
  if (text == nullptr || *text == '\0') return 0;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < 0) return 0;
  return value;
}

void Configure(State& state) {
  state.deathAt = ReadStep("TAVROS_FAULT_WRITES");
  state.failAt = ReadStep("TAVROS_FAULT_FAIL");
  state.failErrno = ENOSPC;
  state.count = 0;
  state.configured = true;
}

}  // namespace

int Step(const char* what) {
  State& state = Current();
  if (!state.configured) Configure(state);
  const std::int64_t step = ++state.count;
  state.last = what;
  if (step == state.deathAt) {
    // A real crash runs no destructors and flushes no stdio buffers; neither may this.
    static const char kPrefix[] = "paradox fault: dying at ";
    (void)!::write(STDERR_FILENO, kPrefix, sizeof kPrefix - 1);
    (void)!::write(STDERR_FILENO, what, std::strlen(what));
    (void)!::write(STDERR_FILENO, "\n", 1);
    ::_exit(kDeathExitCode);
  }
  if (step == state.failAt) return state.failErrno;
  return 0;
}

void Reset() {
  Configure(Current());
}

void SetDeathAt(std::int64_t step) {
  State& state = Current();
  state.configured = true;
  state.count = 0;
  state.deathAt = step;
}

void SetFailureAt(std::int64_t step, int errorNumber) {
  State& state = Current();
  state.configured = true;
  state.count = 0;
  state.failAt = step;
  state.failErrno = errorNumber;
}

std::int64_t StepCount() {
  return Current().count;
}

const char* LastStep() {
  return Current().last;
}

}  // namespace paradox::fault

#endif
