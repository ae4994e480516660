/*
 * Pins down how colour profiles are read, written, printed and turned into numbers. An nclx
 * profile holds numeric codes; the tests follow these from the serialized bytes into the profile
 * and back, and then into chromaticities, the luma weights Kr and Kb, and conversion coefficients.
 * The numeric tests build on one another, since some weights are derived from the chromaticities
 * and the coefficients follow from the weights. The last test covers the public record, which is
 * allocated by the library and must be given back through free_nclx_color_profile.
 */
#include "core/color_profile.h"

#include <catch2/catch_approx.hpp>
#include <catch2/catch_test_macros.hpp>
#include <vector>

using namespace orvi;

using Catch::Approx;

TEST_CASE("nclx parse and write", "[color_profile]") {
  SECTION("fields and the full-range bit") {
    // The payload is three big-endian 16-bit codes, in the order primaries, transfer, matrix, and
    // then a byte with the flag in its top bit. Bytes 0x01 0x02 therefore read as 0x0102, which a
    // swapped byte order would turn into 0x0201.
    struct Case {
      std::vector<uint8_t> bytes;
      uint16_t primaries, transfer, matrix;
      bool full_range;
    };
    const Case cases[] = {
        {{0x00, 0x09, 0x00, 0x10, 0x00, 0x09, 0x80}, 9, 16, 9, true},
        {{0x00, 0x01, 0x00, 0x0D, 0x00, 0x06, 0x7F}, 1, 13, 6, false},  // only bit 7 counts
        {{0x01, 0x02, 0xFF, 0xFE, 0x00, 0x0C, 0xC0}, 0x0102, 0xFFFE, 12, true},
    };
    for (const Case& c : cases) {
      BitstreamRange range(c.bytes.data(), c.bytes.size());
      color_profile_nclx nclx;
      REQUIRE(nclx.parse(range).ok());
      CHECK(nclx.get_colour_primaries() == c.primaries);
      CHECK(nclx.get_transfer_characteristics() == c.transfer);
      CHECK(nclx.get_matrix_coefficients() == c.matrix);
      CHECK(nclx.get_full_range_flag() == c.full_range);

      StreamWriter writer;
      REQUIRE(nclx.write(writer).ok());
      std::vector<uint8_t> expected = c.bytes;
      // Writing does not always give back the input: 0xC0 comes out as 0x80, and 0x7F as 0x00. The
      // six code bytes before it must be unchanged, including codes without a meaning such as
      // 0xFFFE.
      expected[6] = c.full_range ? 0x80 : 0x00;  // reserved bits are written as 0
      CHECK(writer.get_data() == expected);
    }
  }

  SECTION("truncated data is an error") {
    // Five of the seven bytes: the data ends halfway through the matrix code, and the flag byte is
    // absent too.
    const uint8_t bytes[] = {0x00, 0x01, 0x00, 0x0D, 0x00};
    BitstreamRange range(bytes, sizeof(bytes));
    color_profile_nclx nclx;
    CHECK_FALSE(nclx.parse(range).ok());
  }
}

TEST_CASE("colour profile dumps", "[color_profile]") {
  color_profile_nclx nclx;
  nclx.set_colour_primaries(9);
  nclx.set_transfer_characteristics(16);
  nclx.set_matrix_coefficients(9);
  nclx.set_full_range_flag(false);
  Indent indent;
  // One level of indentation is two spaces in the expected text.
  indent++;
  CHECK(nclx.dump(indent) ==
        "  colour_primaries: 9\n"
        "  transfer_characteristics: 16\n"
        "  matrix_coefficients: 9\n"
        "  full_range_flag: 0\n");

  // A raw profile is carried as opaque bytes. The dump gives just their count, and write emits
  // them without the type or a length in front.
  color_profile_raw icc(fourcc("prof"), {1, 2, 3, 4, 5});
  Indent none;
  CHECK(icc.dump(none) == "profile size: 5\n");
  CHECK(icc.get_type() == fourcc("prof"));
  StreamWriter writer;
  REQUIRE(icc.write(writer).ok());
  CHECK(writer.get_data() == std::vector<uint8_t>{1, 2, 3, 4, 5});
}

