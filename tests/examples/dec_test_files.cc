/*
 * Generates the input files for decoder tests in memory, writes them to a folder, and reads PNG,
 * TIFF and Y4M output back into plain samples for comparison. Pixel values come from small
 * formulas of position, channel and picture number, so a test can compute what it expects without
 * stored reference images. The ordinary and the large file sets are each built once, on first use,
 * and kept for the process. Files that need a real encoder go through the library itself and come
 * back empty when it has none for the format.
 */
#include "dec_test_files.h"

#include <png.h>
#include <tiffio.h>

#include <catch2/catch_test_macros.hpp>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "liborvi/orvi.h"
#include "support/derived_builder.h"
#include "support/heif_builder.h"
#include "support/track_builder.h"
#include "support/unci_builder.h"
#include "support/undecodable_files.h"

namespace fs = std::filesystem;
namespace hb = heif_builder;
namespace db = derived_builder;

namespace dec_test {

namespace {

// Component types of the uncompressed format. The picture functions get the position in the list,
// not the type: alpha is type 7 but channel 3 in kRGBA.
const std::vector<uint16_t> kMono = {0};
const std::vector<uint16_t> kRGB = {4, 5, 6};
const std::vector<uint16_t> kRGBA = {4, 5, 6, 7};
const std::vector<uint16_t> kYCbCr = {1, 2, 3};

// One top-level RGB image item.
hb::File single_image(const db::Picture& pic, uint32_t w, uint32_t h,
                      const std::vector<uint16_t>& types = kRGB) {
  hb::File f;
  f.items.push_back(db::unci_item(f, 1, pic, types, w, h, false));
  return f;
}

// A grid (id 1) of columns x rows tiles of tw x th, cut from the picture.
hb::File grid(uint32_t columns, uint32_t rows, uint32_t tw, uint32_t th,
              const db::Picture& pic = picture) {
  hb::File f;
  std::vector<uint32_t> tiles = db::add_unci_tiles(f, pic, kRGB, tw, th, columns, rows, 100);
  // The output size is exactly the area of the tiles, so nothing is cropped: 3 x 12 tiles of 2 x 2
  // give 6 x 24.
  const uint16_t ispe = add_property(f, hb::ispe(columns * tw, rows * th));
  hb::Item g;
  g.id = 1;
  g.type = "grid";
  g.properties = {{ispe, false}};
  // The data takes rows before columns, the reverse of this function's own parameters.
  g.data = db::grid_data(rows, columns, columns * tw, rows * th);
  // The grid goes in front of its tiles, so items[0] is the grid and items.back() is the last
  // tile, which the grid-bad.bin case relies on.
  f.items.insert(f.items.begin(), g);
  // A grid places its tiles by the order of this list, row by row from the top left.
  f.references.push_back({"dimg", 1, tiles});
  return f;
}

// Adds a hidden monochrome auxiliary image of the type to item 1.
void add_aux(hb::File& f, uint32_t id, const std::string& type, const db::Picture& pic, uint32_t w,
             uint32_t h) {
  hb::Item aux = db::unci_item(f, id, pic, kMono, w, h, true);
  // The type is an essential property, and the auxl reference below points from the auxiliary
  // image to the image it belongs to.
  aux.properties.push_back({add_property(f, hb::auxC(type)), true});
  f.items.push_back(aux);
  f.references.push_back({"auxl", id, {1}});
}

// Adds a metadata item that describes item 1.
void add_metadata(hb::File& f, uint32_t id, const std::string& type,
                  const std::string& content_type, const Bytes& data) {
  // An empty content type is passed for Exif, which is identified by its item type; only mime
  // items need one.
  hb::Item item;
  item.id = id;
  item.type = type;
  item.hidden = true;
  item.content_type = content_type;
  item.data = data;
  f.items.push_back(item);
  f.references.push_back({"cdsc", id, {1}});
}

hb::File exif_file(const Bytes& exif) {
  hb::File f = single_image(picture, 4, 4);
  add_metadata(f, 2, "Exif", "", exif);
  return f;
}

// The 4:2:0 samples of picture n, planar Y, Cb, Cr.
Bytes ycc420_samples(int n, uint32_t w, uint32_t h) {
  Bytes b;
  for (int c = 0; c < 3; c++) {
    // The chroma planes are halved in both directions, so the size should be even: 8 x 6 gives 48
    // + 12 + 12 = 72 bytes.
    const uint32_t pw = c == 0 ? w : w / 2, ph = c == 0 ? h : h / 2;
    for (uint32_t y = 0; y < ph; y++) {
      for (uint32_t x = 0; x < pw; x++) b.push_back(picture_n(n, x, y, c));
    }
  }
  return b;
}

unci_builder::Header ycc420_header(uint32_t w, uint32_t h) {
  unci_builder::Header header = unci_builder::header(w, h, kYCbCr);
  header.sampling = 2;
  return header;
}

track_builder::Track metadata_track(uint32_t id) {
  track_builder::Track meta;
  meta.id = id;
  meta.handler = "meta";
  meta.timescale = 1000;
  meta.sample_entry = track_builder::urim_entry("urn:example:raw");
  // With a timescale of 1000 the two samples last 40 ms and 60 ms. The bytes include 0, a newline
  // and 255, so handling them as text would show.
  meta.samples = {{{0, 10, 255}, 40}, {{1, 2}, 60}};
  return meta;
}

Bytes sequence() {
  track_builder::File f;
  track_builder::Track video;
  video.id = 1;
  video.width = 8;
  video.height = 8;
  // Each list gets one entry per video sample in the loop below, so entry n belongs to frame n.
  track_builder::AuxInfo stai{"stai", 0, {}};
  track_builder::AuxInfo suid{"suid", 0, {}};
  for (int n = 0; n < 8; n++) {
    // Frame n lasts n + 1 units, 1 to 8 and 36 in all, so a duration taken from the wrong frame is
    // noticed.
    video.samples.push_back({ycc420_samples(n, 8, 8), static_cast<uint32_t>(n + 1)});
    stai.per_sample.push_back(track_builder::tai_timestamp_packet(1000 + n, true, false, false));
    std::string id = "urn:example:frame:" + std::to_string(n);
    suid.per_sample.push_back(Bytes(id.begin(), id.end()));
    // The content id is stored as a null-terminated string, so the terminator is part of the
    // sample's data.
    suid.per_sample.back().push_back(0);
  }
  video.aux_infos = {stai, suid};
  video.sample_entry = track_builder::uncv_entry(
      8, 8,
      {unci_builder::cmpd(kYCbCr), unci_builder::uncC(ycc420_header(8, 8)),
       track_builder::taic(5000, 100, 7, 2)});
  const std::string track_id = "urn:example:track";
  Bytes id_text(track_id.begin(), track_id.end());
  id_text.push_back(0);
  video.extra_trak_boxes = {
      track_builder::track_content_id_box(track_builder::kTrackContentIdType, id_text)};
  f.tracks.push_back(video);
  f.tracks.push_back(metadata_track(7));
  return track_builder::build(f);
}

std::map<std::string, Bytes> make_files() {
  std::map<std::string, Bytes> files;
  files["plain.bin"] = hb::build(single_image(picture, kPlainWidth, kPlainHeight));

  {
    hb::File f;
    hb::Item item = db::unci_item(f, 1, picture, kYCbCr, kPlainWidth, kPlainHeight, false);
    // Replace the full-size uncC by a 4:2:0 one, and the samples.
    f.properties[item.properties[2].first - 1] =
        unci_builder::uncC(ycc420_header(kPlainWidth, kPlainHeight));
    // Has to change together with the header: 4:2:0 holds half as many bytes as the three full
    // planes made by unci_item.
    item.data = ycc420_samples(0, kPlainWidth, kPlainHeight);
    f.items.push_back(item);
    files["ycc420.bin"] = hb::build(f);
  }
  {
    hb::File f;
    for (int n = 0; n < 3; n++) {
      // Each image has its own picture number, so decoding the wrong one of the three gives
      // different pixels.
      auto pic = [n](uint32_t x, uint32_t y, int c) { return picture_n(n, x, y, c); };
      f.items.push_back(db::unci_item(f, static_cast<uint32_t>(n + 1), pic, kRGB, 8, 6, false));
    }
    files["three.bin"] = hb::build(f);
  }
  files["grid3x12.bin"] = hb::build(grid(3, 12, 2, 2));
  // Counts of 10 and 11 lie on both sides of the step from one-digit to two-digit indexes: counted
  // from 0, the last is 9 or 10.
  files["grid10.bin"] = hb::build(grid(10, 1, 2, 2));
  files["grid11.bin"] = hb::build(grid(11, 1, 2, 2));
  files["grid10x11.bin"] = hb::build(grid(10, 11, 2, 2));
  files["grid11x10.bin"] = hb::build(grid(11, 10, 2, 2));
  {
    hb::File f = grid(1, 1, 8, 6);
    auto pic = [](uint32_t x, uint32_t y, int c) { return picture_n(2, x, y, c); };
    add_aux(f, 2, "a:b:c", pic, 8, 6);
    files["grid1x1.bin"] = hb::build(f);
  }
  {
    hb::File f = grid(2, 1, 4, 4);
    // Cuts the last tile from 4 * 4 * 3 = 48 bytes to 10, while the grid and the first tile stay
    // whole.
    f.items.back().data.resize(10);
    files["grid-bad.bin"] = hb::build(f);
  }
  {
    hb::File f = single_image(picture, 8, 6);
    auto depth = [](uint32_t x, uint32_t y, int c) { return picture_n(1, x, y, c); };
    add_aux(f, 2, "urn:mpeg:mpegB:cicp:systems:auxiliary:depth", depth, 8, 6);
    for (size_t i = 0; i < aux_types().size(); i++) {
      // Picture 1 is the depth image, so these start at 2: type 0 is item 10 with picture 2, type
      // 5 is item 15 with picture 7.
      const int n = static_cast<int>(i) + 2;
      auto pic = [n](uint32_t x, uint32_t y, int c) { return picture_n(n, x, y, c); };
      add_aux(f, static_cast<uint32_t>(10 + i), aux_types()[i], pic, 8, 6);
    }
    files["aux.bin"] = hb::build(f);
  }
  {
    auto pic = [](uint32_t x, uint32_t, int c) -> uint8_t {
      // The left four columns are fully transparent and the rest opaque, over one flat colour.
      if (c == 3) return x < 4 ? 0 : 255;
      return 100;
    };
    files["alpha.bin"] = hb::build(single_image(pic, 8, 4, kRGBA));
  }
  {
    hb::File f = single_image(picture, 4, 4);
    // The ids follow the order of adding: Exif 2, XMP 3 and 4, plain text 5, second Exif 6.
    uint32_t id = 2;
    add_metadata(f, id++, "Exif", "", exif_blocks()[0]);
    for (const std::string& xmp : xmp_blocks()) {
      add_metadata(f, id++, "mime", "application/rdf+xml", Bytes(xmp.begin(), xmp.end()));
    }
    add_metadata(f, id++, "mime", "text/plain", Bytes{'t', 'e', 'x', 't'});
    add_metadata(f, id++, "Exif", "", exif_blocks()[1]);
    files["meta.bin"] = hb::build(f);
  }
  // An Exif item starts with a 4-byte big-endian offset to its TIFF header, counted from the end
  // of that field. Three bytes cannot even hold the offset.
  files["exif-short.bin"] = hb::build(exif_file({1, 2, 3}));
  // The offset is 4294967295; adding the 4 bytes of the field in 32 bits would wrap to 3 and seem
  // to lie inside the block.
  files["exif-far.bin"] = hb::build(exif_file({0xFF, 0xFF, 0xFF, 0xFF, 'M', 'M', 0, 42}));
  // An offset of 4 leads to byte 8, exactly the end of the block, so no TIFF data is left.
  files["exif-end.bin"] = hb::build(exif_file({0, 0, 0, 4, 'M', 'M', 0, 42}));
  {
    hb::File f = single_image(picture, 8, 8);
    f.items[0].data.resize(10);
    files["truncated.bin"] = hb::build(f);
  }
  // Only the file type box: the brands are right, but there is no meta or moov box to read an
  // image from.
  files["broken.bin"] = hb::ftyp("mif1", 0, {"mif1", "heic"});
  files["sequence.bin"] = sequence();
  {
    track_builder::File f;
    f.tracks.push_back(metadata_track(3));
    files["urim-only.bin"] = track_builder::build(f);
  }
  return files;
}

std::map<std::string, Bytes> make_large_files() {
  std::map<std::string, Bytes> files;
  {
    hb::File f;
    f.items.push_back(db::unci_item(f, 1, picture, kRGB, 8, 6, false));
    f.items.push_back(db::unci_item(f, 2, noise, kRGB, 256, 256, false));
    files["small-large.bin"] = hb::build(f);
  }
  files["noise.bin"] = hb::build(single_image(noise, 256, 256));
  // The left tile is one flat value and the right one noise, so the tiles compress to very
  // different sizes. Both branches are uint8_t, which keeps the lambda's return type that of a
  // picture.
  files["tiles-large.bin"] = hb::build(grid(2, 1, 128, 128, [](uint32_t x, uint32_t y, int c) {
    return x < 128 ? uint8_t{90} : noise(x, y, c);
  }));
  {
    track_builder::File f;
    track_builder::Track video;
    video.id = 1;
    video.width = 128;
    video.height = 128;
    const Bytes flat(128 * 128 * 3 / 2, 128);
    Bytes noisy;
    // Noise runs through all three planes as if they were one image 128 wide and 192 high, giving
    // the same 24576 bytes as the flat frame.
    for (uint32_t i = 0; i < flat.size(); i++) noisy.push_back(noise(i % 128, i / 128, 0));
    video.samples = {{flat, 1}, {noisy, 1}};
    video.sample_entry = track_builder::uncv_entry(
        128, 128, {unci_builder::cmpd(kYCbCr), unci_builder::uncC(ycc420_header(128, 128))});
    f.tracks.push_back(video);
    files["sequence-large.bin"] = track_builder::build(f);
  }
  {
    hb::File f = single_image(picture, 4, 4);
    const std::string small_xmp = xmp_blocks()[0];
    std::string large_xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>";
    // The filler sits between the tags, so the packet is still well formed and a little longer
    // than kLargeBlockSize.
    large_xmp.append(kLargeBlockSize, 'x');
    large_xmp += "</x:xmpmeta>";
    Bytes large_exif = exif_blocks()[0];
    // Zeros are added behind the TIFF header, so the start of the block stays as in the small one
    // and its size is exactly kLargeBlockSize.
    large_exif.resize(kLargeBlockSize, 0);
    add_metadata(f, 2, "mime", "application/rdf+xml", Bytes(small_xmp.begin(), small_xmp.end()));
    add_metadata(f, 3, "mime", "application/rdf+xml", Bytes(large_xmp.begin(), large_xmp.end()));
    add_metadata(f, 4, "Exif", "", large_exif);
    files["meta-large.bin"] = hb::build(f);
  }
  return files;
}

}  // namespace

uint8_t noise(uint32_t x, uint32_t y, int c) {
  // A hash of the position with no state, so a sample is the same in whatever order it is asked
  // for. The products wrap, which is defined for unsigned types; the origin of channel 0 gives 0.
  uint32_t v = x * 0x9E3779B1u ^ y * 0x85EBCA77u ^ static_cast<uint32_t>(c) * 0xC2B2AE3Du;
  v ^= v >> 15;
  v *= 0x2C1B3C6Du;
  v ^= v >> 12;
  return static_cast<uint8_t>(v >> 8);
}

const std::map<std::string, Bytes>& large_files() {
  static const std::map<std::string, Bytes> all = make_large_files();
  return all;
}

void write_large_files(const fs::path& dir) {
  for (const auto& [name, bytes] : large_files()) write_file(dir / name, bytes);
}

uint8_t picture(uint32_t x, uint32_t y, int c) {
  // Reduced modulo 256 by the cast. For x 1, y 2, channel 1 it is 7 + 26 + 50 + 1 = 84.
  return static_cast<uint8_t>(x * 7 + y * 13 + static_cast<uint32_t>(c) * 50 + 1);
}

uint8_t picture_n(int n, uint32_t x, uint32_t y, int c) {
  // Picture 0 equals picture(). Each number adds 31 and wraps: the 84 above becomes 146 in picture
  // 2 and 45 in picture 7.
  return static_cast<uint8_t>(picture(x, y, c) + static_cast<uint32_t>(n) * 31);
}

const std::map<std::string, Bytes>& files() {
  static const std::map<std::string, Bytes> all = make_files();
  return all;
}

const std::vector<std::string>& aux_types() {
  // Type strings with characters that matter in file names: colons, slashes, parent folders, a
  // backslash, a leading dot and a tab.
  static const std::vector<std::string> types = {"a:b:c", "../../x", "a/b", "c\\d", ".e", "f\tg"};
  return types;
}

const std::vector<Bytes>& exif_blocks() {
  // The first block has offset 0 and a big-endian TIFF header. The second has offset 2, so the
  // bytes 0xAA 0xBB must be skipped to reach its little-endian one.
  static const std::vector<Bytes> blocks = {
      {0, 0, 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8},
      {0, 0, 0, 2, 0xAA, 0xBB, 'I', 'I', 42, 0, 8, 0, 0, 0},
  };
  return blocks;
}

const std::vector<std::string>& xmp_blocks() {
  static const std::vector<std::string> blocks = {
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'>first</x:xmpmeta>",
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'>second</x:xmpmeta>",
  };
  return blocks;
}

void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  REQUIRE(out.good());
}

