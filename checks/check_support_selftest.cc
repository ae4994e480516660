// Tests of the check-program support: test-data and output places, the RGB
// test image and added planes.

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "check_data_paths.h"
#include "test_utils.h"

namespace fs = std::filesystem;

namespace {

// A fresh, empty directory for one test.
fs::path scratch_dir(const std::string& name) {
  // The name keeps the tests' directories apart, and removing the old one first keeps files of an
  // earlier run from satisfying a check.
  fs::path dir = fs::temp_directory_path() / ("orvi_check_support_" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

}  // namespace

// Must stay the first use of the output directory in this program: the
// directory under the working directory is fixed at the first call.
TEST_CASE("the output directory without LIBORVI_TEST_OUTPUT_DIR") {
  // The variable takes precedence over the working directory, so it has to be unset for the
  // fallback to be reached.
  unsetenv("LIBORVI_TEST_OUTPUT_DIR");
  fs::path first = scratch_dir("cwd");
  fs::path old_cwd = fs::current_path();
  // Must come before the first call below, which stores the working directory of that moment for
  // the rest of the program.
  fs::current_path(first);
  fs::path expected = first / "liborvi_test_output";

  REQUIRE(get_tests_output_dir() == expected);
  REQUIRE(fs::is_directory(expected));
  REQUIRE(get_tests_output_file_path("a.heic") == (expected / "a.heic").string());

  // Removed between two calls, it is made again.
  fs::remove_all(expected);
  // Only the path is stored; whether the directory exists is looked up at each call.
  REQUIRE(get_tests_output_dir() == expected);
  REQUIRE(fs::is_directory(expected));

  // A later working directory changes nothing.
  fs::current_path(scratch_dir("other_cwd"));
  REQUIRE(get_tests_output_dir() == expected);
  REQUIRE_FALSE(fs::exists(fs::current_path() / "liborvi_test_output"));

  // The working directory belongs to the whole process, so it is put back for the tests that
  // follow.
  fs::current_path(old_cwd);
}

TEST_CASE("the output directory from LIBORVI_TEST_OUTPUT_DIR") {
  fs::path out = scratch_dir("out");
  struct Case {
    std::string value;
    std::string file_path;  // of "a.heic"
  };
  // The test case runs once for each Case, with a new scratch directory each time. The copying
  // form is needed because the values are built from the local 'out'. The second Case shows that a
  // separator at the end of the variable does not become a double one in the file path.
  auto c = GENERATE_COPY(Case{out.string(), (out / "a.heic").string()},
                         Case{out.string() + "/", (out / "a.heic").string()}, Case{"", "a.heic"});
  setenv("LIBORVI_TEST_OUTPUT_DIR", c.value.c_str(), 1);
  REQUIRE(get_tests_output_dir() == fs::path(c.value));
  REQUIRE(get_tests_output_file_path("a.heic") == c.file_path);
  // Joining a path with an absolute one yields the absolute one, so such a name bypasses the
  // output directory.
  REQUIRE(get_tests_output_file_path("/tmp/x.heic") == "/tmp/x.heic");

  // A directory that does not exist is handed back, not made.
  fs::path missing = out / "missing";
  setenv("LIBORVI_TEST_OUTPUT_DIR", missing.c_str(), 1);
  REQUIRE(get_tests_output_dir() == missing);
  REQUIRE_FALSE(fs::exists(missing));
  unsetenv("LIBORVI_TEST_OUTPUT_DIR");
}

TEST_CASE("test-data paths") {
  REQUIRE(tests_data_directory.back() != '/');
  REQUIRE(fs::path(tests_data_directory).filename() == "data");
  // Both strings are built separately from the same root, so this ties them together should one be
  // changed.
  REQUIRE(liborviio_tests_data_directory == tests_data_directory + "/orviio");
  REQUIRE(get_path_for_orviio_test_file("") == liborviio_tests_data_directory + "/");
  REQUIRE(get_path_for_orviio_test_file("a.tif") == liborviio_tests_data_directory + "/a.tif");
}

TEST_CASE("the planar RGB test image") {
  orvi_image* img = createImage_RGB_planar();
  REQUIRE(img != nullptr);
  REQUIRE(orvi_image_get_width(img, orvi_channel_B) == 1024);
  REQUIRE(orvi_image_get_height(img, orvi_channel_B) == 768);

  // A position and the colour required there. The samples sit on both sides of the column edges, x
  // = 340 and 341, then 681 and 682, and of the row edge, y = 383 and 384. (681, 767) is the last
  // column of the middle band in the lower half: 253, 10, 11.
  struct Sample {
    int x, y, r, g, b;
  };
  // The rectangles' edges.
  auto s = GENERATE(Sample{340, 383, 1, 255, 2}, Sample{341, 383, 4, 5, 255},
                    Sample{681, 0, 4, 5, 255}, Sample{682, 0, 255, 6, 7}, Sample{0, 384, 8, 9, 255},
                    Sample{681, 767, 253, 10, 11}, Sample{1023, 767, 13, 252, 12});
  int stride = 0;
  const uint8_t* r = orvi_image_get_plane_readonly(img, orvi_channel_R, &stride);
  // The stride is overwritten by each plane request, so a plane has to be read before the next one
  // is asked for.
  REQUIRE(r[s.y * stride + s.x] == s.r);
  const uint8_t* g = orvi_image_get_plane_readonly(img, orvi_channel_G, &stride);
  REQUIRE(g[s.y * stride + s.x] == s.g);
  const uint8_t* b = orvi_image_get_plane_readonly(img, orvi_channel_B, &stride);
  REQUIRE(b[s.y * stride + s.x] == s.b);
  orvi_image_release(img);
}

TEST_CASE("an added grey plane") {
  orvi_image* img = nullptr;
  REQUIRE(orvi_image_create(5, 3, orvi_colorspace_monochrome, orvi_chroma_monochrome, &img).code ==
          orvi_error_Ok);
  // The helper adds the plane itself; the image must not have one for this channel yet.
  fill_new_plane(img, orvi_channel_Y, 5, 3);
  REQUIRE(orvi_image_get_bits_per_pixel_range(img, orvi_channel_Y) == 8);
  int stride = 0;
  const uint8_t* y = orvi_image_get_plane_readonly(img, orvi_channel_Y, &stride);
  // Stepping by the stride checks the 15 samples and leaves out any padding after the fifth
  // column.
  for (int row = 0; row < 3; row++) {
    for (int x = 0; x < 5; x++) REQUIRE(y[row * stride + x] == 128);
  }
  orvi_image_release(img);
}
