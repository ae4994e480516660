// Decoding speed of uncompressed ('unci') images: a 4096 x 3072 RGB image in
// component, pixel, row and tile-component interleave, 8 and 16 bits
// (untiled and in tiles) and packed 10 bits, each against a memcpy of its
// decoded planes' bytes in the same run; and compressed items (deflate,
// zlib, brotli) against the decompressor alone on the same stream.
//
// Counters: "MB/s" the decoded plane bytes per second, "memcpy_MB/s" the
// memcpy of as many bytes between two warm buffers, "vs_memcpy" the first
// over the second. "decode_into_image" runs the tile decoders into an image
// made once (the decoding itself); "decode_entry_point" runs the whole entry
// point, which also allocates a fresh image each time. "decode_compressed"
// reports "vs_decompressor": the time of the bare library call that
// inflates the stream into a buffer of the known size, over ours.
// "decode_entry_point" also reports "peak_vs_image": the growth of the
// process's resident memory while one image is decoded (the peak over the
// start, with no plane memory kept from earlier decodes) over the decoded
// planes' bytes; the target is at most 1.1.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <brotli/decode.h>
#include <zlib.h>

#include "bench_files.h"
#include "codecs/uncompressed/unc_codec.h"
#include "codecs/uncompressed/unc_decoder_component_interleave.h"
#include "codecs/uncompressed/unc_decoder_pixel_interleave.h"
#include "codecs/uncompressed/unc_decoder_row_interleave.h"
#include "codecs/uncompressed/unc_decoder_tile_component_interleave.h"
#include "core/compression.h"
#include "core/context.h"
#include "core/file.h"
#include "core/plane_memory.h"
#include "core/security_limits.h"

using namespace orvi;