void write_all(const fs::path& dir) {
  for (const auto& [name, bytes] : files()) write_file(dir / name, bytes);
}

// A file that cannot be opened gives an empty result, not a failure.
Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  const std::string text = s.str();
  return Bytes(text.begin(), text.end());
}

Bytes rgb_file(uint32_t w, uint32_t h, uint32_t tw, uint32_t th) {
  hb::File f = single_image(picture, w, h);
  // A thumbnail width of 0 means no thumbnail, and the height is then ignored. The thumbnail shows
  // picture 1, so it can be told from the main image by its pixels.
  if (tw > 0) {
    auto pic = [](uint32_t x, uint32_t y, int c) { return picture_n(1, x, y, c); };
    f.items.push_back(db::unci_item(f, 2, pic, kRGB, tw, th, true));
    f.references.push_back({"thmb", 2, {1}});
  }
  return hb::build(f);
}

uint16_t ten_bit(uint32_t x, uint32_t y, int c) {
  // Keeps the low 10 bits: x 10, y 10, channel 3 gives 1883, stored as 859.
  return static_cast<uint16_t>((x * 37 + y * 91 + static_cast<uint32_t>(c) * 200 + 3) & 0x3FF);
}

namespace {

orvi_error append_bytes(orvi_context*, const void* data, size_t size, void* userdata) {
  auto* out = static_cast<Bytes*>(userdata);
  const auto* p = static_cast<const uint8_t*>(data);
  // Appends, so the output is complete even if the library delivers it in several pieces.
  out->insert(out->end(), p, p + size);
  return {orvi_error_Ok, orvi_suberror_Unspecified, "Success"};
}

// Encodes the image with the format's encoder into file bytes.
Bytes encode(orvi_image* image, orvi_compression_format format) {
  orvi_context* ctx = orvi_context_alloc();
  orvi_encoder* encoder = nullptr;
  Bytes bytes;
  // Without an encoder for the format the block is skipped and the result stays empty; a failure
  // while encoding or writing ends the test instead.
  if (orvi_context_get_encoder_for_format(ctx, format, &encoder).code == orvi_error_Ok) {
    if (format != orvi_compression_uncompressed) orvi_encoder_set_lossy_quality(encoder, 90);
    orvi_error err = orvi_context_encode_image(ctx, image, encoder, nullptr, nullptr);
    INFO(err.message);
    REQUIRE(err.code == orvi_error_Ok);
    orvi_writer writer{1, append_bytes};
    REQUIRE(orvi_context_write(ctx, &writer, &bytes).code == orvi_error_Ok);
    orvi_encoder_release(encoder);
  }
  orvi_context_free(ctx);
  return bytes;
}

}  // namespace

