/*
 * Checks pixel images through their own methods: how planes are allocated, padded and refused,
 * what samples come out of cropping, turning, mirroring, scaling, pasting and cloning, and who
 * owns planes that a plug-in hands over. An image gets its size and chroma from create before a
 * plane is added, and a plane must exist before its pointer and stride are used. Test pictures are
 * computed from channel and position by make_image, and samples reads them back without the row
 * padding, so the expected lists hold pixels alone. Strides count bytes, whatever the depth.
 */
#include "core/pixelimage.h"

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "core/codec.h"
#include "core/security_limits.h"

using namespace orvi;

namespace {

// Points at a shared object that the caller must neither free nor change. A test that needs one
// particular limit copies the object and sets that field in its copy.
const orvi_security_limits* no_limits() { return &disabled_security_limits; }

// An image with one plane per channel, each filled by value(channel, x, y).
template <typename F>
std::shared_ptr<OrviPixelImage> make_image(uint32_t w, uint32_t h, orvi_colorspace cs,
                                           orvi_chroma chroma, std::vector<orvi_channel> channels,
                                           int depth, F value) {
  auto img = std::make_shared<OrviPixelImage>();
  // Must come before the planes: add_channel is given no size and takes it from the image's size
  // and chroma.
  img->create(w, h, cs, chroma);
  for (orvi_channel c : channels) {
    REQUIRE(img->add_channel(c, depth, no_limits()).ok());
    size_t stride;
    uint8_t* p = img->get_plane(c, &stride);
    // The bounds are those of the channel, not of the image, so value receives chroma coordinates
    // for subsampled planes. For a 5×3 image in 4:2:0, Cb is asked for x from 0 to 2 and y from 0
    // to 1.
    for (uint32_t y = 0; y < img->get_height(c); y++) {
      for (uint32_t x = 0; x < img->get_width(c); x++) {
        if (depth <= 8) {
          p[y * stride + x] = static_cast<uint8_t>(value(c, x, y));
        } else {
          // The stride is in bytes, so the row offset is added before the cast; x then counts
          // two-byte samples in the machine's own byte order.
          reinterpret_cast<uint16_t*>(p + y * stride)[x] = static_cast<uint16_t>(value(c, x, y));
        }
      }
    }
  }
  return img;
}

// Samples of an 8-bit plane, row by row.
std::vector<int> samples(const OrviPixelImage& img, orvi_channel c) {
  size_t stride;
  const uint8_t* p = img.get_plane(c, &stride);
  std::vector<int> v;
  // Each row starts at a multiple of the stride and ends at the channel's width, so padding never
  // enters the list. A 3×2 plane with a stride of 64 yields 6 values, not 128. One byte is read
  // per sample, so planes deeper than 8 bits do not fit here.
  for (uint32_t y = 0; y < img.get_height(c); y++) {
    for (uint32_t x = 0; x < img.get_width(c); x++) v.push_back(p[y * stride + x]);
  }
  return v;
}

// Mono 3×2 image:  1 2 3 / 4 5 6
std::shared_ptr<OrviPixelImage> mono_3x2() {
  // The sample at x = 2, y = 1 becomes 1 + 2 + 3 = 6. All six values differ, so any exchange of
  // pixels shows in the tests below.
  return make_image(3, 2, orvi_colorspace_monochrome, orvi_chroma_monochrome, {orvi_channel_Y}, 8,
                    [](orvi_channel, uint32_t x, uint32_t y) { return 1 + x + 3 * y; });
}

}  // namespace

