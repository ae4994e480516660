// The writers' metadata helpers, on image handles of hand-built HEIF files.
#include <png.h>

#include <algorithm>
#include <catch2/catch_test_macros.hpp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "decoder_png.h"
#include "encoder_png.h"
#include "orviio_test_support.h"
#include "support/heif_builder.h"

namespace hb = heif_builder;

namespace {

// Deleters for the C API's objects, so that they are released even when a failed REQUIRE leaves
// the test by an exception.
struct ContextFree {
  void operator()(orvi_context* c) const { orvi_context_free(c); }
};
struct HandleRelease {
  void operator()(orvi_image_handle* h) const { orvi_image_handle_release(h); }
};

// The EXIF item as HEIF stores it: a 4-byte offset to the TIFF header, then
// the EXIF data.
const hb::Bytes kExifItem = {0,   0,   0,  2, 0xAA, 0xBB,  // offset 2, two bytes of padding
                             'I', 'I', 42, 0, 8,    0,    0, 0, 1, 0, 0x12, 0x01, 3,
                             0,   1,   0,  0, 0,    6,    0, 0, 0, 0, 0,    0,    0};
const std::string kXmp = "<x:xmpmeta/>";

// A file with one image item (no decoder needed for its handle), an ICC
// profile, an EXIF item and an XMP item.
hb::Bytes file_with_metadata(bool with_metadata) {
  hb::File f;
  hb::Bytes colr;
  hb::put_fourcc(colr, "prof");
  hb::append(colr, make_icc_profile(200));
  // Items refer to these by their position counted from 1, so the image's {1, ...} is the size and
  // {2, ...} the colour profile.
  f.properties = {hb::ispe(6, 4), hb::box("colr", colr)};

  hb::Item image;
  image.id = 1;
  image.type = "vvc1";
  image.properties = {{1, false}, {2, false}};
  image.data = {0, 0, 0, 0};
  f.items = {image};

  if (with_metadata) {
    hb::Item exif;
    exif.id = 2;
    exif.type = "Exif";
    exif.data = kExifItem;
    // A mime item that is not XMP, placed before the real one: a lookup that took the first mime
    // item would return this text.
    hb::Item other;
    other.id = 3;
    other.type = "mime";
    other.data = {'n', 'o', 't', ' ', 'x', 'm', 'p'};
    hb::Item xmp;
    xmp.id = 4;
    xmp.type = "mime";
    xmp.data.assign(kXmp.begin(), kXmp.end());
    f.items.push_back(exif);
    f.items.push_back(other);
    f.items.push_back(xmp);
    // Each metadata item describes image 1. These references tie the items to the image's handle.
    f.references = {{"cdsc", 2, {1}}, {"cdsc", 3, {1}}, {"cdsc", 4, {1}}};
  }
  hb::Bytes bytes = hb::build(f);

  if (with_metadata) {
    // The builder labels every mime item application/octet-stream; the last
    // one becomes XMP (same length, padded with NULs after the text).
    const std::string from = "application/octet-stream";
    // The explicit length keeps the five NULs; without it the string would end after 19
    // characters. Both types must be 24 bytes long so that no box size or offset in the finished
    // file changes.
    const std::string to("application/rdf+xml\0\0\0\0\0", 24);
    // Searches for the last match, since the first one belongs to the decoy item, which has to
    // keep its type.
    auto last = std::find_end(bytes.begin(), bytes.end(), from.begin(), from.end());
    REQUIRE(last != bytes.end());
    std::copy(to.begin(), to.end(), last);
  }
  return bytes;
}

// Members are destroyed in reverse order, so the handle is released before the context it came
// from.
struct OpenFile {
  std::unique_ptr<orvi_context, ContextFree> ctx;
  std::unique_ptr<orvi_image_handle, HandleRelease> handle;
  hb::Bytes bytes;
};

OpenFile open(bool with_metadata) {
  OpenFile f;
  f.bytes = file_with_metadata(with_metadata);
  f.ctx.reset(orvi_context_alloc());
  orvi_error err =
      orvi_context_read_from_memory(f.ctx.get(), f.bytes.data(), f.bytes.size(), nullptr);
  INFO((err.message ? err.message : ""));
  REQUIRE(err.code == orvi_error_Ok);
  // The C API hands out a raw pointer, which the unique_ptr takes over only after the call has
  // succeeded.
  orvi_image_handle* h = nullptr;
  REQUIRE(orvi_context_get_primary_image_handle(f.ctx.get(), &h).code == orvi_error_Ok);
  f.handle.reset(h);
  return f;
}

}  // namespace

