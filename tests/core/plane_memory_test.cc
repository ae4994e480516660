#include "core/plane_memory.h"

#include <algorithm>
#include <catch2/catch_test_macros.hpp>
#include <cstring>
#include <set>
#include <vector>

#include "core/pixelimage.h"
#include "core/security_limits.h"

using namespace orvi;

TEST_CASE("reused plane memory hands out no earlier contents", "[pixelimage]") {
  // Large planes, planar and interleaved: each is filled with 0xA5 and freed;
  // a plane for overwriting then has cleared row ends, a cleared plane is
  // all zero, whether or not it got the freed memory.
  struct Case {
    uint32_t w, h;
    orvi_chroma chroma;
    orvi_channel channel;
    int depth;
    size_t bytes_per_pixel;
  };
  const Case cases[] = {
      {2049, 2100, orvi_chroma_444, orvi_channel_R, 8, 1},
      {1001, 1500, orvi_chroma_interleaved_RRGGBBAA_LE, orvi_channel_interleaved, 12, 8},
  };
  for (const auto& c : cases) {
    INFO(c.w << " x " << c.h);
    auto plane = [&](PlaneContents contents, size_t* stride) {
      auto img = std::make_unique<OrviPixelImage>();
      img->create(c.w, c.h, orvi_colorspace_RGB, c.chroma);
      REQUIRE(
          img->add_plane(c.channel, c.w, c.h, c.depth, &disabled_security_limits, contents).ok());
      REQUIRE(img->get_plane(c.channel, stride) != nullptr);
      return img;
    };
    size_t stride;
    for (int round = 0; round < 2; round++) {
      auto filled = plane(PlaneContents::Overwritten, &stride);
      std::memset(filled->get_plane(c.channel, &stride), 0xA5, stride * c.h);
      filled.reset();

      auto overwritten = plane(PlaneContents::Overwritten, &stride);
      const uint8_t* p = overwritten->get_plane(c.channel, &stride);
      const size_t row = c.w * c.bytes_per_pixel;
      bool ends_clear = true;
      for (uint32_t y = 0; y < c.h; y++) {
        for (size_t i = row; i < stride; i++) ends_clear = ends_clear && p[y * stride + i] == 0;
      }
      REQUIRE(ends_clear);
      std::memset(overwritten->get_plane(c.channel, &stride), 0xA5, stride * c.h);
      overwritten.reset();

      auto zeroed = plane(PlaneContents::Zeroed, &stride);
      p = zeroed->get_plane(c.channel, &stride);
      REQUIRE(std::all_of(p, p + stride * c.h, [](uint8_t v) { return v == 0; }));
    }
  }
}

TEST_CASE("freed plane blocks and byte buffers are kept within bounds and given back",
          "[pixelimage]") {
  if (!keeps_plane_blocks()) SKIP("plane blocks are not kept under the address sanitizer");
  release_cached_plane_blocks();
  const size_t large = size_t{40} << 20;

  std::set<void*> freed;
  std::vector<void*> blocks;
  for (int i = 0; i < 6; i++) blocks.push_back(acquire_plane_block(large, false));
  for (void* b : blocks) {
    REQUIRE(b != nullptr);
    freed.insert(b);
    release_plane_block(b);
  }
  CHECK(cached_plane_bytes() > 0);
  CHECK(cached_plane_bytes() <= kCachedPlaneBytes);
  CHECK(cached_plane_bytes() <= kCachedPlaneBlocks * large);

  // A block of the size is a kept one; a much smaller request and a block
  // below the minimum leave the kept blocks alone.
  void* again = acquire_plane_block(large, false);
  CHECK(freed.count(again) == 1);
  const size_t kept = cached_plane_bytes();
  void* smaller = acquire_plane_block(large / 4, false);
  CHECK(freed.count(smaller) == 0);
  void* small = acquire_plane_block(kCachedPlaneMinimum - 1, false);
  release_plane_block(small);
  CHECK(cached_plane_bytes() == kept);
  release_plane_block(smaller);
  release_plane_block(again);

  // Byte buffers: a dropped large buffer comes back empty to the next
  // request of its size; at most kCachedByteBuffers are kept, and they share
  // the blocks' budget.
  std::vector<const uint8_t*> dropped;
  for (size_t i = 0; i < kCachedByteBuffers + 1; i++) {
    std::vector<uint8_t> buffer = acquire_byte_buffer(large);
    buffer.assign(1000, 0xA5);
    dropped.push_back(buffer.data());
    release_byte_buffer(std::move(buffer));
  }
  CHECK(cached_plane_bytes() <= kCachedPlaneBytes);
  std::vector<uint8_t> reused = acquire_byte_buffer(large);
  CHECK(reused.empty());
  CHECK(reused.capacity() >= large);
  CHECK(std::find(dropped.begin(), dropped.end(), reused.data()) != dropped.end());

  release_cached_plane_blocks();
  CHECK(cached_plane_bytes() == 0);
}
