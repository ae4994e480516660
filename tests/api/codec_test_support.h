// Support of the public-interface codec tests: other encoders' commands that
// make bitstreams, independent decoders that give the reference samples, and
// the library's own decoding of a file, all through the public interface.
#ifndef ORVI_TESTS_API_CODEC_TEST_SUPPORT_H
#define ORVI_TESTS_API_CODEC_TEST_SUPPORT_H

#include <cstddef>
#include <functional>
#include <string>

#include "plugin_harness.h"
#include "support/heif_walker.h"

namespace codec_test {

using plugin_harness::Bytes;
using plugin_harness::Image;

// A test picture: YCbCr of the chroma format, or monochrome.
Image picture(int width, int height, orvi_chroma chroma, int depth, uint32_t seed = 3);

// A path in this process's temporary directory.
std::string temp_path(const std::string& name);
// A path in the test output directory (LIBORVI_TEST_OUTPUT_DIR), where the
// files our writer makes are kept for the conformance check.
std::string output_path(const std::string& name);

// Runs the command and requires it to succeed; the output file's bytes.
Bytes run_tool(const std::string& command, const std::string& output_file);

// Other encoders, on the raw planes of the picture.
Bytes x265_annexb(const orvi_image* pic, const std::string& name, const std::string& extra = "");
// ffmpeg's libx265 encoder, for a stream of another front end.
Bytes ffmpeg_x265_annexb(const orvi_image* pic, const std::string& name);
Bytes aomenc_ivf(const orvi_image* pic, const std::string& name, const std::string& extra = "");

// Independent decoders, giving planes as coded.
Image ffmpeg_hevc(const Bytes& annexb, const std::string& name, int width, int height,
                  orvi_chroma chroma, int depth);
// dav1d on an IVF file or on a low-overhead OBU stream.
Image dav1d_decode(const Bytes& stream, bool ivf, const std::string& name, int width, int height,
                   orvi_chroma chroma, int depth);

// An hvc1 or av01 item's bitstream (taken out by the walker) decoded by the
// independent decoder, ffmpeg or dav1d, at the size of its ispe and the
// chroma and depth of its configuration box.
Image independent_decode(const heif_walker::Item& item, const std::string& name);
// A grid's tiles, each decoded by the independent decoder, put together in
// row order and cut to the grid's output size: what the library must give for
// the grid item.
Image independent_grid_decode(const heif_walker::File& file, uint32_t grid_id,
                              const std::string& name);

// The primary image of a file, read in a fresh context and decoded by the
// library in its coded form (colourspace and chroma undefined).
struct Decoded {
  Image image;
  int luma_bits = 0, chroma_bits = 0, width = 0, height = 0;
};
// With the decoder of that id when given (decoding options' decoder_id).
Decoded library_decode(const Bytes& file, const char* decoder_id = nullptr);
// The same, converted to the colourspace and chroma asked for.
Image library_decode_as(const Bytes& file, orvi_colorspace cs, orvi_chroma chroma);

// --- child processes ---

// What run_in_child tells of the child.
struct ChildEnd {
  int exit_code = -1;  // when it exited
  int signal = 0;      // when a signal ended it
  bool hung = false;   // still running after the timeout: it was killed
};
// Runs fn in a forked child, which exits with what fn returns (Catch2 is not
// to be used in fn), and waits at most timeout_seconds for it.
ChildEnd run_in_child(const std::function<int()>& fn, int timeout_seconds = 120);

// Limits this process's address space to what it has mapped now and
// `extra_bytes` more (RLIMIT_AS); false when that cannot be done.
bool limit_address_space(size_t extra_bytes);
// False under the address sanitizer, which maps memory of its own as it
// goes and ends the process when it cannot.
using plugin_harness::address_space_limits_testable;

// The limits where a decode begins to lack memory, each tried several times.
struct LimitSweep {
  bool decodes = false;             // with 1 GB to spare
  size_t lowest_kb = 0;             // the lowest limit found at which it decoded
  std::vector<std::string> faults;  // amounts whose child neither decoded nor failed cleanly
};
// Runs `decode` in children, each with some KB of memory left to it (see
// plugin_harness::MemoryTaken): a bisection for the least at which it
// decodes, then `repeats` rounds over 97 to 103 MB and the amounts just
// below that least one. `decode` returns 0 for its result and 1 for an
// error; another exit code, a signal or a hang is a fault.
LimitSweep sweep_address_space_limits(const std::function<int()>& decode, int repeats);
// Requires a sweep of four rounds over `decode` in which it decodes with
// enough memory, and in which every child decodes or fails cleanly.
void check_memory_sweep(const std::function<int()>& decode);

// Threads of this process now (entries of /proc/self/task).
int process_threads();

// Requires equal byte strings; tells the first difference, not the bytes.
void require_same_bytes(const Bytes& ours, const Bytes& reference);

// Requires both images to hold the same planes, sample for sample.
void require_equal(const orvi_image* ours, const orvi_image* reference);

// The samples of every plane of an image (Y, Cb, Cr, R, G, B, alpha,
// interleaved, those it has), row by row. No Catch2 assertion: for other
// threads too.
Bytes planes_of(const orvi_image* img);

}  // namespace codec_test

#endif