Bytes encoded_rgba_10bit(uint32_t w, uint32_t h) {
  REQUIRE(orvi_init(nullptr).code == orvi_error_Ok);
  orvi_image* image = nullptr;
  REQUIRE(orvi_image_create(static_cast<int>(w), static_cast<int>(h), orvi_colorspace_RGB,
                            orvi_chroma_444, &image)
              .code == orvi_error_Ok);
  const orvi_channel channels[] = {orvi_channel_R, orvi_channel_G, orvi_channel_B,
                                   orvi_channel_Alpha};
  for (int c = 0; c < 4; c++) {
    REQUIRE(orvi_image_add_plane(image, channels[c], static_cast<int>(w), static_cast<int>(h), 10)
                .code == orvi_error_Ok);
    size_t stride = 0;
    uint8_t* p = orvi_image_get_plane2(image, channels[c], &stride);
    REQUIRE(p);
    for (uint32_t y = 0; y < h; y++) {
      // The stride counts bytes, so the row is found on the byte pointer before the cast to 16-bit
      // samples.
      auto* row = reinterpret_cast<uint16_t*>(p + y * stride);
      for (uint32_t x = 0; x < w; x++) row[x] = ten_bit(x, y, c);
    }
  }
  Bytes bytes = encode(image, orvi_compression_uncompressed);
  // The image has to be released before orvi_deinit() closes the library; the encoded bytes are a
  // separate copy and outlive both.
  orvi_image_release(image);
  orvi_deinit();
  REQUIRE_FALSE(bytes.empty());
  return bytes;
}