namespace {

constexpr uint32_t kWidth = 4096, kHeight = 3072;

using bench::box;
using bench::Bytes;
using bench::cat;
using bench::Clock;
using bench::put;
using bench::put4cc;

struct Layout {
  const char* name;
  uint8_t interleave;
  uint16_t depth;
  uint32_t tile_cols, tile_rows;
  const char* compression = nullptr;  // cmpC type of a compressed item
};

// Bytes of the stored data for RGB of `depth` bits, packed, rows ending at a
// byte boundary.
uint64_t stored_size(const Layout& l) {
  const uint64_t tw = kWidth / l.tile_cols, th = kHeight / l.tile_rows;
  const uint64_t tiles = uint64_t{l.tile_cols} * l.tile_rows;
  if (l.interleave == 1) return tiles * th * ((3 * l.depth * tw + 7) / 8);
  return tiles * 3 * th * ((l.depth * tw + 7) / 8);
}

Bytes unci_file(const Layout& l, const Bytes& data) {
  Bytes ispe;
  put(ispe, kWidth, 4);
  put(ispe, kHeight, 4);
  Bytes cmpd;
  put(cmpd, 3, 4);
  for (int t : {4, 5, 6}) put(cmpd, t, 2);
  Bytes uncC;
  put(uncC, 0, 4);
  put(uncC, 3, 4);
  for (int i = 0; i < 3; i++) {
    put(uncC, i, 2);
    put(uncC, l.depth - 1, 1);
    put(uncC, 0, 1);
    put(uncC, 0, 1);
  }
  put(uncC, 0, 1);  // sampling
  put(uncC, l.interleave, 1);
  put(uncC, 0, 1);  // block size
  put(uncC, 0, 1);  // flags
  put(uncC, 0, 4);  // pixel size
  put(uncC, 0, 4);  // row align
  put(uncC, 0, 4);  // tile align
  put(uncC, l.tile_cols - 1, 4);
  put(uncC, l.tile_rows - 1, 4);

  Bytes properties = cat({box("ispe", ispe, 0), box("cmpd", cmpd), box("uncC", uncC, 0)});
  if (l.compression) {
    Bytes cmpC;
    put4cc(cmpC, l.compression);
    put(cmpC, 0, 1);  // one stream for the whole item
    properties = cat({properties, box("cmpC", cmpC, 0)});
  }
  Bytes ipco = box("ipco", properties);
  const int associations = l.compression ? 4 : 3;
  Bytes ipma_payload;
  put(ipma_payload, 1, 4);
  put(ipma_payload, 1, 2);
  put(ipma_payload, associations, 1);
  for (int i = 1; i <= associations; i++) put(ipma_payload, 0x80 | i, 1);
  Bytes iprp = box("iprp", cat({ipco, box("ipma", ipma_payload, 0)}));

  Bytes hdlr;
  put(hdlr, 0, 4);
  put4cc(hdlr, "pict");
  put(hdlr, 0, 12);
  put(hdlr, 0, 1);
  Bytes pitm;
  put(pitm, 1, 2);
  Bytes infe;
  put(infe, 1, 2);
  put(infe, 0, 2);
  put4cc(infe, "unci");
  put(infe, 0, 1);
  Bytes iinf;
  put(iinf, 1, 2);
  iinf = cat({iinf, box("infe", infe, 2)});

  // iloc with the mdat offset patched once the size before it is known.
  auto iloc_with = [&](uint64_t offset) {
    Bytes p;
    put(p, 0x44, 1);
    put(p, 0, 1);
    put(p, 1, 2);
    put(p, 1, 2);
    put(p, 0, 2);
    put(p, 1, 2);
    put(p, offset, 4);
    put(p, data.size(), 4);
    return box("iloc", p, 0);
  };
  Bytes ftyp;
  put4cc(ftyp, "mif1");
  put(ftyp, 0, 4);
  put4cc(ftyp, "mif1");
  ftyp = box("ftyp", ftyp);

  auto meta_with = [&](uint64_t offset) {
    return box("meta",
               cat({box("hdlr", hdlr, 0), box("pitm", pitm, 0), box("iinf", iinf, 0),
                    iloc_with(offset), iprp}),
               0);
  };
  const uint64_t mdat_data_offset = ftyp.size() + meta_with(0).size() + 8;
  Bytes mdat_header;
  put(mdat_header, 8 + data.size(), 4);
  put4cc(mdat_header, "mdat");
  return cat({ftyp, meta_with(mdat_data_offset), mdat_header, data});
}

// --- the runs ---

struct Prepared {
  std::vector<uint8_t> file;
  std::vector<uint8_t> stream;  // the compressed stream of a compressed item
  uint64_t stored_bytes = 0;
  OrviContext context;
  uint64_t decoded_bytes = 0;
};

// Stored samples: random for plain items; for compressed ones a picture
// that compresses about 3:1 (gradients with noise in the low bits).
Bytes stored_data(const Layout& l) {
  Bytes data = bench::random_bytes(stored_size(l));
  if (l.compression) {
    for (size_t i = 0; i < data.size(); i++) {
      data[i] = uint8_t(((i / 4096 + i % 4096 / 16) & 0xF8) | (data[i] & 0x03));
    }
  }
  return data;
}

// Compressed once per type: brotli takes long at its default quality, and
// every repetition prepares its file anew.
Bytes compress(const char* type, const Bytes& data) {
  static std::map<std::string, Bytes> streams;
  const std::string t = type;
  auto it = streams.find(t);
  if (it != streams.end()) return it->second;
  Bytes stream;
  if (t == "defl") {
    stream = compress_deflate(data.data(), data.size());
  } else if (t == "zlib") {
    stream = compress_zlib(data.data(), data.size());
  } else {
    stream = compress_brotli(data.data(), data.size());
  }
  return streams.emplace(t, std::move(stream)).first->second;
}

std::unique_ptr<Prepared> prepare(const Layout& l) {
  Bytes data = stored_data(l);
  auto p = std::make_unique<Prepared>();
  p->stored_bytes = data.size();
  if (l.compression) {
    p->stream = compress(l.compression, data);
    data = p->stream;
  }
  p->file = unci_file(l, data);
  p->context.set_security_limits(&disabled_security_limits);
  if (Error err = p->context.read_from_memory(p->file.data(), p->file.size(), false)) {
    return nullptr;
  }
  p->decoded_bytes = uint64_t{kWidth} * kHeight * 3 * (l.depth > 8 ? 2 : 1);
  return p;
}

std::unique_ptr<AbstractDecoder> make_decoder(const UncompressedImageCodec::unci_properties& p) {
  switch (p.uncC->get_interleave_type()) {
    case 0:
      return std::make_unique<ComponentInterleaveDecoder>(kWidth, kHeight, p.cmpd, p.uncC);
    case 1:
      return std::make_unique<PixelInterleaveDecoder>(kWidth, kHeight, p.cmpd, p.uncC);
    case 3:
      return std::make_unique<RowInterleaveDecoder>(kWidth, kHeight, p.cmpd, p.uncC);
    default:
      return std::make_unique<TileComponentInterleaveDecoder>(kWidth, kHeight, p.cmpd, p.uncC);
  }
}

void report(benchmark::State& state, uint64_t bytes, Clock::duration decode, Clock::duration copy) {
  const double n = double(state.iterations()) * double(bytes) / 1e6;
  const double decode_mbps = n / std::chrono::duration<double>(decode).count();
  const double copy_mbps = n / std::chrono::duration<double>(copy).count();
  state.counters["MB/s"] = decode_mbps;
  state.counters["memcpy_MB/s"] = copy_mbps;
  state.counters["vs_memcpy"] = decode_mbps / copy_mbps;
}

void time_memcpy(const Bytes& src, Bytes& dst, Clock::duration& total) {
  auto t0 = Clock::now();
  std::memcpy(dst.data(), src.data(), src.size());
  benchmark::DoNotOptimize(dst.data());
  benchmark::ClobberMemory();
  total += Clock::now() - t0;
}

void BM_decode_into_image(benchmark::State& state, Layout layout) {
  auto p = prepare(layout);
  if (!p) {
    state.SkipWithError("cannot read the file");
    return;
  }
  UncompressedImageCodec::unci_properties props;
  props.fill_from_image_item(p->context.get_image(1));
  auto image =
      UncompressedImageCodec::create_image(props.cmpd, props.uncC, kWidth, kHeight, nullptr);
  auto decoder = make_decoder(props);
  if (!image || decoder->buildChannelList(*image)) {
    state.SkipWithError("cannot prepare the decoder");
    return;
  }
  DataExtent extent;
  extent.set_from_image_item(p->context.get_file(), 1);
  const uint32_t tw = kWidth / layout.tile_cols, th = kHeight / layout.tile_rows;

  Bytes src(p->decoded_bytes, 1), dst(p->decoded_bytes, 2);
  Clock::duration decode{}, copy{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (uint32_t r = 0; r < layout.tile_rows; r++) {
      for (uint32_t c = 0; c < layout.tile_cols; c++) {
        if (decoder->decode_tile(extent, props, *image, c * tw, r * th, kWidth, kHeight, c, r)) {
          state.SkipWithError("decode failed");
          return;
        }
      }
    }
    benchmark::ClobberMemory();
    decode += Clock::now() - t0;
    time_memcpy(src, dst, copy);
  }
  report(state, p->decoded_bytes, decode, copy);
}

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"); 0 when unknown.
uint64_t status_bytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, key.size() + 1, key + ":") == 0) {
      return std::stoull(line.substr(key.size() + 1)) * 1024;
    }
  }
  return 0;
}

