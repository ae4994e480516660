// The codec plug-ins for the fuzz targets that take whole files, so that
// the HEVC, AV1, AVC, JPEG and JPEG 2000 paths are fuzzed too: those of
// LIBORVI_PLUGIN_PATH when it is set, else those of the build tree's plug-in
// folder beside the target (<build>/plugins for <build>/fuzz/<target>).
// Loaded once, from LLVMFuzzerInitialize (replay_main.cc calls it as well),
// and kept until the process ends.
#ifndef ORVI_FUZZ_FUZZ_PLUGINS_H
#define ORVI_FUZZ_FUZZ_PLUGINS_H

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "liborvi/orvi.h"

namespace orvi_fuzz {

inline void load_codec_plugins() {
  if (getenv("LIBORVI_PLUGIN_PATH") == nullptr) {
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n > 0) {
      std::string path(exe, static_cast<size_t>(n));
      path = path.substr(0, path.rfind('/'));  // <build>/fuzz
      path = path.substr(0, path.rfind('/')) + "/plugins";
      setenv("LIBORVI_PLUGIN_PATH", path.c_str(), 0);
    }
  }
  // Never balanced by orvi_deinit: the plug-ins stay for every input.
  (void)orvi_init(nullptr);
}

}  // namespace orvi_fuzz

// LeakSanitizer misreads the dynamic thread-local storage of dlopen'ed
// modules and may crash at exit; without that storage as a root it can only
// report more, never hide a leak (as for the tests that open the modules).
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }
// Debian's libavcodec, which the FFmpeg module loads, brings GLib, which
// keeps a block from its own set-up (as in tests/codecs/hevc/lsan.supp).
extern "C" const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\n"; }

#endif
