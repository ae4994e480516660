// The threads one decode may use, shared between the core's own workers
// (the tiles of a grid) and the codec plug-ins they call.
#ifndef LIBORVI_CORE_THREAD_BUDGET_H
#define LIBORVI_CORE_THREAD_BUDGET_H

namespace orvi {

// The processors the calling thread may run on (its CPU affinity, which the
// threads it starts inherit), at least 1.
int available_processors();

// The most threads a codec decoding on this thread may use, its caller's
// included: what a CodecThreads scope on this thread gives, else the
// processors.
int codec_threads();

// Within its lifetime, codecs called on this thread use at most `threads`
// threads (at least 1). Scopes nest; the innermost counts.
class CodecThreads {
 public:
  explicit CodecThreads(int threads);
  ~CodecThreads();
  CodecThreads(const CodecThreads&) = delete;
  CodecThreads& operator=(const CodecThreads&) = delete;

 private:
  int m_previous;
};

}  // namespace orvi

#endif
