// One context read from several threads at once: the images, grid tiles,
// thumbnails and tracks of HEIC and AVIF files (coded by x265 and aomenc,
// laid out by the test generators), JPEG and JPEG 2000 images (cjpeg,
// opj_compress) and the tiles of an uncompressed image compressed as one
// stream decode in many threads as they decode in one, and every handle of
// a track reads the whole track on its own.
// Its own program, which the ThreadSanitizer build runs (scripts/test).

#include <zlib.h>
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/api_test_util.h"
#include "api/codec_test_support.h"
#include "liborvi/orvi.h"
#include "liborvi/orvi_regions.h"
#include "liborvi/orvi_sequences.h"
#include "support/codec_file_builder.h"
#include "support/derived_builder.h"
#include "support/heif_builder.h"
#include "support/heif_walker.h"
#include "support/metadata_test_file.h"
#include "support/track_builder.h"
#include "support/unci_builder.h"

using namespace api_test;
namespace hb = heif_builder;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kThreads = 8;
constexpr int kTile = 64;
constexpr int kFrameSize = 64;
constexpr uint32_t kFrames = 120;

// --- the files ---

// Item data and properties of an hvc1 item from an x265 stream of one
// picture: its hvcC and ispe are appended to the file's properties.
void hevc_item(const Bytes& annexb, hb::File& f, hb::Item& item) {
  std::vector<Bytes> headers;
  codec_files::HevcSps sps;
  for (const Bytes& nal : codec_files::split_annexb(annexb)) {
    const int t = codec_files::hevc_nal_type(nal);
    if (t >= 32 && t <= 34) {
      if (t == 33) REQUIRE(codec_files::parse_hevc_sps(nal, &sps));
      headers.push_back(nal);
    } else if (t < 32) {
      hb::put32(item.data, static_cast<uint32_t>(nal.size()));
      hb::append(item.data, nal);
    }
  }
  const auto first = static_cast<uint16_t>(f.properties.size() + 1);
  f.properties.push_back(hb::box("hvcC", codec_files::hvcC(sps, headers, 4)));
  f.properties.push_back(hb::ispe(sps.width, sps.height));
  item.type = "hvc1";
  item.properties = {{first, true}, {static_cast<uint16_t>(first + 1), false}};
}

// The same for an av01 item from the first frame of an aomenc IVF file.
void av1_item(const Bytes& ivf, hb::File& f, hb::Item& item) {
  Bytes frame;
  REQUIRE(codec_files::ivf_first_frame(ivf, &frame));
  std::vector<codec_files::Obu> obus;
  REQUIRE(codec_files::split_obus(frame, &obus));
  Bytes sequence_header;
  codec_files::Av1SequenceHeader sh;
  for (const auto& obu : obus) {
    if (obu.type == 2 || obu.type == 15) continue;  // temporal delimiter, padding
    if (obu.type == 1) {
      sequence_header = obu.bytes;
      const Bytes payload(obu.bytes.begin() + static_cast<long>(obu.payload_offset),
                          obu.bytes.end());
      REQUIRE(codec_files::parse_av1_sequence_header(payload, &sh));
    }
    hb::append(item.data, obu.bytes);
  }
  REQUIRE(!sequence_header.empty());
  const auto first = static_cast<uint16_t>(f.properties.size() + 1);
  f.properties.push_back(hb::box("av1C", codec_files::av1C(sh, sequence_header)));
  f.properties.push_back(hb::ispe(sh.max_width, sh.max_height));
  item.type = "av01";
  item.properties = {{first, true}, {static_cast<uint16_t>(first + 1), false}};
}

// Item ids of the still part of a test file.
constexpr uint32_t kGridId = 1;        // primary, 2x2 tiles
constexpr uint32_t kThumbId = 10;      // thumbnail of the grid
constexpr uint32_t kSecondId = 11;     // a second top-level image
constexpr uint32_t kAlphaId = 12;      // the alpha image of the second one
constexpr uint32_t kAlphaGridId = 13;  // the grid's alpha: 2x2 tiles, items 14 to 17
constexpr uint32_t kTrackId = 1;

enum class Codec { hevc, av1 };

Bytes coded_picture(Codec codec, int width, int height, uint32_t seed, const std::string& name,
                    orvi_chroma chroma = orvi_chroma_420) {
  auto pic = codec_test::picture(width, height, chroma, 8, seed);
  return codec == Codec::hevc ? codec_test::x265_annexb(pic.get(), name + ".hevc")
                              : codec_test::aomenc_ivf(pic.get(), name + ".av1");
}

