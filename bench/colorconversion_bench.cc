// Colour conversion speed, each case against a memcpy of its output bytes
// measured in the same run (counter "vs_memcpy": conversion time / memcpy
// time). With libyuv, YCbCr 4:2:0 to 8-bit RGB and RGBA are also timed
// against its I420ToRAW and I420ToABGR on the same planes (counter
// "vs_libyuv": libyuv's time / ours; libyuv upsamples by nearest neighbour).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#if ORVI_BENCH_HAVE_LIBYUV
#include <libyuv.h>
#endif

#include "core/color-conversion/colorconversion.h"
#include "core/security_limits.h"

using namespace orvi;

namespace {

// Both dimensions are even, so 4:2:0 chroma is exactly 960 x 540 and the output sizes computed
// from these constants need no rounding.
constexpr uint32_t kWidth = 1920, kHeight = 1080;

// Builds the input with a fixed arithmetic pattern, so each run converts the same samples. Only
// orvi_chroma_interleaved_RGB gets a single interleaved plane; any other chroma gets Y, Cb and Cr,
// so a case with another RGB layout needs its own branch here. `bits` applies to the planar
// channels alone, as the interleaved one is added with 24 bits per pixel.
std::shared_ptr<OrviPixelImage> make_input(orvi_colorspace cs, orvi_chroma chroma, int bits) {
  auto img = std::make_shared<OrviPixelImage>();
  img->create(kWidth, kHeight, cs, chroma);
  std::vector<orvi_channel> channels;
  if (chroma == orvi_chroma_interleaved_RGB) {
    channels = {orvi_channel_interleaved};
  } else {
    channels = {orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr};
  }
  for (orvi_channel c : channels) {
    (void)img->add_channel(c, c == orvi_channel_interleaved ? 24 : bits, &global_security_limits);
    size_t stride;
    uint8_t* p = img->get_plane(c, &stride);
    const uint32_t h = img->get_height(c);
    for (uint32_t y = 0; y < h; y++) {
      // The loop covers the whole stride, so row padding is filled too. The cast wraps modulo 256:
      // x = 40, y = 0 gives 280, stored as 24.
      for (size_t x = 0; x < stride; x++) p[y * stride + x] = static_cast<uint8_t>(x * 7 + y * 3);
    }
    // The fill above wrote bytes, so each pair now forms an arbitrary 16-bit value. On a
    // little-endian host the first two bytes, 0 and 7, read as 0x0700, and the 10-bit mask 1023
    // turns that into 0x0300 = 768. The stride counts bytes, hence stride / 2 samples per row.
    if (bits > 8) {
      // keep 16-bit samples inside the range
      for (uint32_t y = 0; y < h; y++) {
        auto* row = reinterpret_cast<uint16_t*>(p + y * stride);
        for (size_t x = 0; x < stride / 2; x++) row[x] &= static_cast<uint16_t>((1 << bits) - 1);
      }
    }
  }
  return img;
}

// Times a conversion and a memcpy back to back in each iteration and adds them up separately, so
// both are measured under the same conditions. output_bytes is worked out by the caller and must
// match the unpadded size of the target format, since it sets the length of the reference copy.
void run(benchmark::State& state, const std::shared_ptr<OrviPixelImage>& input, orvi_colorspace cs,
         orvi_chroma chroma, size_t output_bytes, orvi_chroma_upsampling_algorithm up) {
  orvi_color_conversion_options options = default_color_conversion_options();
  options.chroma_upsampling = up;
  // Both vectors are written when constructed, so the timed memcpy does not pay for first touching
  // their pages.
  std::vector<uint8_t> src(output_bytes, 1), dst(output_bytes);

  using clock = std::chrono::steady_clock;
  clock::duration convert_time{}, copy_time{};
  for (auto _ : state) {
    auto t0 = clock::now();
    auto out = convert_colorspace(input, cs, chroma, nullptr, 0, options, nullptr,
                                  &global_security_limits);
    benchmark::DoNotOptimize(out);
    auto t1 = clock::now();
    std::memcpy(dst.data(), src.data(), output_bytes);
    // dst is not read afterwards; exposing its pointer and clobbering memory keeps the compiler
    // from dropping the copy. `out` lives to the end of the loop body, so its destruction falls
    // after t2 and in neither sum.
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
    auto t2 = clock::now();
    convert_time += t1 - t0;
    copy_time += t2 - t1;
  }
  // Both sums span the same iterations, so the count cancels: 30 ms of conversion against 10 ms of
  // copying gives 3. Lower is better.
  state.counters["vs_memcpy"] =
      static_cast<double>(convert_time.count()) / static_cast<double>(copy_time.count());
  // The timer is not paused for the memcpy, so the framework's time and byte rate cover conversion
  // and copy together; vs_memcpy separates them.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * output_bytes));
}

void BM_YCbCr420_to_RGB_bilinear(benchmark::State& state) {
  auto in = make_input(orvi_colorspace_YCbCr, orvi_chroma_420, 8);
  run(state, in, orvi_colorspace_RGB, orvi_chroma_interleaved_RGB, size_t{kWidth} * kHeight * 3,
      orvi_chroma_upsampling_bilinear);
}

void BM_YCbCr420_to_RGB_nearest(benchmark::State& state) {
  auto in = make_input(orvi_colorspace_YCbCr, orvi_chroma_420, 8);
  run(state, in, orvi_colorspace_RGB, orvi_chroma_interleaved_RGB, size_t{kWidth} * kHeight * 3,
      orvi_chroma_upsampling_nearest_neighbor);
}

void BM_YCbCr420_to_RGBA_bilinear(benchmark::State& state) {
  auto in = make_input(orvi_colorspace_YCbCr, orvi_chroma_420, 8);
  run(state, in, orvi_colorspace_RGB, orvi_chroma_interleaved_RGBA, size_t{kWidth} * kHeight * 4,
      orvi_chroma_upsampling_bilinear);
}

void BM_YCbCr420_10bit_to_RRGGBB_LE(benchmark::State& state) {
  auto in = make_input(orvi_colorspace_YCbCr, orvi_chroma_420, 10);
  // Three 16-bit samples make 6 bytes per pixel.
  run(state, in, orvi_colorspace_RGB, orvi_chroma_interleaved_RRGGBB_LE,
      size_t{kWidth} * kHeight * 6, orvi_chroma_upsampling_bilinear);
}

void BM_RGB_to_YCbCr420(benchmark::State& state) {
  auto in = make_input(orvi_colorspace_RGB, orvi_chroma_interleaved_RGB, 8);
  // Full-size Y plus two quarter-size chroma planes make 3/2 bytes per pixel, 3110400 in all.
  run(state, in, orvi_colorspace_YCbCr, orvi_chroma_420, size_t{kWidth} * kHeight * 3 / 2,
      orvi_chroma_upsampling_bilinear);
}

#if ORVI_BENCH_HAVE_LIBYUV
// Ours and libyuv's alternately. `rgba`: I420ToABGR (bytes R, G, B, A),
// else I420ToRAW (bytes R, G, B).
void run_vs_libyuv(benchmark::State& state, bool rgba, orvi_chroma_upsampling_algorithm up) {
  auto input = make_input(orvi_colorspace_YCbCr, orvi_chroma_420, 8);
  orvi_color_conversion_options options = default_color_conversion_options();
  options.chroma_upsampling = up;
  size_t ys, cbs, crs;
  // These pointers refer to planes owned by `input`, which must outlive the loop.
  const uint8_t* y = input->get_plane(orvi_channel_Y, &ys);
  const uint8_t* cb = input->get_plane(orvi_channel_Cb, &cbs);
  const uint8_t* cr = input->get_plane(orvi_channel_Cr, &crs);
  const int bpp = rgba ? 4 : 3;
  std::vector<uint8_t> dst(size_t{kWidth} * kHeight * bpp);

  using clock = std::chrono::steady_clock;
  clock::duration ours{}, theirs{};
  for (auto _ : state) {
    auto t0 = clock::now();
    auto out = convert_colorspace(input, orvi_colorspace_RGB,
                                  rgba ? orvi_chroma_interleaved_RGBA : orvi_chroma_interleaved_RGB,
                                  nullptr, 0, options, nullptr, &global_security_limits);
    benchmark::DoNotOptimize(out);
    // Resetting the result before t1 charges its release to our time, unlike in run().
    out = {};
    auto t1 = clock::now();
    const int stride = static_cast<int>(kWidth) * bpp;
    if (rgba) {
      libyuv::I420ToABGR(y, int(ys), cb, int(cbs), cr, int(crs), dst.data(), stride, int(kWidth),
                         int(kHeight));
    } else {
      libyuv::I420ToRAW(y, int(ys), cb, int(cbs), cr, int(crs), dst.data(), stride, int(kWidth),
                        int(kHeight));
    }
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
    auto t2 = clock::now();
    ours += t1 - t0;
    theirs += t2 - t1;
  }
  // This is the inverse of the vs_memcpy direction, so higher is better: 20 ms for libyuv against
  // 40 ms for ours gives 0.5.
  state.counters["vs_libyuv"] =
      static_cast<double>(theirs.count()) / static_cast<double>(ours.count());
}

void BM_YCbCr420_to_RGB_nearest_vs_libyuv(benchmark::State& state) {
  run_vs_libyuv(state, false, orvi_chroma_upsampling_nearest_neighbor);
}
// The reference stays nearest neighbour, so this ratio also includes the extra cost of the
// bilinear filter.
void BM_YCbCr420_to_RGB_bilinear_vs_libyuv(benchmark::State& state) {
  run_vs_libyuv(state, false, orvi_chroma_upsampling_bilinear);
}
void BM_YCbCr420_to_RGBA_nearest_vs_libyuv(benchmark::State& state) {
  run_vs_libyuv(state, true, orvi_chroma_upsampling_nearest_neighbor);
}
void BM_YCbCr420_to_RGBA_bilinear_vs_libyuv(benchmark::State& state) {
  run_vs_libyuv(state, true, orvi_chroma_upsampling_bilinear);
}

// Registered inside the #if because these functions exist only when libyuv is available.
BENCHMARK(BM_YCbCr420_to_RGB_nearest_vs_libyuv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YCbCr420_to_RGB_bilinear_vs_libyuv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YCbCr420_to_RGBA_nearest_vs_libyuv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YCbCr420_to_RGBA_bilinear_vs_libyuv)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

// Without UseRealTime the reported rate is based on the main thread's CPU time, while the vs_
// counters use wall time from steady_clock.
BENCHMARK(BM_YCbCr420_to_RGB_bilinear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YCbCr420_to_RGB_nearest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YCbCr420_to_RGBA_bilinear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YCbCr420_10bit_to_RRGGBB_LE)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RGB_to_YCbCr420)->Unit(benchmark::kMillisecond);
