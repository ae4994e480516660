/*
 * Encodes test pictures with command-line encoders, decodes streams with ffmpeg or dav1d, and
 * decodes files with the library, so that tests can compare the samples. Data passes to the tools
 * as files in the temporary directory whose names come from the caller's `name`, so a later call
 * with the same name and suffix overwrites the earlier file. The configuration box of an item
 * supplies the chroma and depth that raw decoder output lacks. A second group of functions forks
 * children to run a decode under falling amounts of memory and sorts clean failures from crashes
 * and hangs. A Catch2 listener keeps the library initialised for the whole run.
 */
#include "api/codec_test_support.h"

#include <catch2/catch_test_macros.hpp>
#include <catch2/reporters/catch_reporter_event_listener.hpp>
#include <catch2/reporters/catch_reporter_registrars.hpp>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "test_utils.h"

namespace codec_test {

using plugin_harness::run;

#ifndef ORVI_CODEC_TESTS_WITHOUT_INIT
namespace {

// The library loads the plug-ins of LIBORVI_PLUGIN_PATH once for the run.
class LibraryLifetime : public Catch::EventListenerBase {
 public:
  using Catch::EventListenerBase::EventListenerBase;
  // Runs before the first test case, where no assertion can be recorded, so a failed
  // initialisation is reported by an exception carrying the library's message.
  void testRunStarting(const Catch::TestRunInfo&) override {
    const orvi_error err = orvi_init(nullptr);
    if (err.code != orvi_error_Ok) throw std::runtime_error(err.message);
  }
  void testRunEnded(const Catch::TestRunStats&) override { orvi_deinit(); }
};

}  // namespace

// Registration happens during static initialisation, so linking this file in is enough to install
// the listener. A program built with ORVI_CODEC_TESTS_WITHOUT_INIT gets no orvi_init or
// orvi_deinit from here.
CATCH_REGISTER_LISTENER(LibraryLifetime)
#endif

Image picture(int width, int height, orvi_chroma chroma, int depth, uint32_t seed) {
  Image img = chroma == orvi_chroma_monochrome
                  ? plugin_harness::make_monochrome(width, height, depth, seed)
                  : plugin_harness::make_ycbcr(width, height, chroma, depth, seed);
  REQUIRE(img);
  return img;
}

std::string temp_path(const std::string& name) { return plugin_harness::temp_dir() + "/" + name; }

std::string output_path(const std::string& name) {
  return get_tests_output_file_path(name.c_str());
}

// Success takes both an exit code of 0 and a non-empty output file. The command and its log are
// attached with INFO before the checks, because Catch2 prints only messages already in scope when
// an assertion fails.
Bytes run_tool(const std::string& command, const std::string& output_file) {
  std::string log;
  INFO(command);
  const int rc = run(command, &log);
  INFO(log);
  REQUIRE(rc == 0);
  Bytes out = plugin_harness::read_file(output_file);
  REQUIRE(!out.empty());
  return out;
}

namespace {

std::string x265_csp(orvi_chroma chroma) {
  switch (chroma) {
    case orvi_chroma_monochrome:
      return "i400";
    case orvi_chroma_420:
      return "i420";
    case orvi_chroma_422:
      return "i422";
    default:
      return "i444";
  }
}

// Looks at the Y channel alone, so pictures given to the encoders below need a Y plane, and chroma
// of the same depth.
int depth_of(const orvi_image* pic) {
  return orvi_image_get_bits_per_pixel_range(pic, orvi_channel_Y);
}

std::string size_of(const orvi_image* pic) {
  return std::to_string(orvi_image_get_primary_width(pic)) + "x" +
         std::to_string(orvi_image_get_primary_height(pic));
}

// Raw files carry no header, so width, height, chroma and depth must come from the caller. At
// 96x64, 8-bit 4:2:0 takes 9216 bytes, but 8-bit 4:4:4 and 10-bit 4:2:0 both take 18432, so the
// size alone does not identify the format.
Image from_raw_file(const std::string& path, int width, int height, orvi_chroma chroma, int depth) {
  Image img =
      plugin_harness::from_raw(plugin_harness::read_file(path), width, height, chroma, depth);
  INFO(path << ": raw planes of another size");
  REQUIRE(img);
  return img;
}

}  // namespace

// Input and output depth are the same, so x265 converts no samples before coding. `extra` goes
// into the command line as it stands, after the fixed options, and may hold several options
// separated by spaces.
Bytes x265_annexb(const orvi_image* pic, const std::string& name, const std::string& extra) {
  const std::string base = temp_path(name);
  plugin_harness::write_file(base + ".yuv", plugin_harness::to_raw(pic));
  const std::string depth = std::to_string(depth_of(pic));
  return run_tool(
      "x265 --input " + base + ".yuv --input-res " + size_of(pic) + " --input-csp " +
          x265_csp(orvi_image_get_chroma_format(pic)) + " --input-depth " + depth +
          " --output-depth " + depth +
          " --fps 1 --frames 1 --ctu 16 --preset fast --log-level error --no-progress " + extra +
          " -o " + base + ".hevc",
      base + ".hevc");
}

// Uses the same .yuv and .hevc names as x265_annexb. Bytes already returned are unaffected by a
// second call, but tests that need both files on disk must pass different names.
Bytes ffmpeg_x265_annexb(const orvi_image* pic, const std::string& name) {
  const std::string base = temp_path(name);
  plugin_harness::write_file(base + ".yuv", plugin_harness::to_raw(pic));
  return run_tool(
      "ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt " +
          plugin_harness::ffmpeg_pix_fmt(orvi_image_get_chroma_format(pic), depth_of(pic)) +
          " -s " + size_of(pic) + " -i " + base +
          ".yuv -frames:v 1 -c:v libx265 -x265-params log-level=error:ctu=16 -f hevc " + base +
          ".hevc",
      base + ".hevc");
}

Bytes aomenc_ivf(const orvi_image* pic, const std::string& name, const std::string& extra) {
  const std::string base = temp_path(name);
  const orvi_chroma chroma = orvi_image_get_chroma_format(pic);
  Bytes raw = plugin_harness::to_raw(pic);
  if (chroma == orvi_chroma_monochrome) {
    // aomenc reads 4:2:0 frames even for --monochrome: grey chroma planes.
    const size_t w = static_cast<size_t>(orvi_image_get_primary_width(pic) + 1) / 2;
    // Rounding up matches 4:2:0 planes of odd sizes: a height of 5 gives 3 chroma rows.
    const size_t h = static_cast<size_t>(orvi_image_get_primary_height(pic) + 1) / 2;
    // Covers the Cb and Cr planes in one run, as they follow each other in the raw file: a 64x64
    // picture gets 2 * 32 * 32 = 2048 samples.
    for (size_t i = 0; i < 2 * w * h; i++) {
      if (depth_of(pic) > 8) {
        // The middle of the range is neutral chroma. At 10 bits it is 512, written low byte first
        // as 0x00, 0x02.
        const uint32_t mid = 1u << (depth_of(pic) - 1);
        raw.push_back(static_cast<uint8_t>(mid & 0xff));
        raw.push_back(static_cast<uint8_t>(mid >> 8));
      } else {
        raw.push_back(128);
      }
    }
  }
  plugin_harness::write_file(base + ".yuv", raw);
  const std::string depth = std::to_string(depth_of(pic));
  std::string format = "--i420";
  // AV1 takes 4:4:4 at 8 and 10 bits only from profile 1 on; 4:2:0 and monochrome fit the default
  // profile 0.
  if (chroma == orvi_chroma_444) format = "--i444 --profile=1";
  if (chroma == orvi_chroma_monochrome) format = "--i420 --monochrome";
  return run_tool("aomenc " + format + " --input-bit-depth=" + depth + " --bit-depth=" + depth +
                      " -w " + std::to_string(orvi_image_get_primary_width(pic)) + " -h " +
                      std::to_string(orvi_image_get_primary_height(pic)) +
                      " --fps=1/1 --limit=1 --passes=1 --cpu-used=8 --ivf -q " + extra + " -o " +
                      base + ".ivf " + base + ".yuv",
                  base + ".ivf");
}

// The .ref.hevc suffix keeps this input apart from the .hevc file of the encoders above, so one
// name can serve for encoding and decoding. The size and format arguments do not reach ffmpeg;
// they only tell how to read its output.
Image ffmpeg_hevc(const Bytes& annexb, const std::string& name, int width, int height,
                  orvi_chroma chroma, int depth) {
  const std::string base = temp_path(name);
  plugin_harness::write_file(base + ".ref.hevc", annexb);
  // The decoder's own pixel format, unconverted: a format named here would
  // make ffmpeg rescale full-range samples (yuvj420p) to limited range.
  run_tool("ffmpeg -nostdin -v error -y -f hevc -i " + base + ".ref.hevc -f rawvideo " + base +
               ".ffmpeg.yuv",
           base + ".ffmpeg.yuv");
  return from_raw_file(base + ".ffmpeg.yuv", width, height, chroma, depth);
}

// `ivf` must agree with the container of `stream`, since it picks the demuxer explicitly as well
// as the suffix; "section5" is the low-overhead OBU format.
Image dav1d_decode(const Bytes& stream, bool ivf, const std::string& name, int width, int height,
                   orvi_chroma chroma, int depth) {
  const std::string base = temp_path(name);
  const std::string in = base + (ivf ? ".ref.ivf" : ".ref.obu");
  plugin_harness::write_file(in, stream);
  run_tool("dav1d -q --demuxer " + std::string(ivf ? "ivf" : "section5") + " -i " + in + " -o " +
               base + ".dav1d.yuv",
           base + ".dav1d.yuv");
  return from_raw_file(base + ".dav1d.yuv", width, height, chroma, depth);
}

Image independent_decode(const heif_walker::Item& item, const std::string& name) {
  uint32_t w = 0, h = 0;
  heif_walker::ispe_size(item, &w, &h);
  const int width = static_cast<int>(w), height = static_cast<int>(h);
  if (item.type == "hvc1") {
    const heif_walker::Property* c = item.property("hvcC");
    REQUIRE(c != nullptr);
    // Keeps the reads of bytes 16 and 17 below inside the payload.
    REQUIRE(c->payload.size() > 18);
    static const orvi_chroma kChroma[4] = {orvi_chroma_monochrome, orvi_chroma_420, orvi_chroma_422,
                                           orvi_chroma_444};
    // The low two bits are the chroma format, 0 to 3, which index the table directly; the mask
    // drops the reserved bits above them. In the next byte the low three bits are the luma depth
    // less 8, so 2 means 10 bits. That depth is used for chroma too.
    const orvi_chroma chroma = kChroma[c->payload[16] & 3];
    const int depth = (c->payload[17] & 7) + 8;
    return ffmpeg_hevc(heif_walker::hevc_annexb(item), name, width, height, chroma, depth);
  }
  REQUIRE(item.type == "av01");
  const heif_walker::Property* c = item.property("av1C");
  REQUIRE(c != nullptr);
  REQUIRE(c->payload.size() >= 4);
  const uint8_t f = c->payload[2];
  // The 12-bit flag is tested first because a 12-bit stream also has the high-depth flag 0x40 set.
  // A byte of 0x0c gives 8 bits, 0x4c gives 10 and 0x6c gives 12.
  const int depth = (f & 0x20) ? 12 : (f & 0x40) ? 10 : 8;
  orvi_chroma chroma = orvi_chroma_444;
  // Monochrome has to be tested before subsampling, as such streams set both subsampling bits as
  // well: 0x1c is monochrome, 0x0c is 4:2:0. With only the horizontal bit (0x08) it is 4:2:2, and
  // with neither it stays 4:4:4.
  if (f & 0x10) {
    chroma = orvi_chroma_monochrome;
  } else if ((f & 0x08) && (f & 0x04)) {
    chroma = orvi_chroma_420;
  } else if (f & 0x08) {
    chroma = orvi_chroma_422;
  }
  return dav1d_decode(heif_walker::av1_section5(item), false, name, width, height, chroma, depth);
}

Image independent_grid_decode(const heif_walker::File& file, uint32_t grid_id,
                              const std::string& name) {
  const heif_walker::Item* grid_item = file.item(grid_id);
  REQUIRE(grid_item != nullptr);
  REQUIRE(grid_item->type == "grid");
  const heif_walker::Grid grid = heif_walker::parse_grid(grid_item->data);
  const std::vector<uint32_t> tiles = file.referenced(grid_id, "dimg");
  // The order of the dimg references is the tile order, so the count must fill the grid exactly
  // for the index arithmetic below to hold.
  REQUIRE(tiles.size() == static_cast<size_t>(grid.rows) * grid.columns);

  Image out;
  int tile_w = 0, tile_h = 0;
  for (size_t i = 0; i < tiles.size(); i++) {
    const heif_walker::Item* t = file.item(tiles[i]);
    REQUIRE(t != nullptr);
    Image tile = independent_decode(*t, name + "_tile" + std::to_string(i));
    const orvi_chroma chroma = orvi_image_get_chroma_format(tile.get());
    const int depth = orvi_image_get_bits_per_pixel_range(tile.get(), orvi_channel_Y);
    // The first tile fixes the tile size, chroma and depth for the whole output; later tiles are
    // placed by that size. The canvas has the grid's output size, which may be smaller than the
    // tiles together.
    if (!out) {
      tile_w = orvi_image_get_width(tile.get(), orvi_channel_Y);
      tile_h = orvi_image_get_height(tile.get(), orvi_channel_Y);
      out = chroma == orvi_chroma_monochrome
                ? plugin_harness::make_monochrome(static_cast<int>(grid.output_width),
                                                  static_cast<int>(grid.output_height), depth)
                : plugin_harness::make_ycbcr(static_cast<int>(grid.output_width),
                                             static_cast<int>(grid.output_height), chroma, depth);
      REQUIRE(out);
    }
    REQUIRE(orvi_image_get_chroma_format(out.get()) == chroma);
    // Row order: with 3 columns, tile 4 lands in column 1 of row 1.
    const int column = static_cast<int>(i % grid.columns), row = static_cast<int>(i / grid.columns);
    for (orvi_channel c : {orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr}) {
      if (!orvi_image_has_channel(out.get(), c)) continue;
      const int bytes = depth > 8 ? 2 : 1;
      // The subsampling of the chroma format (the planes' sizes round up
      // for odd output sizes).
      const bool chroma_plane = c != orvi_channel_Y;
      const int sx =
          chroma_plane && (chroma == orvi_chroma_420 || chroma == orvi_chroma_422) ? 2 : 1;
      const int sy = chroma_plane && chroma == orvi_chroma_420 ? 2 : 1;
      // The tile's origin in samples of this plane. For 64-wide 4:2:0 tiles, column 1 starts at 64
      // in luma and at 32 in chroma.
      const int x0 = column * tile_w / sx, y0 = row * tile_h / sy;
      const int ow = orvi_image_get_width(out.get(), c), oh = orvi_image_get_height(out.get(), c);
      const int tw = orvi_image_get_width(tile.get(), c), th = orvi_image_get_height(tile.get(), c);
      size_t ts = 0, os = 0;
      const uint8_t* src = orvi_image_get_plane_readonly2(tile.get(), c, &ts);
      uint8_t* dst = orvi_image_get_plane2(out.get(), c, &os);
      for (int y = 0; y < th && y0 + y < oh; y++) {
        // Cuts the right edge, as the loop condition cuts the bottom one. With 64-wide tiles and
        // an output 100 wide, column 1 copies 36 luma samples, and in 4:2:0 min(32, 50 - 32) = 18
        // chroma samples. A tile wholly outside gives zero or less and is skipped.
        const int n = std::min(tw, ow - x0);
        if (n <= 0) break;
        std::memcpy(dst + static_cast<size_t>(y0 + y) * os + static_cast<size_t>(x0 * bytes),
                    src + static_cast<size_t>(y) * ts, static_cast<size_t>(n * bytes));
      }
    }
  }
  return out;
}

Decoded library_decode(const Bytes& file, const char* decoder_id) {
  orvi_context* ctx = orvi_context_alloc();
  REQUIRE(ctx);
  // Frees the context also when a REQUIRE below throws. The returned image is used after this
  // context is gone.
  std::unique_ptr<orvi_context, void (*)(orvi_context*)> owner(ctx, orvi_context_free);
  orvi_error err = orvi_context_read_from_memory(ctx, file.data(), file.size(), nullptr);
  INFO(err.message);
  REQUIRE(err.code == orvi_error_Ok);
  orvi_image_handle* handle = nullptr;
  err = orvi_context_get_primary_image_handle(ctx, &handle);
  REQUIRE(err.code == orvi_error_Ok);
  Decoded d;
  // These values come from the handle, not from the decoded image, so a test can check what the
  // file declares separately from the samples.
  d.luma_bits = orvi_image_handle_get_luma_bits_per_pixel(handle);
  d.chroma_bits = orvi_image_handle_get_chroma_bits_per_pixel(handle);
  d.width = orvi_image_handle_get_width(handle);
  d.height = orvi_image_handle_get_height(handle);
  std::unique_ptr<orvi_decoding_options, void (*)(orvi_decoding_options*)> options(
      orvi_decoding_options_alloc(), orvi_decoding_options_free);
  REQUIRE(options);
  options->decoder_id = decoder_id;
  orvi_image* img = nullptr;
  err = orvi_decode_image(handle, &img, orvi_colorspace_undefined, orvi_chroma_undefined,
                          options.get());
  // Released before the result is checked, so that a failed decode, where REQUIRE leaves the
  // function, does not keep the handle.
  orvi_image_handle_release(handle);
  INFO(err.message);
  REQUIRE(err.code == orvi_error_Ok);
  d.image = Image(img);
  return d;
}

// Passes no decoding options, so unlike library_decode it cannot name a decoder. `cs` and `chroma`
// go straight to orvi_decode_image, which does the conversion.
Image library_decode_as(const Bytes& file, orvi_colorspace cs, orvi_chroma chroma) {
  orvi_context* ctx = orvi_context_alloc();
  REQUIRE(ctx);
  std::unique_ptr<orvi_context, void (*)(orvi_context*)> owner(ctx, orvi_context_free);
  orvi_error err = orvi_context_read_from_memory(ctx, file.data(), file.size(), nullptr);
  REQUIRE(err.code == orvi_error_Ok);
  orvi_image_handle* handle = nullptr;
  REQUIRE(orvi_context_get_primary_image_handle(ctx, &handle).code == orvi_error_Ok);
  orvi_image* img = nullptr;
  err = orvi_decode_image(handle, &img, cs, chroma, nullptr);
  orvi_image_handle_release(handle);
  INFO(err.message);
  REQUIRE(err.code == orvi_error_Ok);
  return Image(img);
}

void require_same_bytes(const Bytes& ours, const Bytes& reference) {
  std::string why;
  // Sizes are compared first, so the loop can index both strings by one length. `why` stays empty
  // only when everything matches, and that is what the final check tests.
  if (ours.size() != reference.size()) {
    why = std::to_string(ours.size()) + " bytes against " + std::to_string(reference.size());
  } else {
    for (size_t i = 0; i < ours.size(); i++) {
      if (ours[i] != reference[i]) {
        why = "byte " + std::to_string(i) + ": " + std::to_string(ours[i]) + " against " +
              std::to_string(reference[i]);
        break;
      }
    }
  }
  INFO(why);
  REQUIRE(why.empty());
}

void require_equal(const orvi_image* ours, const orvi_image* reference) {
  std::string why;
  const bool equal = plugin_harness::equal_planes(ours, reference, &why);
  INFO(why);
  REQUIRE(equal);
}

ChildEnd run_in_child(const std::function<int()>& fn, int timeout_seconds) {
  // The child has only the thread that forked it: a lock that another thread
  // of the parent held at the fork (the library's, a codec's) stays locked
  // in the child for ever, which would show as a hang. No test forks with
  // threads running, and none may start to.
  INFO("a child forked from a process of " << process_threads() << " threads");
  REQUIRE(process_threads() <= 1);
  // Empties the stdio buffers before the fork; otherwise the child would hold a copy of pending
  // output that could be written twice.
  std::fflush(nullptr);
  const pid_t pid = fork();
  REQUIRE(pid >= 0);
  if (pid == 0) {
    // An exception must not unwind into the child's copy of the test runner, so it becomes exit
    // code 98. `fn` should therefore keep to other codes.
    int code = 99;
    try {
      code = fn();
    } catch (...) {
      code = 98;
    }
    // Ends the child without atexit handlers or static destructors, which belong to the parent's
    // run.
    _exit(code);
  }
  ChildEnd end;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  int status = 0;
  for (;;) {
    // With WNOHANG, waitpid gives 0 while the child still runs and its pid once it has ended, so
    // this loop polls every 5 ms until the deadline.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    REQUIRE(done >= 0);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // SIGKILL cannot be caught or ignored, so this blocking wait ends and collects the child,
      // leaving no zombie. The result then has `hung` set, with exit_code still -1 and signal
      // still 0.
      waitpid(pid, &status, 0);
      end.hung = true;
      return end;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) end.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  return end;
}

// Lowers the hard limit along with the soft one, and an unprivileged process cannot raise that
// again, so the limit lasts for the rest of the process. Call it in a child made for the purpose.
bool limit_address_space(size_t extra_bytes) {
  std::ifstream status("/proc/self/status");
  size_t mapped_kb = 0;
  for (std::string line; std::getline(status, line);) {
    // The 7 skips "VmSize:"; strtoull then passes over the blanks and stops before the unit. A
    // line with 204800 kB gives 204800, or 209715200 bytes once multiplied by 1024.
    if (line.rfind("VmSize:", 0) == 0) mapped_kb = std::strtoull(line.c_str() + 7, nullptr, 10);
  }
  if (mapped_kb == 0) return false;
  rlimit limit;
  limit.rlim_cur = limit.rlim_max = mapped_kb * 1024 + extra_bytes;
  return setrlimit(RLIMIT_AS, &limit) == 0;
}

LimitSweep sweep_address_space_limits(const std::function<int()>& decode, int repeats) {
  LimitSweep sweep;
  auto decodes_under = [&](size_t extra_kb) {
    // The memory is taken inside the child, so each attempt starts from the same parent state and
    // nothing has to be given back. `taken` must stay alive until decode() returns.
    const ChildEnd end = run_in_child([&] {
      plugin_harness::MemoryTaken taken(extra_kb << 10);
      return decode();
    });
    // Exit 0 and exit 1 are both clean ends; anything else is recorded, in whichever phase of the
    // sweep it happens. `hung` is looked at first when wording the fault, because a killed child
    // has no signal or exit code filled in.
    if (end.hung || end.signal != 0 || (end.exit_code != 0 && end.exit_code != 1)) {
      sweep.faults.push_back(std::to_string(extra_kb) + " KB: " +
                             (end.hung ? std::string("the child hung and was killed")
                              : end.signal != 0
                                  ? "the child died of signal " + std::to_string(end.signal)
                                  : "the child exited with " + std::to_string(end.exit_code)));
    }
    return end.exit_code == 0;
  };
  // Both bounds are in KB, so 1 << 20 is 1 GB. The bisection keeps `high` at an amount that
  // decoded and `low` at one that did not, and halves the gap from 2^20 to 1 in 20 children. It
  // presumes that more memory does not turn success into failure.
  size_t low = 0, high = size_t{1} << 20;  // fails at low (assumed), decodes at high
  sweep.decodes = decodes_under(high);
  if (!sweep.decodes) return sweep;
  while (high - low > 1) {
    const size_t mid = low + (high - low) / 2;
    (decodes_under(mid) ? high : low) = mid;
  }
  sweep.lowest_kb = high;
  std::vector<size_t> limits;
  for (size_t mb = 97; mb <= 103; mb++) limits.push_back(mb << 10);
  // Amounts just under the least one make the decode run short near its end. The comparison
  // prevents unsigned wrap-around: with high = 5 the amounts are 4, 3, 2, 1 and then 0 four times.
  for (size_t below = 1; below <= 8; below++) limits.push_back(high > below ? high - below : 0);
  for (int round = 0; round < repeats; round++) {
    // The result is ignored here, since failing cleanly is acceptable; faults are collected by the
    // lambda. Four rounds over these 15 amounts fork 60 children.
    for (size_t kb : limits) decodes_under(kb);
  }
  return sweep;
}

void check_memory_sweep(const std::function<int()>& decode) {
  const LimitSweep sweep = sweep_address_space_limits(decode, 4);
  std::string faults;
  for (const std::string& fault : sweep.faults) faults += fault + "\n";
  // Attached before the first check, so the faults are also shown when the decode fails with 1 GB.
  // `lowest_kb` has a meaning only after that check has passed.
  INFO(faults);
  REQUIRE(sweep.decodes);
  INFO("the least memory with which it decoded: " << sweep.lowest_kb << " KB");
  CHECK(sweep.faults.empty());
}

// Each thread has a directory named by its number, so skipping names that begin with a dot leaves
// out "." and "..". Gives -1 when the directory cannot be opened.
int process_threads() {
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  int n = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') n++;
  }
  closedir(dir);
  return n;
}

// Copies only the samples of each row and leaves out the stride's padding, so images with
// different strides but equal samples give equal bytes. Nothing marks where one plane ends, so
// compare sizes and formats separately where they matter.
Bytes planes_of(const orvi_image* img) {
  Bytes out;
  for (orvi_channel ch :
       {orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr, orvi_channel_R, orvi_channel_G,
        orvi_channel_B, orvi_channel_Alpha, orvi_channel_interleaved}) {
    if (!orvi_image_has_channel(img, ch)) continue;
    size_t stride = 0;
    const uint8_t* p = orvi_image_get_plane_readonly2(img, ch, &stride);
    // Bits are rounded up to whole bytes: a 24-bit interleaved pixel takes 3 bytes, a 10-bit one
    // (10 + 7) / 8 = 2.
    const int bytes_per_row =
        orvi_image_get_width(img, ch) * ((orvi_image_get_bits_per_pixel(img, ch) + 7) / 8);
    const int h = orvi_image_get_height(img, ch);
    for (int y = 0; y < h; y++)
      out.insert(out.end(), p + y * stride, p + y * stride + bytes_per_row);
  }
  return out;
}

}  // namespace codec_test