TEST_CASE("plane strides", "[pixelimage]") {
  struct Case {
    orvi_chroma chroma;
    orvi_channel channel;
    int depth;
    uint32_t width;
    size_t stride;
  };
  // Planar rows are padded to a multiple of 64 samples and then multiplied by the sample size: 65
  // samples at 10 bits become 128 samples, or 256 bytes, where rounding the 130 bytes would give
  // 192. Interleaved rows are padded in bytes: 30 pixels of 6 bytes are 180, rounded up to 192. A
  // row that already fits, such as 64 bytes, gets no extra padding.
  const Case cases[] = {
      {orvi_chroma_444, orvi_channel_R, 8, 16, 64},
      {orvi_chroma_444, orvi_channel_R, 8, 30, 64},
      {orvi_chroma_444, orvi_channel_R, 8, 32, 64},
      {orvi_chroma_444, orvi_channel_R, 8, 64, 64},
      {orvi_chroma_444, orvi_channel_R, 8, 65, 128},
      {orvi_chroma_444, orvi_channel_R, 8, 128, 128},
      {orvi_chroma_444, orvi_channel_R, 7, 30, 64},
      {orvi_chroma_444, orvi_channel_R, 16, 16, 128},
      {orvi_chroma_444, orvi_channel_R, 16, 30, 128},
      {orvi_chroma_444, orvi_channel_R, 16, 32, 128},
      {orvi_chroma_444, orvi_channel_R, 10, 65, 256},
      {orvi_chroma_interleaved_RGB, orvi_channel_interleaved, 8, 30, 128},         // 90 bytes
      {orvi_chroma_interleaved_RGB, orvi_channel_interleaved, 24, 32, 128},        // 96 bytes
      {orvi_chroma_interleaved_RGBA, orvi_channel_interleaved, 8, 16, 64},         // 64 bytes
      {orvi_chroma_interleaved_RRGGBB_BE, orvi_channel_interleaved, 10, 30, 192},  // 180
      {orvi_chroma_interleaved_RRGGBBAA_LE, orvi_channel_interleaved, 16, 8, 64},  // 64
  };

  for (const Case& c : cases) {
    INFO("chroma " << c.chroma << " depth " << c.depth << " width " << c.width);
    OrviPixelImage img;
    // The height of 3 plays no part in the stride; only chroma, channel, depth and width vary.
    img.create(c.width, 3, orvi_colorspace_RGB, c.chroma);
    REQUIRE(img.add_plane(c.channel, c.width, 3, c.depth, no_limits()).ok());
    size_t stride = 0;
    REQUIRE(img.get_plane(c.channel, &stride) != nullptr);
    CHECK(stride == c.stride);
  }
}

TEST_CASE("planes are zero-filled and aligned", "[pixelimage]") {
  OrviPixelImage img;
  img.create(37, 5, orvi_colorspace_YCbCr, orvi_chroma_420);
  REQUIRE(img.add_channel(orvi_channel_Y, 10, no_limits()).ok());
  size_t stride;
  const uint8_t* p = img.get_plane(orvi_channel_Y, &stride);
  REQUIRE(p != nullptr);
  CHECK(reinterpret_cast<uintptr_t>(p) % 64 == 0);
  // Runs over whole strides, so the padding is checked along with the samples. At 10 bits the 37
  // samples are padded to 64, which makes 128 bytes a row and 640 for the five rows.
  for (size_t i = 0; i < stride * 5; i++) REQUIRE(p[i] == 0);
}

TEST_CASE("planes for overwriting have their row ends cleared", "[pixelimage]") {
  // Small and large planes (the large ones start on a huge page), planar and
  // interleaved: the bytes between each row's end and the stride are zero.
  struct Case {
    uint32_t w, h;
    orvi_chroma chroma;
    orvi_channel channel;
    int depth;
    // Needed to find where the pixels of a row end; it covers all components of an interleaved
    // pixel, so four two-byte components make 8.
    size_t bytes_per_pixel;
  };
  const Case cases[] = {
      {37, 5, orvi_chroma_444, orvi_channel_R, 10, 2},
      {3, 2, orvi_chroma_interleaved_RGB, orvi_channel_interleaved, 8, 3},
      {2049, 1100, orvi_chroma_444, orvi_channel_R, 8, 1},
      {1001, 1500, orvi_chroma_interleaved_RRGGBBAA_LE, orvi_channel_interleaved, 12, 8},
  };
  for (const auto& c : cases) {
    INFO(c.w << " x " << c.h);
    OrviPixelImage img;
    img.create(c.w, c.h, orvi_colorspace_RGB, c.chroma);
    // With Overwritten the caller promises to write every pixel itself, so the test asserts
    // nothing about the pixels and looks only at the bytes after them.
    REQUIRE(
        img.add_plane(c.channel, c.w, c.h, c.depth, no_limits(), PlaneContents::Overwritten).ok());
    size_t stride;
    const uint8_t* p = img.get_plane(c.channel, &stride);
    REQUIRE(p != nullptr);
    CHECK(reinterpret_cast<uintptr_t>(p) % 64 == 0);
    // Alignment to 2 MiB is expected from a plane size of 4 MiB on. The last case reaches it: 1001
    // pixels of 8 bytes are 8008 bytes a row, and 1500 rows take more than 12 million bytes.
    if (stride * c.h >= (size_t{4} << 20)) CHECK(reinterpret_cast<uintptr_t>(p) % (2 << 20) == 0);
    const size_t row = c.w * c.bytes_per_pixel;
    // Guards the test itself: if a row filled its stride, the loop below would run over nothing
    // and pass. For the first case the row is 37 × 2 = 74 bytes.
    REQUIRE(row < stride);
    for (uint32_t y = 0; y < c.h; y++) {
      for (size_t i = row; i < stride; i++) REQUIRE(p[y * stride + i] == 0);
    }
  }
}