// The peak resident memory of one decode over the decoded bytes; negative
// when the system does not tell it.
double peak_memory_of_decode(OrviContext& context, uint64_t decoded_bytes) {
  // Memory freed by earlier decodes goes back to the system first, so that
  // the decode's own memory counts.
  release_cached_plane_blocks();
  malloc_trim(0);
  {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";  // the peak starts again at the current size
    if (!clear.flush()) return -1;
  }
  const uint64_t start = status_bytes("VmRSS");
  std::shared_ptr<OrviPixelImage> img;
  if (UncompressedImageCodec::decode_uncompressed_image(&context, 1, img)) return -1;
  const uint64_t peak = status_bytes("VmHWM");
  if (start == 0 || peak < start) return -1;
  return double(peak - start) / double(decoded_bytes);
}

void BM_decode_entry_point(benchmark::State& state, Layout layout) {
  auto p = prepare(layout);
  if (!p) {
    state.SkipWithError("cannot read the file");
    return;
  }
  Bytes src(p->decoded_bytes, 1), dst(p->decoded_bytes, 2);
  Clock::duration decode{}, copy{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    std::shared_ptr<OrviPixelImage> img;
    if (UncompressedImageCodec::decode_uncompressed_image(&p->context, 1, img)) {
      state.SkipWithError("decode failed");
      return;
    }
    benchmark::DoNotOptimize(img.get());
    img.reset();
    decode += Clock::now() - t0;
    time_memcpy(src, dst, copy);
  }
  report(state, p->decoded_bytes, decode, copy);
  const double peak = peak_memory_of_decode(p->context, p->decoded_bytes);
  if (peak >= 0) state.counters["peak_vs_image"] = peak;
}

