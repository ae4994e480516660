// What the fuzz targets of the orviio readers share: the readers take file
// names, so each input is handed over as an in-memory file.
#ifndef ORVI_FUZZ_ORVIIO_FUZZ_INPUT_H
#define ORVI_FUZZ_ORVIIO_FUZZ_INPUT_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace orviio_fuzz {

// The path of an in-memory file holding exactly the input, or "" when it
// cannot be made. The file is made once and rewritten for every input.
inline std::string input_file(const uint8_t* data, size_t size) {
  static int fd = memfd_create("orviio_fuzz_input", 0);
  if (fd < 0 || ftruncate(fd, 0) != 0) return "";
  size_t done = 0;
  while (done < size) {
    ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) return "";
    done += static_cast<size_t>(n);
  }
  return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace orviio_fuzz

#endif