Bytes encoded_hevc() { return encoded_64x48(orvi_compression_HEVC); }
Bytes encoded_av1() { return encoded_64x48(orvi_compression_AV1); }

Bytes encoded_64x48(orvi_compression_format format) {
  REQUIRE(orvi_init(nullptr).code == orvi_error_Ok);
  orvi_image* image = nullptr;
  REQUIRE(
      orvi_image_create(64, 48, orvi_colorspace_RGB, orvi_chroma_interleaved_RGB, &image).code ==
      orvi_error_Ok);
  REQUIRE(orvi_image_add_plane(image, orvi_channel_interleaved, 64, 48, 8).code == orvi_error_Ok);
  size_t stride = 0;
  uint8_t* p = orvi_image_get_plane2(image, orvi_channel_interleaved, &stride);
  for (uint32_t y = 0; y < 48; y++) {
    for (uint32_t x = 0; x < 64; x++) {
      for (int c = 0; c < 3; c++) p[y * stride + 3 * x + c] = picture(x, y, c);
    }
  }
  // A build without this encoder returns no bytes and does not fail, so a caller can check for an
  // empty result.
  Bytes bytes = orvi_have_encoder_for_format(format) ? encode(image, format) : Bytes{};
  orvi_image_release(image);
  orvi_deinit();
  return bytes;
}