// A grid of 2x2 coded tiles (cut to 120x100), a thumbnail of it and a second
// image, with items of the codec.
hb::File still_part(Codec codec, const std::string& name) {
  hb::File f;
  if (codec == Codec::hevc) {
    f.major_brand = "heic";
    f.compatible_brands = {"mif1", "heic"};
  } else {
    f.major_brand = "avif";
    f.compatible_brands = {"avif", "mif1"};
  }
  f.primary_item = kGridId;
  auto add_coded = [&](hb::Item& item, int w, int h, uint32_t seed,
                       orvi_chroma chroma = orvi_chroma_420) {
    const Bytes coded = coded_picture(codec, w, h, seed, name + std::to_string(seed), chroma);
    if (codec == Codec::hevc) {
      hevc_item(coded, f, item);
    } else {
      av1_item(coded, f, item);
    }
  };

  hb::Item grid;
  grid.id = kGridId;
  grid.type = "grid";
  grid.construction_method = 1;
  grid.data = {0, 0, 1, 1};  // version, flags, rows - 1, columns - 1
  hb::put16(grid.data, 120);
  hb::put16(grid.data, 100);
  f.properties.push_back(hb::ispe(120, 100));
  grid.properties = {{static_cast<uint16_t>(f.properties.size()), false}};
  f.items.push_back(grid);
  hb::Reference dimg{"dimg", kGridId, {}};
  for (uint32_t i = 0; i < 4; i++) {
    hb::Item tile;
    tile.id = 2 + i;
    tile.hidden = true;
    add_coded(tile, kTile, kTile, 20 + i);
    f.items.push_back(tile);
    dimg.to.push_back(tile.id);
  }
  f.references.push_back(dimg);

  // The grid's alpha is a grid of its own, of monochrome tiles.
  hb::Item alpha_grid = grid;
  alpha_grid.id = kAlphaGridId;
  alpha_grid.hidden = true;
  f.properties.push_back(hb::auxC(codec == Codec::hevc
                                      ? "urn:mpeg:hevc:2015:auxid:1"
                                      : "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha"));
  alpha_grid.properties.push_back({static_cast<uint16_t>(f.properties.size()), true});
  f.items.push_back(alpha_grid);
  hb::Reference alpha_dimg{"dimg", kAlphaGridId, {}};
  for (uint32_t i = 0; i < 4; i++) {
    hb::Item tile;
    tile.id = kAlphaGridId + 1 + i;
    tile.hidden = true;
    add_coded(tile, kTile, kTile, 40 + i, orvi_chroma_monochrome);
    f.items.push_back(tile);
    alpha_dimg.to.push_back(tile.id);
  }
  f.references.push_back(alpha_dimg);
  f.references.push_back({"auxl", kAlphaGridId, {kGridId}});

  hb::Item thumb;
  thumb.id = kThumbId;
  add_coded(thumb, 32, 32, 30);
  f.items.push_back(thumb);
  f.references.push_back({"thmb", kThumbId, {kGridId}});

  hb::Item second;
  second.id = kSecondId;
  add_coded(second, 48, 32, 31);
  f.items.push_back(second);

  // The second image has an alpha image.
  hb::Item alpha;
  alpha.id = kAlphaId;
  alpha.hidden = true;
  add_coded(alpha, 48, 32, 32, orvi_chroma_monochrome);
  f.properties.push_back(hb::auxC(codec == Codec::hevc
                                      ? "urn:mpeg:hevc:2015:auxid:1"
                                      : "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha"));
  alpha.properties.push_back({static_cast<uint16_t>(f.properties.size()), true});
  f.items.push_back(alpha);
  f.references.push_back({"auxl", kAlphaId, {kSecondId}});
  return f;
}

// A y4m file of kFrames frames of a square moving over a gradient.
std::string write_y4m(const std::string& path) {
  std::ofstream y4m(path, std::ios::binary);
  y4m << "YUV4MPEG2 W" << kFrameSize << " H" << kFrameSize << " F30:1 Ip A1:1 C420jpeg\n";
  for (uint32_t n = 0; n < kFrames; n++) {
    Bytes planes;
    for (int y = 0; y < kFrameSize; y++) {
      for (int x = 0; x < kFrameSize; x++) {
        const int sx = static_cast<int>(n % 48), sy = static_cast<int>(n % 40);
        const bool square = x >= sx && x < sx + 16 && y >= sy && y < sy + 16;
        planes.push_back(static_cast<uint8_t>(square ? 220 : 30 + x + y));
      }
    }
    planes.insert(planes.end(), kFrameSize * kFrameSize / 2, static_cast<uint8_t>(128 + n % 8));
    y4m << "FRAME\n";
    y4m.write(reinterpret_cast<const char*>(planes.data()),
              static_cast<std::streamsize>(planes.size()));
  }
  return path;
}