TEST_CASE("colour primaries table", "[color_profile]") {
  struct Case {
    uint16_t idx;
    float rx, ry, gx, gy, bx, by, wx, wy;
  };
  // CIE xy pairs for red, green, blue and white. Some rows differ in very little: 6 and 7 are
  // equal, 11 and 12 share their primaries and differ in the white point, and 10 has its white at
  // x = y = 1/3.
  const Case cases[] = {
      {1, 0.640f, 0.330f, 0.300f, 0.600f, 0.150f, 0.060f, 0.3127f, 0.3290f},
      {4, 0.67f, 0.33f, 0.21f, 0.71f, 0.14f, 0.08f, 0.310f, 0.316f},
      {5, 0.64f, 0.33f, 0.29f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.3290f},
      {6, 0.630f, 0.340f, 0.310f, 0.595f, 0.155f, 0.070f, 0.3127f, 0.3290f},
      {7, 0.630f, 0.340f, 0.310f, 0.595f, 0.155f, 0.070f, 0.3127f, 0.3290f},
      {8, 0.681f, 0.319f, 0.243f, 0.692f, 0.145f, 0.049f, 0.310f, 0.316f},
      {9, 0.708f, 0.292f, 0.170f, 0.797f, 0.131f, 0.046f, 0.3127f, 0.3290f},
      {10, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f / 3, 1.0f / 3},
      {11, 0.680f, 0.320f, 0.265f, 0.690f, 0.150f, 0.060f, 0.314f, 0.351f},
      {12, 0.680f, 0.320f, 0.265f, 0.690f, 0.150f, 0.060f, 0.3127f, 0.3290f},
      {22, 0.630f, 0.340f, 0.295f, 0.605f, 0.155f, 0.077f, 0.3127f, 0.3290f},
  };
  for (const Case& c : cases) {
    INFO("primaries " << c.idx);
    primaries p = get_colour_primaries(c.idx);
    // An undefined entry has no chromaticities worth comparing, so the test stops here for one.
    REQUIRE(p.defined);
    CHECK(p.redX == Approx(c.rx));
    CHECK(p.redY == Approx(c.ry));
    CHECK(p.greenX == Approx(c.gx));
    CHECK(p.greenY == Approx(c.gy));
    CHECK(p.blueX == Approx(c.bx));
    CHECK(p.blueY == Approx(c.by));
    CHECK(p.whiteX == Approx(c.wx));
    CHECK(p.whiteY == Approx(c.wy));
  }
  // Codes next to and between the defined ones: 2 and 3 lie between 1 and 4, 13 and 21 are the
  // ends of the gap between 12 and 22, and 23 follows the last. A lookup that is off by one would
  // report some of them as defined.
  for (uint16_t idx : {0, 2, 3, 13, 21, 23, 255}) {
    CHECK_FALSE(get_colour_primaries(idx).defined);
  }
}

TEST_CASE("Kr and Kb of the matrix coefficients", "[color_profile]") {
  // margin is an absolute tolerance. It is wider in the rows whose weights are computed from
  // chromaticities, because those are given to few decimals.
  struct Case {
    uint16_t matrix, primaries;
    double kr, kb;
    double margin;
  };
  // The rows with fixed weights use primaries 2, which has no chromaticities, so these weights
  // cannot depend on the primaries. Matrix 12 appears with several primaries to show that its
  // weights follow them.
  const Case cases[] = {
      {1, 2, 0.2126, 0.0722, 1e-6},
      {4, 2, 0.30, 0.11, 1e-6},
      {5, 2, 0.299, 0.114, 1e-6},
      {6, 2, 0.299, 0.114, 1e-6},
      {7, 2, 0.212, 0.087, 1e-6},
      {9, 2, 0.2627, 0.0593, 1e-6},
      {10, 2, 0.2627, 0.0593, 1e-6},
      // Derived from the chromaticities: the BT.709 and BT.2020 primaries
      // give their own matrices' weights (to the precision of those tables).
      {12, 1, 0.2126, 0.0722, 2e-4},
      {13, 1, 0.2126, 0.0722, 2e-4},
      {12, 9, 0.2627, 0.0593, 2e-4},
      // DCI-P3 primaries with a D65 white point.
      {12, 12, 0.2290, 0.0793, 2e-4},
      // Unknown primaries and unknown matrices give BT.601.
      {12, 2, 0.299, 0.114, 1e-6},
      {3, 1, 0.299, 0.114, 1e-6},
      {0, 1, 0.299, 0.114, 1e-6},
  };
  for (const Case& c : cases) {
    INFO("matrix " << c.matrix << " primaries " << c.primaries);
    Kr_Kb k = get_Kr_Kb(c.matrix, c.primaries);
    CHECK(k.Kr == Approx(c.kr).margin(c.margin));
    CHECK(k.Kb == Approx(c.kb).margin(c.margin));
  }
}