// Catch2 runs the test case anew for each section, so neither a changed limit nor an added plane
// carries over from one section to the next.
TEST_CASE("plane sizes under the security limits", "[pixelimage]") {
  SECTION("zero sizes are invalid") {
    OrviPixelImage img;
    // The zero width raises nothing here; the refusal is expected from add_plane, which judges the
    // size passed to it. That is why the second call can try 10×0 on the same image.
    img.create(0, 10, orvi_colorspace_monochrome, orvi_chroma_monochrome);
    Error err = img.add_plane(orvi_channel_Y, 0, 10, 8, no_limits());
    CHECK(err.error_code == orvi_error_Invalid_input);
    CHECK(err.sub_error_code == orvi_suberror_Invalid_image_size);
    err = img.add_plane(orvi_channel_Y, 10, 0, 8, no_limits());
    CHECK(err.sub_error_code == orvi_suberror_Invalid_image_size);
    CHECK_FALSE(img.has_channel(orvi_channel_Y));
  }

  SECTION("an image above max_image_size_pixels is refused before allocating") {
    // 10^10 pixels: allocating this would fail or take 10 GB.
    OrviPixelImage img;
    img.create(100000, 100000, orvi_colorspace_monochrome, orvi_chroma_monochrome);
    Error err = img.add_plane(orvi_channel_Y, 100000, 100000, 8, &global_security_limits);
    CHECK(err.error_code == orvi_error_Memory_allocation_error);
    // The suberror tells a refusal by a limit from an allocation that really failed, since both
    // may carry the same main error code.
    CHECK(err.sub_error_code == orvi_suberror_Security_limit_exceeded);
    CHECK_FALSE(err.message.empty());
    CHECK_FALSE(img.has_channel(orvi_channel_Y));
  }

  SECTION("the pixel limit is compared without overflow") {
    orvi_security_limits limits = disabled_security_limits;
    // The limit is inclusive: 1000 × 1 and 10 × 100 pass, 11 × 91 = 1001 does not. The largest
    // sizes test the arithmetic: 0xFFFFFFFF squared leaves 1 in 32 bits, which would slip under
    // 1000 if the product were cut short.
    limits.max_image_size_pixels = 1000;
    CHECK(check_for_valid_image_size(&limits, 1000, 1).ok());
    CHECK(check_for_valid_image_size(&limits, 10, 100).ok());
    CHECK(check_for_valid_image_size(&limits, 11, 91).sub_error_code ==
          orvi_suberror_Security_limit_exceeded);
    // The product overflows 32 bits.
    CHECK(check_for_valid_image_size(&limits, 0xFFFFFFFF, 0xFFFFFFFF).sub_error_code ==
          orvi_suberror_Security_limit_exceeded);
    // A null pointer for the limits means that no limit applies.
    CHECK(check_for_valid_image_size(nullptr, 0xFFFFFFFF, 0xFFFFFFFF).ok());
  }

  SECTION("plane byte sizes above max_memory_block_size are refused") {
    orvi_security_limits limits = disabled_security_limits;
    // The bound is on bytes, not pixels: 1024 × 1024 samples of one byte meet it exactly and pass,
    // while the same size at 10 bits needs two bytes a sample and twice the room.
    limits.max_memory_block_size = 1 << 20;
    OrviPixelImage img;
    img.create(1024, 1024, orvi_colorspace_YCbCr, orvi_chroma_444);
    CHECK(img.add_plane(orvi_channel_Y, 1024, 1024, 8, &limits).ok());    // exactly 1 MiB
    Error err = img.add_plane(orvi_channel_Cb, 1024, 1024, 10, &limits);  // 2 MiB
    CHECK(err.error_code == orvi_error_Memory_allocation_error);
    CHECK(err.sub_error_code == orvi_suberror_Security_limit_exceeded);
    // A refused plane leaves no trace in the image, so callers may test for the channel after a
    // failure.
    CHECK_FALSE(img.has_channel(orvi_channel_Cb));
  }

  SECTION("rows too wide for a 32-bit stride are refused") {
    OrviPixelImage img;
    img.create(0xFFFFFFF0, 1, orvi_colorspace_monochrome, orvi_chroma_monochrome);
    // Two bytes for each of 0xFFFFFFF0 samples make 0x1FFFFFFE0 bytes a row, more than 32 bits
    // hold. The limits are disabled here, so the refusal must come from the stride itself.
    Error err = img.add_plane(orvi_channel_Y, 0xFFFFFFF0, 1, 16, no_limits());
    CHECK(err.error_code == orvi_error_Memory_allocation_error);
  }

  SECTION("a channel is added once") {
    OrviPixelImage img;
    img.create(4, 4, orvi_colorspace_monochrome, orvi_chroma_monochrome);
    REQUIRE(img.add_plane(orvi_channel_Y, 4, 4, 8, no_limits()).ok());
    // Refused even though size and depth are the same as before; adding is not a way to replace a
    // plane.
    CHECK_FALSE(img.add_plane(orvi_channel_Y, 4, 4, 8, no_limits()).ok());
  }
}