// An x265 stream of kFrames frames with predicted frames, as an hvc1 track:
// parameter sets into hvcC, each picture's slices into a sample.
track_builder::Track hevc_track() {
  const std::string base = codec_test::temp_path("threads-track");
  const Bytes annexb = codec_test::run_tool(
      "x265 --log-level error --no-progress --input " + write_y4m(base + ".y4m") +
          " --keyint 30 --bframes 2 --frame-threads 1 --no-wpp --preset ultrafast -o " + base +
          ".hevc",
      base + ".hevc");
  track_builder::Track t;
  t.id = kTrackId;
  t.width = kFrameSize;
  t.height = kFrameSize;
  std::vector<Bytes> parameter_sets;
  codec_files::HevcSps sps;
  for (Bytes& sample : codec_files::hevc_samples(annexb, &parameter_sets, &sps)) {
    t.samples.push_back({std::move(sample), 1});
  }
  REQUIRE(t.samples.size() == kFrames);
  t.sample_entry = track_builder::visual_entry(
      "hvc1", kFrameSize, kFrameSize, {hb::box("hvcC", codec_files::hvcC(sps, parameter_sets, 4))});
  return t;
}

// The HEIC file: still images and a track of 120 frames.
const Bytes& heic_file() {
  static const Bytes file = [] {
    track_builder::File f;
    f.major_brand = "heic";
    f.compatible_brands = {"mif1", "heic", "msf1", "iso8"};
    f.still = still_part(Codec::hevc, "threads-heic");
    f.tracks = {hevc_track()};
    return track_builder::build(f);
  }();
  return file;
}

// One image alone, as most files are.
const Bytes& heic_single_file() {
  static const Bytes file = codec_files::heic_from_annexb(
      coded_picture(Codec::hevc, 640, 480, 41, "threads-heic-single"));
  return file;
}

const Bytes& avif_single_file() {
  static const Bytes file =
      codec_files::avif_from_ivf(coded_picture(Codec::av1, 640, 480, 40, "threads-avif-single"));
  return file;
}

// JPEG and JPEG 2000 items, whose decoders read their headers once, on
// first use: the codestream that the command makes of an RGB picture (a
// PPM file at %in) at %out, in a file of one item.
Bytes coded_still(const std::string& name, std::string command, const std::string& suffix,
                  Bytes (*heif_of)(const Bytes&)) {
  auto rgb = plugin_harness::make_rgb_planar(72, 40, 8, false, 42);
  const std::string base = codec_test::temp_path(name);
  plugin_harness::write_file(base + ".ppm", plugin_harness::to_pnm(rgb.get()));
  command.replace(command.find("%in"), 3, base + ".ppm");
  command.replace(command.find("%out"), 4, base + suffix);
  return heif_of(codec_test::run_tool(command, base + suffix));
}

const Bytes& jpeg_single_file() {
  static const Bytes file = coded_still("threads-jpeg", "cjpeg -quality 85 -outfile %out %in",
                                        ".jpg", codec_files::jpeg_heif);
  return file;
}

const Bytes& j2k_single_file() {
  static const Bytes file = coded_still("threads-j2k", "opj_compress -i %in -o %out -r 20", ".j2k",
                                        codec_files::j2k_heif);
  return file;
}

const Bytes& avif_file() {
  static const Bytes file = hb::build(still_part(Codec::av1, "threads-avif"));
  return file;
}

// An uncompressed monochrome image of 4 x 3 tiles of 16 x 16, stored tile
// by tile and compressed with zlib as one stream, so that its tiles share
// the item's decompressed data.
constexpr uint32_t kUnciId = 1;
constexpr uint32_t kUnciTile = 16, kUnciColumns = 4, kUnciRows = 3;

uint8_t unci_sample(uint32_t x, uint32_t y) { return static_cast<uint8_t>(x * 3 + y * 5 + 7); }

const Bytes& unci_file() {
  static const Bytes file = [] {
    unci_builder::Header h =
        unci_builder::header(kUnciTile * kUnciColumns, kUnciTile * kUnciRows, {0});
    h.tile_cols = kUnciColumns;
    h.tile_rows = kUnciRows;
    Bytes samples;
    for (uint32_t row = 0; row < kUnciRows; row++) {
      for (uint32_t column = 0; column < kUnciColumns; column++) {
        for (uint32_t y = 0; y < kUnciTile; y++) {
          for (uint32_t x = 0; x < kUnciTile; x++) {
            samples.push_back(unci_sample(column * kUnciTile + x, row * kUnciTile + y));
          }
        }
      }
    }
    uLongf size = compressBound(samples.size());
    Bytes zipped(size);
    REQUIRE(compress2(zipped.data(), &size, samples.data(), samples.size(), 9) == Z_OK);
    zipped.resize(size);
    return unci_builder::file(h, zipped, {unci_builder::cmpC("zlib", 0)});
  }();
  return file;
}

// An image with Exif, compressed XMP, descriptive properties and region
// items, some of them broken.
const Bytes& metadata_file() {
  static const Bytes file = metadata_test_file::build();
  return file;
}

