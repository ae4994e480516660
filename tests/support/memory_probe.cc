#include "support/memory_probe.h"

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVI_PROBE_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ORVI_PROBE_UNDER_ASAN 1
#endif

namespace memory_probe {

namespace {

// VmRSS of this process in bytes (0 when unknown).
uint64_t resident_bytes() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  unsigned long long kb = 0;
  while (std::fgets(line, sizeof(line), f)) {
    if (std::sscanf(line, "VmRSS: %llu kB", &kb) == 1) break;
  }
  std::fclose(f);
  return uint64_t{kb} * 1024;
}

}  // namespace

bool available() {
#ifdef ORVI_PROBE_UNDER_ASAN
  return false;
#else
  return true;
#endif
}

ChildRun run_in_child(const std::function<int()>& fn) {
  ChildRun run;
  std::fflush(nullptr);
  run.start_rss = resident_bytes();
  pid_t pid = fork();
  if (pid < 0) return run;
  if (pid == 0) {
    int code = fn();
    std::fflush(nullptr);
    _exit(code & 0xff);
  }
  int status = 0;
  struct rusage usage;
  std::memset(&usage, 0, sizeof(usage));
  if (wait4(pid, &status, 0, &usage) != pid) return run;
  run.ran = WIFEXITED(status);
  run.exit_code = run.ran ? WEXITSTATUS(status) : -1;
  run.peak_rss = static_cast<uint64_t>(usage.ru_maxrss) * 1024;
  return run;
}

}  // namespace memory_probe
