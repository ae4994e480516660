// Feeds arbitrary bytes to the orviio PNG reader (loadPNG), as the encoder tool
// would with an input file. Seeds: tests/data/orviio.
#include <cstddef>
#include <cstdint>
#include <string>

#include "decoder_png.h"
#include "orviio_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = orviio_fuzz::input_file(data, size);
  if (path.empty()) return 0;
  InputImage image;
  // The output depth from the input, so that every reduction is reached.
  const int depth = 8 + static_cast<int>(size % 9);
  (void)loadPNG(path.c_str(), depth, &image);
  return 0;
}