// An overlay of two uncompressed layers, and an identity image that turns
// the first of them: two derived images sharing an input.
const Bytes& derived_file() {
  static const Bytes file = [] {
    namespace db = derived_builder;
    const std::vector<uint16_t> rgb = {4, 5, 6};
    const db::Picture picture = [](uint32_t x, uint32_t y, int c) {
      return static_cast<uint8_t>(x * 11 + y * 7 + static_cast<uint32_t>(c) * 60);
    };
    hb::File f;
    f.items.push_back(db::unci_item(f, 10, picture, rgb, 8, 6));
    f.items.push_back(db::unci_item(f, 11, picture, rgb, 6, 8));
    f.properties.push_back(hb::ispe(20, 12));
    hb::Item iovl;
    iovl.id = 1;
    iovl.type = "iovl";
    iovl.properties = {{static_cast<uint16_t>(f.properties.size()), false}};
    const uint16_t fill[4] = {0, 0, 0, 0xffff};
    iovl.data = db::overlay_data(fill, 20, 12, {{2, 1}, {11, 3}});
    iovl.construction_method = 1;
    f.items.push_back(iovl);
    f.references.push_back({"dimg", 1, {10, 11}});

    f.properties.push_back(hb::ispe(6, 8));
    f.properties.push_back(hb::irot(90));
    hb::Item iden;
    iden.id = 2;
    iden.type = "iden";
    iden.properties = {{static_cast<uint16_t>(f.properties.size() - 1), false},
                       {static_cast<uint16_t>(f.properties.size()), true}};
    f.items.push_back(iden);
    f.references.push_back({"dimg", 2, {10}});
    f.primary_item = 1;
    return hb::build(f);
  }();
  return file;
}

// Three levels of 6 x 6 grids over 36 leaves: the workers of the top grid
// decode distinct grids at once, which share the grids and leaves below.
const Bytes& grid_tree_file() {
  static const Bytes file = hb::build(
      derived_builder::distinct_grid_tree(6, 6, 3, false, 1, 1, derived_builder::grey_unci_leaf));
  return file;
}

// --- what a thread decodes ---

using codec_test::planes_of;

struct Job {
  enum Kind { image, image_rgb, tile, thumbnail, track, raw_track, bad_tile, metadata } kind;
  uint32_t id = 0;
  uint32_t tile_x = 0, tile_y = 0;
  std::string name() const {
    return std::to_string(static_cast<int>(kind)) + "/" + std::to_string(id) + "/" +
           std::to_string(tile_x) + "," + std::to_string(tile_y);
  }
};

// What the job gives: the decoded samples, or an error's text. Nothing here
// may use the test framework's checks, which are not for other threads.
struct Outcome {
  Bytes bytes;
  std::string error;
  bool operator==(const Outcome&) const = default;
};

Outcome failed(const orvi_error& err) {
  return {{}, std::to_string(err.code) + ": " + (err.message ? err.message : "")};
}

// The things a reader asks of an image handle beside its pixels, which go
// through the context's property, profile and metadata caches.
void ask_about(const orvi_image_handle* handle, Outcome* out) {
  const int numbers[] = {orvi_image_handle_get_width(handle),
                         orvi_image_handle_get_height(handle),
                         orvi_image_handle_has_alpha_channel(handle),
                         orvi_image_handle_get_luma_bits_per_pixel(handle),
                         static_cast<int>(orvi_image_handle_get_color_profile_type(handle)),
                         orvi_image_handle_get_number_of_thumbnails(handle),
                         orvi_image_handle_get_number_of_metadata_blocks(handle, nullptr)};
  for (int n : numbers) hb::put32(out->bytes, static_cast<uint32_t>(n));
  orvi_color_profile_nclx* nclx = nullptr;
  if (orvi_image_handle_get_nclx_color_profile(handle, &nclx).code == orvi_error_Ok) {
    hb::put16(out->bytes, nclx->matrix_coefficients);
    orvi_nclx_color_profile_free(nclx);
  }
}

// The image's metadata blocks (their types and bytes; a compressed block
// comes out decompressed) and its region items (their regions, or the error
// of a broken one).
Outcome read_metadata(orvi_context* ctx, const orvi_image_handle* handle, Outcome out) {
  std::vector<orvi_item_id> ids(
      static_cast<size_t>(orvi_image_handle_get_number_of_metadata_blocks(handle, nullptr)));
  orvi_image_handle_get_list_of_metadata_block_IDs(handle, nullptr, ids.data(),
                                                   static_cast<int>(ids.size()));
  for (orvi_item_id id : ids) {
    const char* type = orvi_image_handle_get_metadata_type(handle, id);
    out.bytes.insert(out.bytes.end(), type, type + std::strlen(type));
    Bytes data(orvi_image_handle_get_metadata_size(handle, id));
    const orvi_error err = orvi_image_handle_get_metadata(handle, id, data.data());
    if (err.code != orvi_error_Ok) return failed(err);
    hb::append(out.bytes, data);
  }
  std::vector<orvi_item_id> regions(
      static_cast<size_t>(orvi_image_handle_get_number_of_region_items(handle)));
  orvi_image_handle_get_list_of_region_item_ids(handle, regions.data(),
                                                static_cast<int>(regions.size()));
  for (orvi_item_id id : regions) {
    orvi_region_item* item = nullptr;
    const orvi_error err = orvi_context_get_region_item(ctx, id, &item);
    if (err.code != orvi_error_Ok) {
      const Outcome broken = failed(err);
      out.bytes.insert(out.bytes.end(), broken.error.begin(), broken.error.end());
      continue;
    }
    hb::put32(out.bytes, static_cast<uint32_t>(orvi_region_item_get_number_of_regions(item)));
    orvi_region_item_release(item);
  }
  return out;
}