TEST_CASE("GetExifMetaData and get_xmp_metadata read the handle's metadata items") {
  OpenFile f = open(true);
  // A null type filter counts all blocks: EXIF, the other mime item and XMP.
  REQUIRE(orvi_image_handle_get_number_of_metadata_blocks(f.handle.get(), nullptr) == 3);

  size_t size = 0;
  // The caller owns the buffer and gives it back with free. It holds the whole item, including the
  // 4-byte offset in front.
  uint8_t* exif = Encoder::GetExifMetaData(f.handle.get(), &size);
  REQUIRE(exif);
  REQUIRE(std::vector<uint8_t>(exif, exif + size) == kExifItem);
  free(exif);

  std::vector<uint8_t> xmp = Encoder::get_xmp_metadata(f.handle.get());
  REQUIRE(std::string(xmp.begin(), xmp.end()) == kXmp);

  ImageMetadata meta = collect_metadata(f.handle.get());
  REQUIRE(meta.icc == make_icc_profile(200));
  // Unlike GetExifMetaData, collect_metadata drops the offset field and the bytes it skips: 4 + 2
  // = 6.
  REQUIRE(meta.exif == std::vector<uint8_t>(kExifItem.begin() + 6, kExifItem.end()));
  REQUIRE(std::string(meta.xmp.begin(), meta.xmp.end()) == kXmp);
}

TEST_CASE("the metadata helpers answer nothing without metadata") {
  // Starts at a value other than 0 to prove that the helper itself clears the size when it finds
  // nothing.
  size_t size = 99;
  REQUIRE(Encoder::GetExifMetaData(nullptr, &size) == nullptr);
  REQUIRE(size == 0);
  REQUIRE(Encoder::get_xmp_metadata(nullptr).empty());

  OpenFile f = open(false);
  size = 99;
  REQUIRE(Encoder::GetExifMetaData(f.handle.get(), &size) == nullptr);
  REQUIRE(size == 0);
  REQUIRE(Encoder::get_xmp_metadata(f.handle.get()).empty());
  ImageMetadata meta = collect_metadata(f.handle.get());
  REQUIRE(meta.exif.empty());
  REQUIRE(meta.xmp.empty());
  // The profile is a property of the image and not a metadata item, so it is there in both kinds
  // of file.
  REQUIRE(meta.icc.size() == 200);
}

TEST_CASE("PngEncoder stores the handle's ICC profile, EXIF block and XMP packet") {
  OpenFile f = open(true);
  auto px = [](uint32_t x, uint32_t y, int c) { return unsigned(x * 10 + y + c); };
  ImageHolder img(make_interleaved_image(3, 2, orvi_chroma_interleaved_RGB, 8, px));

  ScratchDir dir;
  PngEncoder enc;
  // The metadata comes from the handle and the pixels from the separate image, so the two need not
  // agree in size: 6 x 4 in the file, 3 x 2 here.
  REQUIRE(enc.Encode(f.handle.get(), img.get(), dir.path("out.png")));

  InputImage in;
  REQUIRE(loadPNG(dir.path("out.png").c_str(), 8, &in).code == orvi_error_Ok);
  std::vector<uint8_t> icc(orvi_image_get_raw_color_profile_size(in.image.get()));
  orvi_image_get_raw_color_profile(in.image.get(), icc.data());
  REQUIRE(icc == make_icc_profile(200));
  REQUIRE(std::string(in.xmp.begin(), in.xmp.end()) == kXmp);
  // The block after the offset, orientation set to normal.
  std::vector<uint8_t> expected(kExifItem.begin() + 6, kExifItem.end());
  // The orientation value: 8 bytes of TIFF header, 2 of entry count and 8 into the first entry.
  // The block is little-endian, so the low byte comes first and 6 becomes 1.
  expected[18] = 1;
  REQUIRE(in.exif == expected);
}
