/*
 * Checks that a DataExtent returns exactly the bytes asked for, whether it holds a vector or
 * refers to an item of an OrviFile. Both range tests run the same table against a 100-byte
 * pattern, so the two sources must accept and refuse the same ranges. The remaining tests cover an
 * extent that was not set, an item id the file lacks, and setting one extent twice.
 */
#include "core/data_extent.h"

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <catch2/generators/catch_generators_range.hpp>

#include "core/file.h"
#include "core/security_limits.h"
#include "support/heif_builder.h"

using namespace orvi;

namespace hb = heif_builder;

namespace {

struct RangeCase {
  uint64_t offset;
  uint64_t size;
  // True when offset <= 100 and size <= 100 - offset, which is why {100, 0} passes and {101, 0}
  // does not.
  bool ok;
};

// Ranges over a 100-byte data block.
const RangeCase kRanges[] = {
    {0, 100, true},
    {0, 0, true},
    {100, 0, true},  // empty range at the end
    {99, 1, true},
    {37, 40, true},
    {0, 101, false},
    {100, 1, false},
    {101, 0, false},
    {UINT64_MAX, 1, false},
    {UINT64_MAX - 10, 20, false},  // offset + size wraps around
    {1, UINT64_MAX, false},
    {50, UINT64_MAX - 49, false},
};

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> d(n);
  // 7 is odd, so the values repeat only after 256 bytes; the 100 bytes used here all differ, and a
  // non-empty read from a wrong offset cannot match by chance.
  for (size_t i = 0; i < n; i++) d[i] = static_cast<uint8_t>(i * 7 + 3);
  return d;
}

// A file with one item whose 100 bytes lie in three extents.
std::shared_ptr<OrviFile> file_with_split_item(uint8_t construction_method) {
  hb::File f;
  f.properties.push_back(hb::ispe(10, 10));
  hb::Item item;
  item.id = 1;
  item.type = "hvc1";
  item.properties = {{1, false}};
  item.data = pattern(100);
  // The extents cover bytes 0-29, 30 and 31-99, so a read of {0, 100} has to join all three.
  item.extent_lengths = {30, 1, 69};
  item.construction_method = construction_method;
  f.items.push_back(item);

  auto bytes = hb::build(f);
  auto file = std::make_shared<OrviFile>();
  // bytes is a local vector, so the file is told to copy it and can outlive this function.
  REQUIRE(file->read_from_memory(bytes.data(), bytes.size(), true).ok());
  return file;
}

}  // namespace

TEST_CASE("data extent ranges over data in memory", "[data_extent]") {
  const RangeCase& c = GENERATE(from_range(std::begin(kRanges), std::end(kRanges)));
  INFO("offset " << c.offset << ", size " << c.size);

  DataExtent extent;
  extent.set_from_data(pattern(100));
  REQUIRE(extent.is_set());
  REQUIRE(*extent.get_size() == 100);

  auto r = extent.read_data(c.offset, c.size);
  REQUIRE(r.ok() == c.ok);
  if (c.ok) {
    auto all = pattern(100);
    REQUIRE(*r == std::vector<uint8_t>(all.begin() + static_cast<long>(c.offset),
                                       all.begin() + static_cast<long>(c.offset + c.size)));
  } else {
    REQUIRE(r.error().error_code == orvi_error_Invalid_input);
  }
}

TEST_CASE("data extent ranges over an item split into extents", "[data_extent]") {
  // The two generators combine to 2 x 12 = 24 runs of the body.
  const uint8_t method = GENERATE(uint8_t{0}, uint8_t{1});
  const RangeCase& c = GENERATE(from_range(std::begin(kRanges), std::end(kRanges)));
  INFO("construction method " << int(method) << ", offset " << c.offset << ", size " << c.size);

  DataExtent extent;
  extent.set_from_image_item(file_with_split_item(method), 1);
  REQUIRE(*extent.get_size() == 100);
  REQUIRE(*extent.read_data() == pattern(100));

  auto r = extent.read_data(c.offset, c.size);
  REQUIRE(r.ok() == c.ok);
  if (c.ok) {
    auto all = pattern(100);
    REQUIRE(*r == std::vector<uint8_t>(all.begin() + static_cast<long>(c.offset),
                                       all.begin() + static_cast<long>(c.offset + c.size)));
  }
}

TEST_CASE("a data extent that is not set, or names an item without data, fails", "[data_extent]") {
  DataExtent unset;
  REQUIRE_FALSE(unset.is_set());
  REQUIRE_FALSE(unset.get_size());
  REQUIRE_FALSE(unset.read_data());
  // Even the empty range {0, 0}, accepted on a set extent, fails here.
  REQUIRE_FALSE(unset.read_data(0, 0));

  DataExtent missing;
  // The file has item 1 only; naming item 2 shows up as an error at the read.
  missing.set_from_image_item(file_with_split_item(0), 2);
  auto r = missing.read_data();
  REQUIRE_FALSE(r);
  REQUIRE(r.error().sub_error_code == orvi_suberror_No_item_data);
}

TEST_CASE("setting a data extent replaces what it held", "[data_extent]") {
  DataExtent extent;
  extent.set_from_image_item(file_with_split_item(0), 1);
  extent.set_from_data({1, 2, 3});
  REQUIRE(extent.get_file() == nullptr);
  REQUIRE(*extent.read_data() == std::vector<uint8_t>{1, 2, 3});

  extent.set_from_image_item(file_with_split_item(0), 1);
  REQUIRE(*extent.get_size() == 100);
}
