// Benchmark runs held to some of the processors of the process.
#ifndef ORVI_BENCH_BENCH_CPUS_H
#define ORVI_BENCH_BENCH_CPUS_H

#include <sched.h>

namespace bench_cpus {

// Runs fn with this thread (and the threads it starts) held to the first n
// processors that the process may use; when the affinity cannot be read, on
// all of them.
template <typename F>
auto on_cpus(int n, F fn) {
  cpu_set_t all;
  if (sched_getaffinity(0, sizeof(all), &all) != 0) return fn();
  cpu_set_t some;
  CPU_ZERO(&some);
  int taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < n; cpu++) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &some);
      taken++;
    }
  }
  sched_setaffinity(0, sizeof(some), &some);
  auto result = fn();
  sched_setaffinity(0, sizeof(all), &all);
  return result;
}

}  // namespace bench_cpus

#endif
