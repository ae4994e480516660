// Feeds arbitrary bytes to the orviio JPEG reader (loadJPEG), as the encoder tool
// would with an input file. Seeds: tests/data/orviio.
#include <cstddef>
#include <cstdint>
#include <string>

#include "jpeg_reader.h"
#include "orviio_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = orviio_fuzz::input_file(data, size);
  if (path.empty()) return 0;
  InputImage image;
  (void)loadJPEG(path.c_str(), &image);
  return 0;
}