Outcome run_job(orvi_context* ctx, const Job& job) {
  Outcome out;
  if (job.kind == Job::track || job.kind == Job::raw_track) {
    TrackPtr track(orvi_context_get_track(ctx, job.id));
    if (!track) return {{}, "no track"};
    for (uint32_t n = 0; n <= kFrames; n++) {
      orvi_error err;
      if (job.kind == Job::raw_track) {
        orvi_raw_sequence_sample* raw = nullptr;
        err = orvi_track_get_next_raw_sequence_sample(track.get(), &raw);
        if (err.code == orvi_error_Ok) {
          size_t size = 0;
          const uint8_t* data = orvi_raw_sequence_sample_get_data(raw, &size);
          out.bytes.insert(out.bytes.end(), data, data + size);
          orvi_raw_sequence_sample_release(raw);
        }
      } else {
        orvi_image* raw = nullptr;
        err = orvi_track_decode_next_image(track.get(), &raw, orvi_colorspace_undefined,
                                           orvi_chroma_undefined, nullptr);
        ImagePtr img(raw);
        if (err.code == orvi_error_Ok) hb::append(out.bytes, planes_of(img.get()));
      }
      if (err.code == orvi_error_End_of_sequence) {
        hb::put32(out.bytes, n);  // the number of frames read
        return out;
      }
      if (err.code != orvi_error_Ok) return failed(err);
    }
    return {{}, "more samples than the track has"};
  }

  orvi_image_handle* raw_handle = nullptr;
  orvi_error err = orvi_context_get_image_handle(ctx, job.id, &raw_handle);
  HandlePtr handle(raw_handle);
  if (err.code != orvi_error_Ok) return failed(err);
  if (job.kind == Job::thumbnail) {
    orvi_item_id thumb_id = 0;
    if (orvi_image_handle_get_list_of_thumbnail_IDs(handle.get(), &thumb_id, 1) != 1) {
      return {{}, "no thumbnail"};
    }
    orvi_image_handle* raw_thumb = nullptr;
    err = orvi_image_handle_get_thumbnail(handle.get(), thumb_id, &raw_thumb);
    handle.reset(raw_thumb);
    if (err.code != orvi_error_Ok) return failed(err);
  }
  ask_about(handle.get(), &out);
  if (job.kind == Job::metadata) return read_metadata(ctx, handle.get(), out);

  orvi_image* raw_image = nullptr;
  switch (job.kind) {
    case Job::tile:
    case Job::bad_tile:
      err = orvi_image_handle_decode_image_tile(handle.get(), &raw_image, orvi_colorspace_undefined,
                                                orvi_chroma_undefined, nullptr, job.tile_x,
                                                job.tile_y);
      break;
    case Job::image_rgb:
      err = orvi_decode_image(handle.get(), &raw_image, orvi_colorspace_RGB,
                              orvi_image_handle_has_alpha_channel(handle.get())
                                  ? orvi_chroma_interleaved_RGBA
                                  : orvi_chroma_interleaved_RGB,
                              nullptr);
      break;
    default:
      err = orvi_decode_image(handle.get(), &raw_image, orvi_colorspace_undefined,
                              orvi_chroma_undefined, nullptr);
      break;
  }
  ImagePtr image(raw_image);
  if (err.code != orvi_error_Ok) return failed(err);
  hb::append(out.bytes, planes_of(image.get()));
  return out;
}

std::vector<Job> coded_jobs(bool with_track) {
  std::vector<Job> jobs = {{Job::image, kGridId},         {Job::image_rgb, kGridId},
                           {Job::image, kSecondId},       {Job::image_rgb, kSecondId},
                           {Job::thumbnail, kGridId},     {Job::image, kThumbId},
                           {Job::bad_tile, kGridId, 5, 0}};
  for (uint32_t y = 0; y < 2; y++) {
    for (uint32_t x = 0; x < 2; x++) jobs.push_back({Job::tile, kGridId, x, y});
  }
  if (with_track) {
    jobs.push_back({Job::track, kTrackId});
    jobs.push_back({Job::raw_track, kTrackId});
  }
  return jobs;
}

std::vector<Job> single_image_jobs(uint32_t id) {
  return {{Job::image, id}, {Job::image_rgb, id}, {Job::bad_tile, id, 1, 0}};
}