TEST_CASE("YCbCr and RGB coefficients", "[color_profile]") {
  // BT.709: 2(1 - Kr), -2 Kb (1 - Kb) / Kg, -2 Kr (1 - Kr) / Kg, 2 (1 - Kb)
  YCbCr_to_RGB_coefficients c709 = get_YCbCr_to_RGB_coefficients(1, 1);
  CHECK(c709.defined);
  CHECK(c709.r_cr == Approx(1.5748));
  CHECK(c709.g_cb == Approx(-0.187324).epsilon(1e-4));
  CHECK(c709.g_cr == Approx(-0.468124).epsilon(1e-4));
  CHECK(c709.b_cb == Approx(1.8556));

  // The defaults are the BT.601 values: Kr = 0.299 gives 2 * 0.701 = 1.402, and Kb = 0.114 gives 2
  // * 0.886 = 1.772.
  YCbCr_to_RGB_coefficients d = YCbCr_to_RGB_coefficients::defaults();
  CHECK(d.r_cr == Approx(1.402));
  CHECK(d.g_cb == Approx(-0.344136).epsilon(1e-4));
  CHECK(d.g_cr == Approx(-0.714136).epsilon(1e-4));
  CHECK(d.b_cb == Approx(1.772));

  RGB_to_YCbCr_coefficients r = get_RGB_to_YCbCr_coefficients(6, 1);
  // Rows are Y, Cb and Cr; columns are R, G and B. The Y row sums to 1 and the chroma rows to 0,
  // so a grey input has no chroma. The first Cb entry is -0.299 / 1.772 = -0.168736.
  const double expected[3][3] = {
      {0.299, 0.587, 0.114}, {-0.168736, -0.331264, 0.5}, {0.5, -0.418688, -0.081312}};
  for (int i = 0; i < 3; i++) {
    for (int k = 0; k < 3; k++) CHECK(r.c[i][k] == Approx(expected[i][k]).margin(1e-5));
  }
}

TEST_CASE("nclx public records", "[color_profile]") {
  // A new record is not blank: it starts with valid codes and with the chromaticities that belong
  // to its primaries.
  orvi_color_profile_nclx* fresh = color_profile_nclx::alloc_nclx_color_profile();
  REQUIRE(fresh != nullptr);
  CHECK(fresh->version == 1);
  CHECK(fresh->color_primaries == orvi_color_primaries_ITU_R_BT_709_5);
  CHECK(fresh->transfer_characteristics == orvi_transfer_characteristic_IEC_61966_2_1);
  CHECK(fresh->matrix_coefficients == orvi_matrix_coefficients_ITU_R_BT_601_6);
  CHECK(fresh->full_range_flag == 1);
  CHECK(fresh->color_primary_red_x == Approx(0.64));
  CHECK(fresh->color_primary_white_y == Approx(0.329));
  color_profile_nclx::free_nclx_color_profile(fresh);

  color_profile_nclx nclx;
  nclx.set_colour_primaries(9);
  nclx.set_transfer_characteristics(18);
  nclx.set_matrix_coefficients(10);
  nclx.set_full_range_flag(false);
  orvi_color_profile_nclx* rec = nullptr;
  // The call allocates the record and stores it through the pointer. The caller then owns it until
  // the free below.
  REQUIRE(nclx.get_nclx_color_profile(&rec).ok());
  REQUIRE(rec != nullptr);
  CHECK(rec->color_primaries == 9);
  CHECK(rec->transfer_characteristics == 18);
  CHECK(rec->matrix_coefficients == 10);
  CHECK(rec->full_range_flag == 0);
  // The profile was given just the code 9, so the chromaticities in the record have to come from
  // the primaries table.
  CHECK(rec->color_primary_green_x == Approx(0.170));
  CHECK(rec->color_primary_green_y == Approx(0.797));
  CHECK(rec->color_primary_blue_y == Approx(0.046));

  // The way back from record to profile must lose nothing. The record is freed only after it has
  // been read here.
  color_profile_nclx copy;
  copy.set_from_orvi_color_profile_nclx(rec);
  CHECK(copy == nclx);
  color_profile_nclx::free_nclx_color_profile(rec);

  // A null destination is reported as an error instead of being written through.
  CHECK_FALSE(nclx.get_nclx_color_profile(nullptr).ok());

  SECTION("codes without a meaning are given as unspecified") {
    struct Case {
      uint16_t primaries, transfer, matrix;
    };
    // 0x100 would become 0 if it were cut to 8 bits, and matrix 0 is a real code, the identity.
    // That is also why the row of zeros has 3 as its matrix.
    const Case cases[] = {{0xF700, 0xFFFE, 0xFFFF}, {0, 0, 3}, {3, 3, 15}, {23, 19, 0x100}};
    for (const Case& c : cases) {
      color_profile_nclx odd;
      odd.set_colour_primaries(c.primaries);
      odd.set_transfer_characteristics(c.transfer);
      odd.set_matrix_coefficients(c.matrix);
      orvi_color_profile_nclx* out = nullptr;
      REQUIRE(odd.get_nclx_color_profile(&out).ok());
      CHECK(static_cast<int>(out->color_primaries) == 2);
      CHECK(static_cast<int>(out->transfer_characteristics) == 2);
      CHECK(static_cast<int>(out->matrix_coefficients) == 2);
      // Unspecified primaries have no chromaticities, so the record holds zeros there.
      CHECK(out->color_primary_red_x == 0);
      color_profile_nclx::free_nclx_color_profile(out);
      CHECK(odd.get_colour_primaries() == c.primaries);  // the profile keeps the code
    }
  }

  // Undefined means code 2, unspecified, in all three fields, not 0.
  color_profile_nclx undefined;
  undefined.set_undefined();
  CHECK(undefined.get_colour_primaries() == 2);
  CHECK(undefined.get_transfer_characteristics() == 2);
  CHECK(undefined.get_matrix_coefficients() == 2);
}
