// Runs a piece of a test in a child process and reports the child's peak
// resident memory, so that a test can prove a memory bound without timing
// anything. Not meaningful under the address sanitizer (its shadow memory and
// quarantine change every figure): tests skip themselves there.
#ifndef ORVI_TESTS_SUPPORT_MEMORY_PROBE_H
#define ORVI_TESTS_SUPPORT_MEMORY_PROBE_H

#include <cstdint>
#include <functional>

namespace memory_probe {

// False in sanitizer builds, where peak memory is not the program's own.
bool available();

struct ChildRun {
  bool ran = false;        // the child ran and exited normally
  int exit_code = -1;      // what the function returned
  uint64_t start_rss = 0;  // resident bytes of the child before fn ran
  uint64_t peak_rss = 0;   // peak resident bytes of the child while fn ran

  // Peak growth of the child over what it inherited.
  uint64_t growth() const { return peak_rss > start_rss ? peak_rss - start_rss : 0; }
};

// Runs fn in a forked child, whose exit code is fn's result (0 to 255).
ChildRun run_in_child(const std::function<int()>& fn);

}  // namespace memory_probe

#endif