TEST_CASE("bit depths of interleaved and planar planes", "[pixelimage]") {
  struct Case {
    orvi_chroma chroma;
    orvi_channel channel;
    int depth;
    bool accepted;
    int bits;          // significant bits a component
    int storage_bits;  // bits a pixel of the plane
    int bytes;         // bytes a component
  };
  // Formats with one byte a component accept the depth of a component or of the whole pixel: 8 and
  // 24 mean the same for RGB, 8 and 32 for RGBA, and 32 does not fit RGB. Those with two bytes
  // take the depth of a component, so 10, 12 and 16 pass and 48 is refused. The interleaved
  // channel needs an interleaved chroma, and a depth of 0 is no depth.
  const Case cases[] = {
      {orvi_chroma_interleaved_RGB, orvi_channel_interleaved, 8, true, 8, 24, 1},
      {orvi_chroma_interleaved_RGB, orvi_channel_interleaved, 24, true, 8, 24, 1},
      {orvi_chroma_interleaved_RGB, orvi_channel_interleaved, 32, false, 0, 0, 0},
      {orvi_chroma_interleaved_RGBA, orvi_channel_interleaved, 32, true, 8, 32, 1},
      {orvi_chroma_interleaved_RGBA, orvi_channel_interleaved, 8, true, 8, 32, 1},
      {orvi_chroma_interleaved_RGBA, orvi_channel_interleaved, 10, false, 0, 0, 0},
      {orvi_chroma_interleaved_RRGGBB_BE, orvi_channel_interleaved, 10, true, 10, 48, 2},
      {orvi_chroma_interleaved_RRGGBB_LE, orvi_channel_interleaved, 16, true, 16, 48, 2},
      {orvi_chroma_interleaved_RRGGBBAA_BE, orvi_channel_interleaved, 12, true, 12, 64, 2},
      {orvi_chroma_interleaved_RRGGBBAA_LE, orvi_channel_interleaved, 48, false, 0, 0, 0},
      {orvi_chroma_444, orvi_channel_interleaved, 8, false, 0, 0, 0},
      {orvi_chroma_444, orvi_channel_R, 7, true, 7, 8, 1},
      {orvi_chroma_444, orvi_channel_R, 10, true, 10, 16, 2},
      {orvi_chroma_444, orvi_channel_R, 16, true, 16, 16, 2},
      {orvi_chroma_444, orvi_channel_R, 0, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    INFO("chroma " << c.chroma << " depth " << c.depth);
    OrviPixelImage img;
    img.create(4, 2, orvi_colorspace_RGB, c.chroma);
    Error err = img.add_plane(c.channel, 4, 2, c.depth, no_limits());
    CHECK(err.ok() == c.accepted);
    // Refused planes are queried too: a channel that is absent answers 0 to all three questions.
    // For accepted ones the storage is in whole bytes, so 7 bits occupy 8 and three components of
    // 10 bits occupy 3 × 16 = 48.
    CHECK(img.get_bits_per_pixel(c.channel) == c.bits);
    CHECK(img.get_storage_bits_per_pixel(c.channel) == c.storage_bits);
    CHECK(img.get_storage_bytes_per_sample(c.channel) == c.bytes);
  }
}

TEST_CASE("chroma plane sizes round up", "[pixelimage]") {
  OrviPixelImage img;
  img.create(5, 3, orvi_colorspace_YCbCr, orvi_chroma_420);
  for (orvi_channel c : {orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr}) {
    REQUIRE(img.add_channel(c, 8, no_limits()).ok());
  }
  // An odd size keeps a chroma sample for its last column and row: (5 + 1) / 2 = 3 and (3 + 1) / 2
  // = 2.
  CHECK(img.get_width(orvi_channel_Cb) == 3);
  CHECK(img.get_height(orvi_channel_Cb) == 2);
  // 4:2:2 halves the width alone, so 7 becomes 4 across and stays 7 down. The luma channel keeps
  // its full size under any chroma tested here.
  CHECK(get_subsampled_size_h(7, orvi_channel_Cr, orvi_chroma_422) == 4);
  CHECK(get_subsampled_size_v(7, orvi_channel_Cr, orvi_chroma_422) == 7);
  CHECK(get_subsampled_size_h(7, orvi_channel_Y, orvi_chroma_420) == 7);
  CHECK(img.get_primary_width() == 5);
  CHECK(img.get_channel_set() ==
        std::vector<orvi_channel>{orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr});
  // Alpha is told from the planes present, not from the chroma format: adding the plane turns the
  // answer round.
  CHECK_FALSE(img.has_alpha());
  REQUIRE(img.add_channel(orvi_channel_Alpha, 8, no_limits()).ok());
  CHECK(img.has_alpha());
}

TEST_CASE("extract an image area", "[pixelimage]") {
  // 6×4 4:2:0: Y = 10 y + x, Cb = 100 + 10 y + x, Cr = 200 + 10 y + x.
  auto img = make_image(6, 4, orvi_colorspace_YCbCr, orvi_chroma_420,
                        {orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr}, 8,
                        [](orvi_channel c, uint32_t x, uint32_t y) {
                          // x and y are chroma coordinates for Cb and Cr, whose planes are 3×2
                          // here, so the last Cb sample is 100 + 10 + 2 = 112.
                          int base = c == orvi_channel_Y ? 0 : c == orvi_channel_Cb ? 100 : 200;
                          return base + 10 * y + x;
                        });

  SECTION("inside the image") {
    // The arguments are x, y, width and height in luma samples. The origin (2, 2) falls on chroma
    // sample (1, 1), which holds 100 + 10 + 1 = 111, and a width of 4 takes two chroma samples.
    auto r = img->extract_image_area(2, 2, 4, 2, no_limits());
    REQUIRE(r.ok());
    const OrviPixelImage& a = **r;
    CHECK(a.get_width() == 4);
    CHECK(a.get_height() == 2);
    CHECK(samples(a, orvi_channel_Y) == std::vector<int>{22, 23, 24, 25, 32, 33, 34, 35});
    CHECK(samples(a, orvi_channel_Cb) == std::vector<int>{111, 112});
    CHECK(samples(a, orvi_channel_Cr) == std::vector<int>{211, 212});
  }

  SECTION("clipped at the right and bottom edges") {
    // Of the 10×10 asked for, 2 columns and 1 row remain. The odd origin y = 3 is rounded down to
    // chroma row 1, and x = 4 gives column 2, hence 112.
    auto r = img->extract_image_area(4, 3, 10, 10, no_limits());
    REQUIRE(r.ok());
    CHECK((*r)->get_width() == 2);
    CHECK((*r)->get_height() == 1);
    CHECK(samples(**r, orvi_channel_Y) == std::vector<int>{34, 35});
    CHECK(samples(**r, orvi_channel_Cb) == std::vector<int>{112});
  }

  SECTION("origin outside or empty area") {
    // Column 6 and row 4 are the first ones outside a 6×4 image. Clipping would leave nothing
    // there, so the call fails instead of returning an empty image.
    CHECK_FALSE(img->extract_image_area(6, 0, 1, 1, no_limits()).ok());
    CHECK_FALSE(img->extract_image_area(0, 4, 1, 1, no_limits()).ok());
    CHECK_FALSE(img->extract_image_area(0, 0, 0, 1, no_limits()).ok());
  }

  SECTION("crop takes inclusive coordinates") {
    // The order is left, right, top, bottom, and both ends belong to the area: columns 1 to 3 and
    // rows 0 to 1 make 3×2.
    auto r = img->crop(1, 3, 0, 1, no_limits());
    REQUIRE(r.ok());
    CHECK(samples(**r, orvi_channel_Y) == std::vector<int>{1, 2, 3, 11, 12, 13});
    // Unlike extract_image_area, crop does not clip: column 6 is past the last one, 5, and the
    // whole call fails. A right edge left of the left one fails as well.
    CHECK_FALSE(img->crop(2, 6, 0, 1, no_limits()).ok());
    CHECK_FALSE(img->crop(3, 2, 0, 1, no_limits()).ok());
  }
}

TEST_CASE("rotations", "[pixelimage]") {
  auto img = mono_3x2();
  struct Case {
    int angle;
    uint32_t w, h;
    std::vector<int> values;
  };
  // 1 2 3      90 ccw: 3 6     180: 6 5 4     270 ccw: 4 1
  // 4 5 6              2 5          3 2 1              5 2
  //                    1 4                             6 3
  const Case cases[] = {
      {0, 3, 2, {1, 2, 3, 4, 5, 6}},
      {90, 2, 3, {3, 6, 2, 5, 1, 4}},
      {180, 3, 2, {6, 5, 4, 3, 2, 1}},
      {270, 2, 3, {4, 1, 5, 2, 6, 3}},
  };
  for (const Case& c : cases) {
    INFO("angle " << c.angle);
    auto r = img->rotate_ccw(c.angle, no_limits());
    REQUIRE(r.ok());
    CHECK((*r)->get_width() == c.w);
    CHECK((*r)->get_height() == c.h);
    CHECK(samples(**r, orvi_channel_Y) == c.values);
  }
  // An angle that is no quarter turn is an error, not rounded to the nearest one.
  CHECK_FALSE(img->rotate_ccw(45, no_limits()).ok());
}

TEST_CASE("rotations of interleaved and subsampled images", "[pixelimage]") {
  SECTION("interleaved pixels move as a whole") {
    OrviPixelImage img;
    img.create(2, 1, orvi_colorspace_RGB, orvi_chroma_interleaved_RGB);
    REQUIRE(img.add_plane(orvi_channel_interleaved, 2, 1, 24, no_limits()).ok());
    size_t stride;
    uint8_t* p = img.get_plane(orvi_channel_interleaved, &stride);
    const uint8_t px[6] = {1, 2, 3, 4, 5, 6};
    // The image has a single row, so its six bytes lie together and no stride is needed for the
    // copy.
    std::memcpy(p, px, 6);
    auto r = img.rotate_ccw(90, no_limits());
    REQUIRE(r.ok());
    // 90 ccw of a 2×1 row: the right pixel goes on top.
    const uint8_t* q = (*r)->get_plane(orvi_channel_interleaved, &stride);
    CHECK((*r)->get_width() == 1);
    CHECK((*r)->get_height() == 2);
    // Bytes keep their order within a pixel: 4 5 6 moves up as a unit, where turning single bytes
    // would split the colours.
    CHECK(std::vector<int>(q, q + 3) == std::vector<int>{4, 5, 6});
    CHECK(std::vector<int>(q + stride, q + stride + 3) == std::vector<int>{1, 2, 3});
  }

  SECTION("4:2:0 chroma planes turn with the image; 4:2:2 cannot turn by 90") {
    auto img420 = make_image(5, 3, orvi_colorspace_YCbCr, orvi_chroma_420,
                             {orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr}, 8,
                             [](orvi_channel, uint32_t x, uint32_t y) { return x + 10 * y; });
    auto r = img420->rotate_ccw(270, no_limits());
    REQUIRE(r.ok());
    CHECK((*r)->get_width() == 3);
    CHECK((*r)->get_height() == 5);
    // Turning the chroma planes must agree with the subsampling of the turned image: 3×5 needs (3
    // + 1) / 2 = 2 by (5 + 1) / 2 = 3, which is the 3×2 plane with its sides exchanged.
    CHECK((*r)->get_width(orvi_channel_Cb) == 2);
    CHECK((*r)->get_height(orvi_channel_Cb) == 3);
    // chroma 3×2: 0 1 2 / 10 11 12 -> 270 ccw: 10 0 / 11 1 / 12 2
    CHECK(samples(**r, orvi_channel_Cb) == std::vector<int>{10, 0, 11, 1, 12, 2});

    auto img422 = make_image(4, 2, orvi_colorspace_YCbCr, orvi_chroma_422,
                             {orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr}, 8,
                             [](orvi_channel, uint32_t, uint32_t) { return 0; });
    Result<std::shared_ptr<OrviPixelImage>> r422 = img422->rotate_ccw(90, no_limits());
    // 4:2:2 halves the chroma across only. After a quarter turn it would be halved down only,
    // which the format cannot express; a half turn keeps the axes and is allowed.
    CHECK(r422.error().error_code == orvi_error_Unsupported_feature);
    CHECK(img422->rotate_ccw(180, no_limits()).ok());
  }
}

TEST_CASE("mirror", "[pixelimage]") {
  auto img = mono_3x2();
  // Vertical mirroring exchanges top and bottom, horizontal left and right.
  auto lr = img->mirror(orvi_transform_mirror_direction_horizontal, no_limits());
  REQUIRE(lr.ok());
  CHECK(samples(**lr, orvi_channel_Y) == std::vector<int>{3, 2, 1, 6, 5, 4});
  auto tb = img->mirror(orvi_transform_mirror_direction_vertical, no_limits());
  REQUIRE(tb.ok());
  CHECK(samples(**tb, orvi_channel_Y) == std::vector<int>{4, 5, 6, 1, 2, 3});
  CHECK_FALSE(img->mirror(orvi_transform_mirror_direction_invalid, no_limits()).ok());
}

TEST_CASE("nearest-neighbour scaling", "[pixelimage]") {
  auto img = mono_3x2();
  // Each target position takes the source sample at x · 3 / 6 and y · 2 / 4, rounded down, so
  // every sample appears twice in both directions.
  auto up = img->scale_nearest_neighbor(6, 4, no_limits());
  REQUIRE(up.ok());
  CHECK(samples(**up, orvi_channel_Y) ==
        std::vector<int>{1, 1, 2, 2, 3, 3, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 4, 4, 5, 5, 6, 6});
  auto down = img->scale_nearest_neighbor(2, 1, no_limits());
  REQUIRE(down.ok());
  // x: 0, 3/2 -> 1 ; y: 0
  CHECK(samples(**down, orvi_channel_Y) == std::vector<int>{1, 2});
  CHECK_FALSE(img->scale_nearest_neighbor(0, 1, no_limits()).ok());

  auto img420 = make_image(4, 4, orvi_colorspace_YCbCr, orvi_chroma_420,
                           {orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr}, 8,
                           [](orvi_channel, uint32_t x, uint32_t y) { return x + 10 * y; });
  auto s = img420->scale_nearest_neighbor(3, 3, no_limits());
  REQUIRE(s.ok());
  // The chroma of the scaled image follows from its new size: 3 rounds up to 2 samples, the same
  // as the source had for 4.
  CHECK((*s)->get_width(orvi_channel_Cb) == 2);
  CHECK((*s)->get_height(orvi_channel_Cb) == 2);
}

TEST_CASE("extend, paste, clone and plane transfer", "[pixelimage]") {
  SECTION("extend keeps the samples and zero-fills the rest") {
    auto img = mono_3x2();
    REQUIRE(img->extend_to_size_with_zero(4, 3, no_limits()).ok());
    CHECK(img->get_width() == 4);
    CHECK(img->get_height() == 3);
    // The samples must move to their new rows, not merely stay in memory: 4 5 6 starts the second
    // row of four, after the zero that widens the first.
    CHECK(samples(*img, orvi_channel_Y) == std::vector<int>{1, 2, 3, 0, 4, 5, 6, 0, 0, 0, 0, 0});
    // Smaller sizes do not shrink.
    REQUIRE(img->extend_to_size_with_zero(1, 1, no_limits()).ok());
    CHECK(img->get_width() == 4);
  }

  SECTION("paste clips at the edges") {
    auto canvas =
        make_image(4, 3, orvi_colorspace_monochrome, orvi_chroma_monochrome, {orvi_channel_Y}, 8,
                   [](orvi_channel, uint32_t, uint32_t) { return 0; });
    auto tile = mono_3x2();
    // At (2, 2) the 4×3 canvas has room for 2 columns and 1 row, so only 1 2 of the tile arrive,
    // in the last row. A paste that goes past the edge still succeeds.
    REQUIRE(canvas->paste_image(tile, 2, 2).ok());
    CHECK(samples(*canvas, orvi_channel_Y) == std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2});

    auto rgb = make_image(4, 4, orvi_colorspace_RGB, orvi_chroma_444, {orvi_channel_R}, 8,
                          [](orvi_channel, uint32_t, uint32_t) { return 0; });
    CHECK_FALSE(rgb->paste_image(tile, 0, 0).ok());  // no Y plane
  }

  SECTION("clone copies, transfer moves") {
    auto img = mono_3x2();
    // A property outside the planes, set to see whether the clone carries it over.
    img->set_sample_duration(7);
    auto c = img->clone(no_limits());
    REQUIRE(c.ok());
    size_t stride;
    // Written into the source after cloning: if both shared the memory, the 99 would show up in
    // the clone.
    img->get_plane(orvi_channel_Y, &stride)[0] = 99;
    CHECK(samples(**c, orvi_channel_Y) == std::vector<int>{1, 2, 3, 4, 5, 6});
    CHECK((*c)->get_sample_duration() == 7);

    auto target = std::make_shared<OrviPixelImage>();
    target->create(3, 2, orvi_colorspace_RGB, orvi_chroma_444);
    // The plane changes its image and its channel at once. The source loses Y, and its samples
    // turn up unchanged as Alpha in the target.
    target->transfer_plane_from_image_as(*c, orvi_channel_Y, orvi_channel_Alpha);
    CHECK_FALSE((*c)->has_channel(orvi_channel_Y));
    CHECK(samples(*target, orvi_channel_Alpha) == std::vector<int>{1, 2, 3, 4, 5, 6});
  }
}