// The library call alone: the stream inflated into a buffer of its known
// decompressed size.
bool bare_decompress(const char* type, const Bytes& stream, Bytes& out) {
  const std::string t = type;
  if (t == "brot") {
    size_t size = out.size();
    return BrotliDecoderDecompress(stream.size(), stream.data(), &size, out.data()) ==
               BROTLI_DECODER_RESULT_SUCCESS &&
           size == out.size();
  }
  z_stream z{};
  if (inflateInit2(&z, t == "zlib" ? 15 : -15) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int ret = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  return ret == Z_STREAM_END && z.avail_out == 0;
}

void BM_decode_compressed(benchmark::State& state, Layout layout) {
  auto p = prepare(layout);
  if (!p) {
    state.SkipWithError("cannot read the file");
    return;
  }
  Bytes out(p->stored_bytes);
  Clock::duration decode{}, bare{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    std::shared_ptr<OrviPixelImage> img;
    if (UncompressedImageCodec::decode_uncompressed_image(&p->context, 1, img)) {
      state.SkipWithError("decode failed");
      return;
    }
    benchmark::DoNotOptimize(img.get());
    img.reset();
    auto t1 = Clock::now();
    if (!bare_decompress(layout.compression, p->stream, out)) {
      state.SkipWithError("bare decompression failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    auto t2 = Clock::now();
    decode += t1 - t0;
    bare += t2 - t1;
  }
  state.counters["vs_decompressor"] = bench::seconds(bare) / bench::seconds(decode);
  state.counters["stream_MB"] = double(p->stream.size()) / 1e6;
}

// The four modes untiled (the target set), then the tiled forms of two of
// them (tiles of 1024 x 1024), 16 bits, then packed 10 bits.
const Layout kLayouts[] = {
    {"component_8bit", 0, 8, 1, 1},
    {"pixel_8bit", 1, 8, 1, 1},
    {"row_8bit", 3, 8, 1, 1},
    {"tile_component_8bit", 4, 8, 1, 1},
    {"component_8bit_4x3_tiles", 0, 8, 4, 3},
    {"tile_component_8bit_4x3_tiles", 4, 8, 4, 3},
    {"component_16bit", 0, 16, 1, 1},
    {"pixel_16bit", 1, 16, 1, 1},
    {"row_16bit", 3, 16, 1, 1},
    {"tile_component_16bit", 4, 16, 1, 1},
    {"component_10bit_packed", 0, 10, 1, 1},
    {"row_10bit_packed", 3, 10, 1, 1},
    {"tile_component_10bit_packed", 4, 10, 1, 1},
    {"pixel_10bit_packed", 1, 10, 1, 1},
};

const Layout kCompressed[] = {
    {"component_8bit_deflate", 0, 8, 1, 1, "defl"},
    {"component_8bit_zlib", 0, 8, 1, 1, "zlib"},
    {"component_8bit_brotli", 0, 8, 1, 1, "brot"},
};

const bool kRegistered = [] {
  for (const auto& l : kLayouts) {
    benchmark::RegisterBenchmark((std::string("decode_into_image/") + l.name).c_str(),
                                 BM_decode_into_image, l)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  for (const auto& l : kLayouts) {
    benchmark::RegisterBenchmark((std::string("decode_entry_point/") + l.name).c_str(),
                                 BM_decode_entry_point, l)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  for (const auto& l : kCompressed) {
    benchmark::RegisterBenchmark((std::string("decode_compressed/") + l.name).c_str(),
                                 BM_decode_compressed, l)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  return true;
}();

}  // namespace
