/*
 * Tests the clean aperture box and the Fraction type in which such geometry is expressed. A clap
 * holds width, height and two offsets as fractions, the offsets being measured from centre to
 * centre, and the cases turn them into pixel edges for a given image size. The edges are
 * inclusive, so right is left + width - 1. Extreme inputs check that results saturate or turn
 * invalid instead of wrapping round.
 */
#include "core/boxes/transform_boxes.h"

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <cstring>

#include "core/boxes/box_bytes.h"
#include "core/security_limits.h"

using namespace orvi;
using namespace box_bytes;

TEST_CASE("clap geometry") {
  SECTION("offset aperture") {
    // The horizontal offset is -10/2 = -5. Left is -5 + (120 - 1)/2 - (100 - 1)/2 = 5 and right is
    // 5 + 100 - 1 = 104; top is 0 + 59/2 - 49/2 = 5.
    auto clap = parse_as<Box_clap>(
        box("clap", cat({be32(100), be32(1), be32(50), be32(1), be32(static_cast<uint32_t>(-10)),
                         be32(2), be32(0), be32(1)})));
    CHECK(clap->get_width_rounded() == 100);
    CHECK(clap->get_height_rounded() == 50);
    CHECK(clap->left_rounded(120) == 5);
    CHECK(clap->right_rounded(120) == 104);
    CHECK(clap->top_rounded(60) == 5);
    CHECK(clap->bottom_rounded(60) == 54);
  }
  SECTION("fractional aperture") {
    auto clap = parse_as<Box_clap>(
        box("clap", cat({be32(3), be32(2), be32(4), be32(1), be32(0), be32(1), be32(1), be32(3)})));
    CHECK(clap->get_width_rounded() == 2);
    CHECK(clap->left_rounded(4) == 1);  // 3/2 - 1/4
    CHECK(clap->top_rounded(4) == 0);   // 1/3 + 3/2 - 3/2
  }
  SECTION("extreme values do not overflow") {
    // The vertical offset and half the image height are each near 2^31, so their sum is beyond
    // int32 and top stops at INT32_MAX. The height 1/0x7FFFFFFF rounds to 0.
    auto clap = parse_as<Box_clap>(
        box("clap", cat({be32(0x7FFFFFFF), be32(1), be32(1), be32(0x7FFFFFFF), be32(0x80000000),
                         be32(1), be32(0x7FFFFFFF), be32(1)})));
    CHECK(clap->left_rounded(0xFFFFFFFF) < 0);
    CHECK(clap->top_rounded(0xFFFFFFFF) == INT32_MAX);
    CHECK(clap->get_height_rounded() == 0);
    // As an offset 0x80000000 was read as -2^31, but a width is unsigned and 2^31 is one more than
    // an int32 numerator can hold.
    CHECK(parse_error(box("clap", cat({be32(0x80000000), be32(1), be32(1), be32(1), be32(0),
                                       be32(1), be32(0), be32(1)})))
              .sub_error_code == orvi_suberror_Invalid_fractional_number);
  }
  SECTION("set() places the aperture at the top left") {
    Box_clap clap;
    // The offsets come to (100 - 120)/2 = -10 and (50 - 61)/2 = -5.5, so the vertical one needs a
    // half.
    clap.set(100, 50, 120, 61);
    CHECK(clap.left_rounded(120) == 0);
    CHECK(clap.top_rounded(61) == 0);
    CHECK(clap.right_rounded(120) == 99);
    CHECK(clap.bottom_rounded(61) == 49);
    CHECK(clap.serialize().ok());
  }
}

TEST_CASE("Fraction arithmetic") {
  Fraction a(1, 3), b(1, 6);
  Fraction sum = a + b;
  CHECK(sum.numerator == 1);
  CHECK(sum.denominator == 2);
  CHECK((a - b).numerator == 1);
  CHECK((a - b).denominator == 6);
  CHECK((Fraction(3, 2) - 1).numerator == 1);
  CHECK((Fraction(3, 2) / 3).denominator == 2);
  CHECK_FALSE((Fraction(1, 2) / 0).is_valid());
  CHECK_FALSE((Fraction(INT32_MAX, 1) + Fraction(1, 1)).is_valid());
  // The two denominators have no common factor, so the common denominator would be near 2^62 and
  // cannot be stored.
  CHECK_FALSE((Fraction(1, INT32_MAX) + Fraction(1, INT32_MAX - 1)).is_valid());
  CHECK_FALSE((Fraction(1, 0) + 1).is_valid());

  struct Case {
    int32_t num, den, down, up, nearest;
  };
  // Halves go towards positive infinity: -7/2 gives -3 and -1/2 gives 0. The last case has its
  // sign in the denominator and must act as -1/3.
  auto c = GENERATE(Case{7, 2, 3, 4, 4}, Case{-7, 2, -4, -3, -3}, Case{-1, 2, -1, 0, 0},
                    Case{5, 1, 5, 5, 5}, Case{2, 3, 0, 1, 1}, Case{1, -3, -1, 0, 0});
  Fraction f(c.num, c.den);
  CHECK(f.round_down() == c.down);
  CHECK(f.round_up() == c.up);
  CHECK(f.round() == c.nearest);
}