namespace {

// Lives in the caller's frame, so the handles are still valid for cleanup after libpng has jumped
// out of the read.
struct PngReadState {
  FILE* file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
};

bool read_png_rows(PngReadState& s, Raster& r) {
  // libpng reports an error by jumping back to this point, where setjmp then returns nonzero. No
  // local with a destructor may be live across the libpng calls, since the jump would skip it.
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_init_io(s.png, s.file);
  png_read_png(s.png, s.info, PNG_TRANSFORM_IDENTITY, nullptr);
  r.width = static_cast<int>(png_get_image_width(s.png, s.info));
  r.height = static_cast<int>(png_get_image_height(s.png, s.info));
  r.bits = png_get_bit_depth(s.png, s.info);
  r.png_color_type = png_get_color_type(s.png, s.info);
  r.channels = png_get_channels(s.png, s.info);
  png_bytepp rows = png_get_rows(s.png, s.info);
  r.samples.clear();
  for (int y = 0; y < r.height; y++) {
    for (int i = 0; i < r.width * r.channels; i++) {
      if (r.bits == 16) {
        // PNG stores 16-bit samples with the high byte first: 0x01 0x02 becomes 258 on any host.
        r.samples.push_back(static_cast<uint16_t>((rows[y][2 * i] << 8) | rows[y][2 * i + 1]));
      } else {
        r.samples.push_back(rows[y][i]);
      }
    }
  }
  return true;
}

}  // namespace