std::vector<Job> metadata_jobs() {
  return {{Job::metadata, 1}, {Job::image, 1}, {Job::image_rgb, 1}};
}

std::vector<Job> derived_jobs() {
  return {{Job::image, 1}, {Job::image_rgb, 1}, {Job::image, 2}, {Job::image_rgb, 2}};
}

std::vector<Job> grid_tree_jobs() {
  return {{Job::image, 1}, {Job::image_rgb, 1}, {Job::image, 1000}, {Job::image, 2005}};
}

std::vector<Job> unci_jobs() {
  std::vector<Job> jobs = {
      {Job::image, kUnciId}, {Job::image_rgb, kUnciId}, {Job::bad_tile, kUnciId, 0, kUnciRows}};
  for (uint32_t y = 0; y < kUnciRows; y++) {
    for (uint32_t x = 0; x < kUnciColumns; x++) jobs.push_back({Job::tile, kUnciId, x, y});
  }
  return jobs;
}

ContextPtr read(const Bytes& file) {
  ContextPtr ctx = new_context();
  const orvi_error err =
      orvi_context_read_from_memory_without_copy(ctx.get(), file.data(), file.size(), nullptr);
  INFO(err.message);
  REQUIRE(err.code == orvi_error_Ok);
  return ctx;
}

ImagePtr decode_primary(const Bytes& file) {
  ContextPtr ctx = read(file);
  orvi_image_handle* raw_handle = nullptr;
  REQUIRE(orvi_context_get_primary_image_handle(ctx.get(), &raw_handle).code == orvi_error_Ok);
  HandlePtr handle(raw_handle);
  orvi_image* raw_image = nullptr;
  REQUIRE(orvi_decode_image(handle.get(), &raw_image, orvi_colorspace_undefined,
                            orvi_chroma_undefined, nullptr)
              .code == orvi_error_Ok);
  return ImagePtr(raw_image);
}

// The primary image (the grid) as the independent decoder decodes its
// tiles, with the alpha of its alpha grid; the second image has its alpha
// image.
void check_grid(const Bytes& file, const std::string& name) {
  const auto walked = heif_walker::walk(file);
  auto reference = codec_test::independent_grid_decode(walked, kGridId, "threads-" + name);
  auto alpha = codec_test::independent_grid_decode(walked, kAlphaGridId, "threads-a" + name);
  Bytes expected = planes_of(reference.get());
  const Bytes alpha_plane = planes_of(alpha.get());
  expected.insert(expected.end(), alpha_plane.begin(), alpha_plane.end());
  REQUIRE(planes_of(decode_primary(file).get()) == expected);
  ContextPtr ctx = read(file);
  orvi_image_handle* raw_handle = nullptr;
  REQUIRE(orvi_context_get_image_handle(ctx.get(), kSecondId, &raw_handle).code == orvi_error_Ok);
  HandlePtr second(raw_handle);
  REQUIRE(orvi_image_handle_has_alpha_channel(second.get()));
}

// The image as the independent decoder decodes it.
void check_single(const Bytes& file, const std::string& name) {
  const auto walked = heif_walker::walk(file);
  REQUIRE(walked.primary() != nullptr);
  auto reference = codec_test::independent_decode(*walked.primary(), "threads-" + name);
  REQUIRE(planes_of(decode_primary(file).get()) == planes_of(reference.get()));
}

// The uncompressed image as its samples were defined.
void check_unci(const Bytes& file, const std::string&) {
  Bytes defined;
  for (uint32_t y = 0; y < kUnciTile * kUnciRows; y++) {
    for (uint32_t x = 0; x < kUnciTile * kUnciColumns; x++) defined.push_back(unci_sample(x, y));
  }
  REQUIRE(planes_of(decode_primary(file).get()) == defined);
}

// What the metadata jobs go through is there: Exif, XMP and region items.
void check_metadata(const Bytes& file, const std::string&) {
  ContextPtr ctx = read(file);
  orvi_image_handle* raw_handle = nullptr;
  REQUIRE(orvi_context_get_primary_image_handle(ctx.get(), &raw_handle).code == orvi_error_Ok);
  HandlePtr handle(raw_handle);
  REQUIRE(orvi_image_handle_get_number_of_metadata_blocks(handle.get(), "Exif") == 1);
  REQUIRE(orvi_image_handle_get_number_of_metadata_blocks(handle.get(), "mime") == 1);
  REQUIRE(orvi_image_handle_get_number_of_region_items(handle.get()) > 1);
}

}  // namespace