TEST_CASE("fill planes", "[pixelimage]") {
  OrviPixelImage img;
  img.create(2, 1, orvi_colorspace_RGB, orvi_chroma_interleaved_RRGGBB_BE);
  REQUIRE(img.add_plane(orvi_channel_interleaved, 2, 1, 10, no_limits()).ok());
  // Every component gets the value, stored in the byte order of the format and not of the machine:
  // big-endian puts 0x01 before 0x23. The four bytes read below are the first two components.
  img.fill_plane(orvi_channel_interleaved, 0x0123);
  size_t stride;
  const uint8_t* p = img.get_plane(orvi_channel_interleaved, &stride);
  CHECK(std::vector<int>(p, p + 4) == std::vector<int>{0x01, 0x23, 0x01, 0x23});

  OrviPixelImage planar;
  planar.create(3, 1, orvi_colorspace_monochrome, orvi_chroma_monochrome);
  REQUIRE(planar.add_plane(orvi_channel_Y, 3, 1, 12, no_limits()).ok());
  // 4095 is the largest 12-bit value and needs both bytes of a sample, so a fill that wrote single
  // bytes would be noticed.
  planar.fill_plane(orvi_channel_Y, 4095);
  const uint16_t* q = planar.get_channel<uint16_t>(orvi_channel_Y, &stride);
  CHECK(q[0] == 4095);
  CHECK(q[2] == 4095);
}

