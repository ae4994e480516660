/*
 * Runs the function in a forked child, which sends its resident size before the call and its peak
 * after it back through a pipe. The child resets the peak it inherited first, so the second figure
 * belongs to the function alone. The parent reads the pipe, then reaps the child, and marks the
 * run as done only when both figures arrived whole and the child exited normally.
 */
#include "support/memory_probe.h"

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

// A field of /proc/self/status in bytes (0 when unknown).
uint64_t status_bytes(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  unsigned long long kb = 0;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof(line), f)) {
    // The colon keeps a name from matching a longer field that begins with it.
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
      std::sscanf(line + n + 1, "%llu", &kb);
      break;
    }
  }
  std::fclose(f);
  return uint64_t{kb} * 1024;
}

// Resets the peak resident size of this process to its current one (a
// child inherits its parent's peak).
bool reset_peak() {
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  bool ok = std::fputs("5", f) >= 0;
  ok = std::fclose(f) == 0 && ok;
  return ok;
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
  int fds[2];
  if (pipe(fds) != 0) return run;
  // Text still buffered here would be copied by fork and then printed a second time by the child's
  // own flush.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return run;
  }
  if (pid == 0) {
    close(fds[0]);
    uint64_t sizes[2] = {0, 0};
    if (!reset_peak()) _exit(127);
    sizes[0] = status_bytes("VmRSS");
    int code = fn();
    sizes[1] = status_bytes("VmHWM");
    if (write(fds[1], sizes, sizeof(sizes)) != static_cast<ssize_t>(sizeof(sizes))) _exit(126);
    std::fflush(nullptr);
    // _exit skips the exit handlers and static destructors the child inherited from the test
    // process.
    _exit(code & 0xff);
  }
  // With this end open in the parent, read would wait forever for a child that died before
  // writing.
  close(fds[1]);
  uint64_t sizes[2] = {0, 0};
  const bool got = read(fds[0], sizes, sizeof(sizes)) == static_cast<ssize_t>(sizeof(sizes));
  close(fds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return run;
  run.ran = got && WIFEXITED(status);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.start_rss = sizes[0];
  run.peak_rss = sizes[1];
  return run;
}

}  // namespace memory_probe