TEST_CASE("threads decode the images, tiles, thumbnails and tracks of one context") {
  REQUIRE(orvi_init(nullptr).code == orvi_error_Ok);
  struct Case {
    const char* name;
    const Bytes& (*file)();
    std::vector<Job> jobs;
    void (*check_reference)(const Bytes&, const std::string&);
  };
  const Case cases[] = {{"heic", heic_file, coded_jobs(true), check_grid},
                        {"avif", avif_file, coded_jobs(false), check_grid},
                        {"heic-single", heic_single_file, single_image_jobs(1), check_single},
                        {"avif-single", avif_single_file, single_image_jobs(1), check_single},
                        // (their pixels are held to djpeg and opj_decompress in
                        // the codec file tests)
                        {"jpeg-single", jpeg_single_file, single_image_jobs(1), nullptr},
                        {"j2k-single", j2k_single_file, single_image_jobs(1), nullptr},
                        {"unci", unci_file, unci_jobs(), check_unci},
                        {"metadata", metadata_file, metadata_jobs(), check_metadata},
                        // (derived images are held to their definitions in
                        // the derived-image tests)
                        {"derived", derived_file, derived_jobs(), nullptr},
                        {"grid-tree", grid_tree_file, grid_tree_jobs(), nullptr}};
  for (const Case& c : cases) {
    CAPTURE(c.name);
    const Bytes& file = c.file();
    const std::vector<Job>& jobs = c.jobs;
    if (c.check_reference) c.check_reference(file, c.name);

    // What each job gives in a context of its own, one after the other.
    std::vector<Outcome> expected;
    for (const Job& job : jobs) {
      ContextPtr alone = read(file);
      expected.push_back(run_job(alone.get(), job));
      CAPTURE(job.name(), expected.back().error);
      if (job.kind == Job::bad_tile) {
        REQUIRE(!expected.back().error.empty());
      } else {
        REQUIRE(expected.back().error.empty());
        REQUIRE(!expected.back().bytes.empty());
      }
    }

    // Every thread runs every job, each starting at another one, twice over,
    // all in one context.
    ContextPtr shared = read(file);
    std::vector<std::vector<std::string>> faults(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
      threads.emplace_back([&, t] {
        for (size_t n = 0; n < 2 * jobs.size(); n++) {
          const size_t j = (n + static_cast<size_t>(t) * 3) % jobs.size();
          if (!(run_job(shared.get(), jobs[j]) == expected[j])) {
            faults[t].push_back(jobs[j].name());
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; t++) {
      CAPTURE(t);
      CHECK(faults[t].empty());
      for (const auto& f : faults[t]) UNSCOPED_INFO(f);
    }
  }
}

TEST_CASE("threads decode grids whose tiles libde265 hands over, and release them elsewhere") {
  // Tiles without sample adaptive offset: libde265 decodes them into the
  // plug-in's memory, which every tile's image takes over, on the grid's
  // workers of each decode. The grids go to other threads to be released.
  REQUIRE(orvi_init(nullptr).code == orvi_error_Ok);
  constexpr int kTile = 64, kColumns = 3, kRows = 2;
  std::vector<Bytes> tiles;
  for (int i = 0; i < kColumns * kRows; i++) {
    tiles.push_back(codec_test::x265_annexb(
        codec_test::picture(kTile, kTile, orvi_chroma_420, 8, 70 + static_cast<uint32_t>(i)).get(),
        "threads-handed-tile" + std::to_string(i), "--no-sao"));
  }
  const Bytes file =
      codec_files::heic_grid_from_annexb(tiles, kRows, kColumns, kColumns * kTile, kRows * kTile);
  const auto walked = heif_walker::walk(file);
  const Bytes expected = planes_of(
      codec_test::independent_grid_decode(walked, walked.primary_item, "threads-handed").get());

  ContextPtr shared = read(file);
  std::vector<ImagePtr> decoded(kThreads * 4);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      orvi_decoding_options* options = orvi_decoding_options_alloc();
      if (options == nullptr) return;
      options->decoder_id = "libde265";
      for (int n = 0; n < 4; n++) {
        orvi_image_handle* handle = nullptr;
        orvi_image* img = nullptr;
        if (orvi_context_get_primary_image_handle(shared.get(), &handle).code == orvi_error_Ok) {
          orvi_decode_image(handle, &img, orvi_colorspace_undefined, orvi_chroma_undefined,
                            options);
        }
        orvi_image_handle_release(handle);
        decoded[static_cast<size_t>(t * 4 + n)].reset(img);
      }
      orvi_decoding_options_free(options);
    });
  }
  for (auto& thread : threads) thread.join();
  threads.clear();
  for (size_t i = 0; i < decoded.size(); i++) {
    CAPTURE(i);
    REQUIRE(decoded[i]);
    CHECK(planes_of(decoded[i].get()) == expected);
  }
  for (size_t i = 0; i < decoded.size(); i += 4) {
    threads.emplace_back([&decoded, i] {
      for (size_t n = i; n < i + 4; n++) decoded[n].reset();
    });
  }
  for (auto& thread : threads) thread.join();
}

TEST_CASE("each handle of a track reads the whole track") {
  REQUIRE(orvi_init(nullptr).code == orvi_error_Ok);
  const Job decode{Job::track, kTrackId}, raw{Job::raw_track, kTrackId};
  Outcome frames, samples;
  {
    ContextPtr alone = read(heic_file());
    frames = run_job(alone.get(), decode);
    samples = run_job(alone.get(), raw);
  }
  INFO(frames.error << samples.error);
  REQUIRE(frames.error.empty());
  REQUIRE(samples.error.empty());

  ContextPtr ctx = read(heic_file());
  // The first handle reads 5 frames; the handles made after it, for frames
  // and for raw samples, still read every one of the 120.
  TrackPtr first(orvi_context_get_track(ctx.get(), kTrackId));
  REQUIRE(first);
  Bytes first_frames;
  for (int n = 0; n < 5; n++) {
    orvi_image* img = nullptr;
    REQUIRE(orvi_track_decode_next_image(first.get(), &img, orvi_colorspace_undefined,
                                         orvi_chroma_undefined, nullptr)
                .code == orvi_error_Ok);
    ImagePtr owner(img);
    hb::append(first_frames, planes_of(img));
  }
  CHECK(run_job(ctx.get(), decode) == frames);
  CHECK(run_job(ctx.get(), raw) == samples);
  // The track of id 0 (the first visual track) is read on its own as well.
  CHECK(run_job(ctx.get(), {Job::track, 0}) == frames);

  // The first handle goes on where it stood: 115 frames more.
  uint32_t more = 0;
  for (;;) {
    orvi_image* img = nullptr;
    const orvi_error err = orvi_track_decode_next_image(
        first.get(), &img, orvi_colorspace_undefined, orvi_chroma_undefined, nullptr);
    ImagePtr owner(img);
    if (err.code == orvi_error_End_of_sequence) break;
    INFO(err.message);
    REQUIRE(err.code == orvi_error_Ok);
    REQUIRE(more < kFrames);
    hb::append(first_frames, planes_of(img));
    more++;
  }
  CHECK(more == kFrames - 5);
  hb::put32(first_frames, kFrames);
  CHECK(first_frames == frames.bytes);
}

TEST_CASE("images decoded on some threads are read and released on others") {
  // An AV1 image holds dav1d's own picture, or libaom's frame buffer; each
  // is given back once, on the thread that releases the image, while other
  // pictures are decoded.
  const char* decoder = GENERATE(static_cast<const char*>(nullptr), "aom");
  INFO("decoder " << (decoder ? decoder : "preferred"));
  REQUIRE(orvi_init(nullptr).code == orvi_error_Ok);
  std::unique_ptr<orvi_decoding_options, void (*)(orvi_decoding_options*)> options(
      orvi_decoding_options_alloc(), orvi_decoding_options_free);
  REQUIRE(options);
  options->decoder_id = decoder;
  const Bytes& file = avif_single_file();
  check_single(file, "avif-handed-over");
  const Bytes expected = planes_of(decode_primary(file).get());
  ContextPtr shared = read(file);
  constexpr int kRounds = 4;
  std::vector<std::atomic<orvi_image*>> images(kThreads * kRounds);
  // Set once a slot's decode has ended, with an image or without one.
  std::vector<std::atomic<bool>> ended(kThreads * kRounds);
  std::vector<int> faults(kThreads, 0);
  std::vector<std::string> what(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      orvi_image_handle* handle = nullptr;
      if (orvi_context_get_primary_image_handle(shared.get(), &handle).code != orvi_error_Ok) {
        faults[t]++;
        return;
      }
      for (int r = 0; r < kRounds; r++) {
        orvi_image* img = nullptr;
        const orvi_error err = orvi_decode_image(handle, &img, orvi_colorspace_undefined,
                                                 orvi_chroma_undefined, options.get());
        if (err.code != orvi_error_Ok) {
          faults[t]++;
          what[t] += std::string(" decode: ") + err.message;
        }
        images[t * kRounds + r].store(img);
        ended[t * kRounds + r].store(true);
        // The image of the thread before, once its decode has ended. A loaded
        // machine may take its time: only a decode that never ends fails.
        const int other = ((t + kThreads - 1) % kThreads) * kRounds + r;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!ended[other].load() && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::yield();
        }
        orvi_image* theirs = images[other].exchange(nullptr);
        if (!ended[other].load()) {
          faults[t]++;
          what[t] += " the other decode did not end";
        } else if (theirs != nullptr && planes_of(theirs) != expected) {
          faults[t]++;
          what[t] += " other samples";
        }
        orvi_image_release(theirs);
      }
      orvi_image_handle_release(handle);
    });
  }
  for (auto& thread : threads) thread.join();
  for (auto& img : images) orvi_image_release(img.exchange(nullptr));
  for (int t = 0; t < kThreads; t++) {
    CAPTURE(t, what[t]);
    CHECK(faults[t] == 0);
  }
}