Raster read_png(const fs::path& path) {
  Raster r;
  PngReadState s;
  s.file = std::fopen(path.c_str(), "rb");
  REQUIRE(s.file);
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  s.info = png_create_info_struct(s.png);
  const bool ok = read_png_rows(s, r);
  // Everything is released before the result is checked, because a failing REQUIRE leaves the
  // function at once.
  png_destroy_read_struct(&s.png, &s.info, nullptr);
  std::fclose(s.file);
  REQUIRE(ok);
  return r;
}

Raster read_tiff(const fs::path& path) {
  Raster r;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  REQUIRE(tif);
  uint32_t w = 0, h = 0;
  uint16_t spp = 0, bps = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  // Both tags may be left out of a TIFF file; the defaulted call then supplies the standard's
  // value of 1.
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  r.width = static_cast<int>(w);
  r.height = static_cast<int>(h);
  r.channels = spp;
  r.bits = bps;
  std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tif)));
  // Any other depth skips the loop and fails at the end, after the file has been closed.
  bool ok = bps == 8 || bps == 16;
  for (uint32_t y = 0; ok && y < h; y++) {
    ok = TIFFReadScanline(tif, line.data(), y, 0) == 1;
    for (size_t i = 0; ok && i < size_t{w} * spp; i++) {
      if (bps == 16) {
        uint16_t v = 0;
        // libtiff has already swapped the bytes if needed. Copying avoids reading a 16-bit value
        // through a byte buffer's pointer.
        std::memcpy(&v, line.data() + 2 * i, 2);  // in the host's order
        r.samples.push_back(v);
      } else {
        r.samples.push_back(line[i]);
      }
    }
  }
  TIFFClose(tif);
  REQUIRE(ok);
  return r;
}

