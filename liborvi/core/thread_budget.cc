/*
 * Counts the processors open to the calling thread and keeps a per-thread cap that CodecThreads
 * scopes set and restore, so nested scopes must end in reverse order.
 */
#include "core/thread_budget.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace orvi {

namespace {

thread_local int t_codec_threads = 0;  // 0: no scope

}  // namespace

int available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  // hardware_concurrency() may return 0 when the count is unknown.
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int codec_threads() { return t_codec_threads > 0 ? t_codec_threads : available_processors(); }

CodecThreads::CodecThreads(int threads) : m_previous(t_codec_threads) {
  t_codec_threads = std::max(1, threads);
}

CodecThreads::~CodecThreads() { t_codec_threads = m_previous; }

}  // namespace orvi
