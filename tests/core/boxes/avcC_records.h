// AVC decoder configuration records of several profiles, written from the
// record layout, and reading an avcC box back: shared by the avcC and AVC
// decoder tests.
#ifndef TESTS_CORE_BOXES_AVCC_RECORDS_H
#define TESTS_CORE_BOXES_AVCC_RECORDS_H

#include <catch2/catch_test_macros.hpp>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/boxes/box_avcC.h"
#include "core/security_limits.h"
#include "support/heif_builder.h"

namespace avcC_records {

using namespace orvi;

using Bytes = std::vector<uint8_t>;

inline Bytes avcC_box(const Bytes& payload) { return heif_builder::box("avcC", payload); }

inline Result<std::shared_ptr<Box_avcC>> parse_avcC(const Bytes& box_bytes) {
  BitstreamRange range(box_bytes.data(), box_bytes.size());
  std::shared_ptr<Box> box;
  if (Error err = Box::read(range, &box, orvi_get_global_security_limits())) return err;
  auto avcC = std::dynamic_pointer_cast<Box_avcC>(box);
  REQUIRE(avcC);
  return avcC;
}

inline Bytes write_box(const Box& box) {
  StreamWriter writer;
  REQUIRE_FALSE(box.write(writer));
  return writer.get_data();
}

// Main profile, level 3.1, 4-byte lengths, one SPS, one PPS: no chroma or
// depth fields.
inline const Bytes kMain = {0x01, 0x4D, 0x40, 0x1F, 0xFF, 0xE1, 0x00, 0x04, 0x67,
                            0x4D, 0x40, 0x1F, 0x01, 0x00, 0x02, 0x68, 0xEE};

// High 10 profile, 4:2:2, 10-bit luma, 9-bit chroma, 2-byte lengths, one
// SPS, one PPS, one SPS extension.
inline const Bytes kHigh10 = {0x01, 0x6E, 0x00, 0x28, 0xFD, 0xE1, 0x00, 0x03,
                              0x67, 0x6E, 0x00, 0x01, 0x00, 0x02, 0x68, 0xCE,
                              0xFE, 0xFA, 0xF9, 0x01, 0x00, 0x02, 0x6D, 0x01};

// High profile whose writer left the chroma and depth fields out.
inline const Bytes kHighShort = {0x01, 0x64, 0x00, 0x1E, 0xFF, 0xE1, 0x00,
                                 0x02, 0x67, 0x64, 0x01, 0x00, 0x01, 0x68};

// High profile, monochrome, 8 bits, no parameter sets at all.
inline const Bytes kHighMono = {0x01, 0x64, 0x00, 0x1E, 0xFF, 0xE0, 0x00, 0xFC, 0xF8, 0xF8, 0x00};

// High 4:4:4 Predictive, 4:4:4, 12 bits, two SPS, no PPS.
inline const Bytes kHigh444 = {0x01, 0xF4, 0x00, 0x33, 0xFF, 0xE2, 0x00, 0x01, 0x67,
                               0x00, 0x02, 0x67, 0x01, 0x00, 0xFF, 0xFC, 0xFC, 0x00};

}  // namespace avcC_records

#endif