Y4MFrame read_y4m(const fs::path& path) {
  const Bytes bytes = read_file(path);
  const std::string text(bytes.begin(), bytes.end());
  Y4MFrame f;
  const size_t header_end = text.find('\n');
  REQUIRE(header_end != std::string::npos);
  std::istringstream header(text.substr(0, header_end));
  std::string word;
  header >> word;
  REQUIRE(word == "YUV4MPEG2");
  while (header >> word) {
    // The other header words, such as the frame rate, are passed over. Without W and H the size
    // checks below have nothing to go on.
    if (word[0] == 'W') f.width = std::stoi(word.substr(1));
    if (word[0] == 'H') f.height = std::stoi(word.substr(1));
  }
  REQUIRE(text.compare(header_end + 1, 6, "FRAME\n") == 0);
  // One newline and the 6 bytes of the frame line lie between the header and the samples.
  size_t pos = header_end + 7;
  const size_t luma = static_cast<size_t>(f.width) * f.height;
  // Odd sizes round up: 5 x 3 has 15 luma samples and 3 * 2 = 6 in each chroma plane, 27 bytes in
  // all.
  const size_t chroma = static_cast<size_t>((f.width + 1) / 2) * ((f.height + 1) / 2);
  // An exact match means 8-bit 4:2:0 with a single frame; a second frame or a cut one fails here,
  // before the ranges below are copied.
  REQUIRE(bytes.size() == pos + luma + 2 * chroma);
  f.y.assign(bytes.begin() + static_cast<long>(pos), bytes.begin() + static_cast<long>(pos + luma));
  pos += luma;
  f.cb.assign(bytes.begin() + static_cast<long>(pos),
              bytes.begin() + static_cast<long>(pos + chroma));
  pos += chroma;
  f.cr.assign(bytes.begin() + static_cast<long>(pos),
              bytes.begin() + static_cast<long>(pos + chroma));
  return f;
}

// Compares with the picture of undecodable_files, not the one defined above. It counts samples, so
// a pixel wrong in all three channels adds 3, and 0 means that the whole raster matches.
int samples_differing_from_picture(const Raster& rgb, int n) {
  REQUIRE(rgb.channels == 3);
  int differing = 0;
  for (int y = 0; y < rgb.height; y++) {
    for (int x = 0; x < rgb.width; x++) {
      for (int ch = 0; ch < 3; ch++) {
        if (rgb.at(x, y, ch) !=
            undecodable_files::picture(n, static_cast<uint32_t>(x), static_cast<uint32_t>(y), ch)) {
          differing++;
        }
      }
    }
  }
  return differing;
}

}  // namespace dec_test