TEST_CASE("planes a decoder hands over are kept for records of version 8, copied for older ones") {
  struct Case {
    int version;
    bool kept;
  };
  // Catch2 runs the whole test case once for each of these values, so memory, flags and counters
  // start afresh every time.
  const Case c = GENERATE(Case{8, true}, Case{7, false}, Case{1, false});
  CAPTURE(c.version);
  constexpr uint32_t kWidth = 20, kHeight = 6, kStride = 32;
  std::vector<uint8_t> memory(kStride * kHeight);
  // 5 is odd, so the 192 values all differ modulo 256, and a row copied from the wrong place
  // cannot compare equal.
  for (size_t i = 0; i < memory.size(); i++) memory[i] = static_cast<uint8_t>(i * 5 + 1);
  // The releases of the memory, and whether the library was still held at
  // the last one.
  struct Releases {
    int count = 0;
    const bool* library_held = nullptr;
    bool held_then = false;
  };
  bool library_held = false;
  // Declared outside the block below because the release callback writes to it as late as the
  // destruction of the image at the block's end.
  Releases releases;
  releases.library_held = &library_held;
  {
    // What keeps the plug-in's library loaded; it notes when it goes.
    auto hold_flag = std::make_shared<bool>(true);
    library_held = true;
    // The function given here runs when the last copy of the hold goes. It frees nothing and only
    // clears the flag, which makes the moment of unloading visible.
    PluginHold hold(hold_flag.get(), [&](const void*) { library_held = false; });
    hold_flag.reset();

    auto image = std::make_shared<OrviPixelImage>();
    image->create(kWidth, kHeight, orvi_colorspace_monochrome, orvi_chroma_monochrome);
    REQUIRE(image->add_foreign_plane(
                orvi_channel_Y, kWidth, kHeight, 8, memory.data(), kStride,
                [](void* arg) {
                  auto* r = static_cast<Releases*>(arg);
                  // The callback has no captures and reaches its state through arg. It counts
                  // without freeing, since the vector owns the memory, and reads the flag at the
                  // moment of release.
                  r->count++;
                  r->held_then = *r->library_held;
                },
                &releases, &global_security_limits) == Error::Ok);
    orvi_decoder_plugin record = {};
    record.plugin_api_version = c.version;
    REQUIRE(keep_handed_over_planes(&record, hold, *image, &global_security_limits) == Error::Ok);
    // Drops the test's own hold. For version 8 the library must stay, so something kept with the
    // planes has to hold it still; for older versions the planes were copied and released before,
    // and this was the last hold.
    hold.reset();
    CHECK(library_held == c.kept);
    CHECK(releases.count == (c.kept ? 0 : 1));
    CHECK(image->has_foreign_planes() == c.kept);

    size_t stride = 0;
    const uint8_t* plane = std::as_const(*image).get_plane(orvi_channel_Y, &stride);
    REQUIRE(plane != nullptr);
    CHECK((plane == memory.data()) == c.kept);
    for (uint32_t y = 0; y < kHeight; y++) {
      // Both sides step by their own stride, as a copy need not use the 32 bytes of the plug-in.
      // Only the 20 bytes of pixels count, not the padding.
      CHECK(std::memcmp(plane + y * stride, memory.data() + y * kStride, kWidth) == 0);
    }
  }
  // The memory goes back once, before the library may go.
  CHECK(releases.count == 1);
  // For version 8 the release comes with the image at the end of the block, and the hold must go
  // after it: the callback is the plug-in's code and may not run once the library is gone. For
  // older versions it came during the copying, while the test still had its hold.
  CHECK(releases.held_then);
  CHECK_FALSE(library_held);
}
