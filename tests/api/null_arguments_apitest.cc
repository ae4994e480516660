// Every entry point answers null pointers with a usage error or a neutral
// value, and never dereferences them.

#include <catch2/catch_test_macros.hpp>

#include <functional>
#include <string>
#include <vector>

#include "api/api_test_util.h"
#include "liborvi/orvi.h"

using namespace api_test;

// Table-driven: each entry in the table is a call with a null in it, stored under a label, and one
// loop at the end runs them all against the same context and image. A new entry point that returns
// orvi_error needs just one more line in the table. Functions that return something else can't be
// listed here and belong in the next test case.
TEST_CASE("null pointers give (Usage_error, Null_pointer_argument)") {
  auto ctx = new_context();
  REQUIRE(ctx);
  // The C call hands the image back through an out pointer, so it lands in a raw pointer first and
  // goes to ImagePtr only once REQUIRE has confirmed that the creation succeeded.
  orvi_image* raw_img = nullptr;
  REQUIRE(
      orvi_image_create(8, 8, orvi_colorspace_monochrome, orvi_chroma_monochrome, &raw_img).code ==
      orvi_error_Ok);
  ImagePtr img(raw_img);
  // Borrowed aliases that keep the table short. The owners are ctx and img, which have to stay
  // alive until the loop below has run.
  orvi_context* c = ctx.get();
  orvi_image* i = img.get();

  // These three must start as null: the checks after the loop compare them with null again to show
  // that no failing call stored an object in them.
  orvi_image_handle* h_out = nullptr;
  orvi_image* i_out = nullptr;
  orvi_encoder* e_out = nullptr;
  orvi_item_id id = 0;
  // From here on the variables serve mainly as valid addresses to pass, so that the null under
  // test is what the call has to object to. The test never looks at their contents afterwards,
  // which is why several are left uninitialised and why unrelated cases can share them.
  orvi_colorspace cs;
  orvi_chroma chroma;
  orvi_image_tiling tiling;
  // Must be at least as large as any size passed along with it; the largest is 16, in the "list
  // brands out" case.
  uint8_t buffer[16];
  int value = 0;
  const char* text = nullptr;
  orvi_brand2* brands = nullptr;
  orvi_color_profile_nclx* nclx = nullptr;
  const int* int_array = nullptr;
  const char* const* string_array = nullptr;

  // The std::function hides the different signatures of the entry points: every lambda takes
  // nothing and returns an orvi_error, so all of them fit in one vector.
  struct Case {
    const char* name;
    std::function<orvi_error()> call;
  };
  // Building the table calls nothing; the lambdas run later, in the loop. They capture by
  // reference, so every local above must outlive that loop. Where a function has several pointers
  // to test, they take turns: "scale input" passes a null source with a valid destination, "scale
  // output" the reverse. Some calls also name an item, such as 1; whether or not the context has
  // it, the error expected is the one for the null pointer.
  const std::vector<Case> cases = {
      {"read_from_file ctx", [&] { return orvi_context_read_from_file(nullptr, "x", nullptr); }},
      {"read_from_file name", [&] { return orvi_context_read_from_file(c, nullptr, nullptr); }},
      {"read_from_memory ctx",
       [&] { return orvi_context_read_from_memory(nullptr, buffer, 4, nullptr); }},
      {"read_from_memory data",
       [&] { return orvi_context_read_from_memory(c, nullptr, 4, nullptr); }},
      {"read_without_copy data",
       [&] { return orvi_context_read_from_memory_without_copy(c, nullptr, 4, nullptr); }},
      {"write_to_file ctx", [&] { return orvi_context_write_to_file(nullptr, "x"); }},
      {"write_to_file name", [&] { return orvi_context_write_to_file(c, nullptr); }},
      {"write writer", [&] { return orvi_context_write(c, nullptr, nullptr); }},
      {"get_primary_image_ID ctx", [&] { return orvi_context_get_primary_image_ID(nullptr, &id); }},
      {"get_primary_image_ID out", [&] { return orvi_context_get_primary_image_ID(c, nullptr); }},
      {"get_primary_image_handle ctx",
       [&] { return orvi_context_get_primary_image_handle(nullptr, &h_out); }},
      {"get_primary_image_handle out",
       [&] { return orvi_context_get_primary_image_handle(c, nullptr); }},
      {"get_image_handle out", [&] { return orvi_context_get_image_handle(c, 1, nullptr); }},
      {"set_primary_image handle", [&] { return orvi_context_set_primary_image(c, nullptr); }},
      {"preferred colorspace handle",
       [&] { return orvi_image_handle_get_preferred_decoding_colorspace(nullptr, &cs, &chroma); }},
      {"raw color profile handle",
       [&] { return orvi_image_handle_get_raw_color_profile(nullptr, buffer); }},
      {"nclx handle", [&] { return orvi_image_handle_get_nclx_color_profile(nullptr, &nclx); }},
      {"tiling handle", [&] { return orvi_image_handle_get_image_tiling(nullptr, 1, &tiling); }},
      {"thumbnail handle", [&] { return orvi_image_handle_get_thumbnail(nullptr, 1, &h_out); }},
      {"depth handle",
       [&] { return orvi_image_handle_get_depth_image_handle(nullptr, 1, &h_out); }},
      {"aux type", [&] { return orvi_image_handle_get_auxiliary_type(nullptr, &text); }},
      {"aux handle",
       [&] { return orvi_image_handle_get_auxiliary_image_handle(nullptr, 1, &h_out); }},
      {"metadata", [&] { return orvi_image_handle_get_metadata(nullptr, 1, buffer); }},
      {"decode handle",
       [&] {
         // The address for the result is valid, so a missing output can't be what causes the
         // error; i_out must still be null after the loop.
         return orvi_decode_image(nullptr, &i_out, orvi_colorspace_undefined, orvi_chroma_undefined,
                                  nullptr);
       }},
      {"decode tile handle",
       [&] {
         return orvi_image_handle_decode_image_tile(nullptr, &i_out, orvi_colorspace_undefined,
                                                    orvi_chroma_undefined, nullptr, 0, 0);
       }},
      {"image_create out",
       [&] { return orvi_image_create(4, 4, orvi_colorspace_RGB, orvi_chroma_444, nullptr); }},
      {"add_plane image", [&] { return orvi_image_add_plane(nullptr, orvi_channel_Y, 4, 4, 8); }},
      {"scale input", [&] { return orvi_image_scale_image(nullptr, &i_out, 4, 4, nullptr); }},
      {"scale output", [&] { return orvi_image_scale_image(i, nullptr, 4, 4, nullptr); }},
      {"extract input",
       [&] { return orvi_image_extract_area(nullptr, 0, 0, 1, 1, nullptr, &i_out); }},
      {"extract output", [&] { return orvi_image_extract_area(i, 0, 0, 1, 1, nullptr, nullptr); }},
      {"extend", [&] { return orvi_image_extend_to_size_fill_with_zero(nullptr, 4, 4); }},
      {"image raw profile", [&] { return orvi_image_get_raw_color_profile(nullptr, buffer); }},
      {"image raw profile out", [&] { return orvi_image_get_raw_color_profile(i, nullptr); }},
      {"set raw profile type",
       [&] { return orvi_image_set_raw_color_profile(i, nullptr, buffer, 4); }},
      {"set raw profile data",
       [&] { return orvi_image_set_raw_color_profile(i, "prof", nullptr, 4); }},
      {"image nclx", [&] { return orvi_image_get_nclx_color_profile(nullptr, &nclx); }},
      {"set image nclx", [&] { return orvi_image_set_nclx_color_profile(i, nullptr); }},
      {"nclx primaries", [&] { return orvi_nclx_color_profile_set_color_primaries(nullptr, 1); }},
      {"nclx transfer",
       [&] { return orvi_nclx_color_profile_set_transfer_characteristics(nullptr, 1); }},
      {"nclx matrix", [&] { return orvi_nclx_color_profile_set_matrix_coefficients(nullptr, 1); }},
      {"get_encoder descriptor", [&] { return orvi_context_get_encoder(c, nullptr, &e_out); }},
      {"get_encoder_for_format out",
       [&] { return orvi_context_get_encoder_for_format(c, orvi_compression_HEVC, nullptr); }},
      {"set quality", [&] { return orvi_encoder_set_lossy_quality(nullptr, 50); }},
      {"set lossless", [&] { return orvi_encoder_set_lossless(nullptr, 1); }},
      {"set logging", [&] { return orvi_encoder_set_logging_level(nullptr, 1); }},
      {"set parameter", [&] { return orvi_encoder_set_parameter(nullptr, "a", "1"); }},
      {"get parameter",
       [&] {
         // The buffer holds uint8_t while the function writes text, hence the cast. The size
         // given, 4, stays well inside its 16 bytes.
         return orvi_encoder_get_parameter(nullptr, "a", reinterpret_cast<char*>(buffer), 4);
       }},
      {"set integer", [&] { return orvi_encoder_set_parameter_integer(nullptr, "a", 1); }},
      {"get integer", [&] { return orvi_encoder_get_parameter_integer(nullptr, "a", &value); }},
      {"set boolean", [&] { return orvi_encoder_set_parameter_boolean(nullptr, "a", 1); }},
      {"get boolean", [&] { return orvi_encoder_get_parameter_boolean(nullptr, "a", &value); }},
      {"set string", [&] { return orvi_encoder_set_parameter_string(nullptr, "a", "b"); }},
      {"get string",
       [&] {
         return orvi_encoder_get_parameter_string(nullptr, "a", reinterpret_cast<char*>(buffer), 4);
       }},
      {"integer valid values",
       [&] {
         // One int stands in for all five integer outputs. That works only because the values are
         // never read; a successful call would overwrite the same variable again and again.
         return orvi_encoder_parameter_get_valid_integer_values(nullptr, &value, &value, &value,
                                                                &value, &value, &int_array);
       }},
      {"string valid values",
       [&] { return orvi_encoder_parameter_get_valid_string_values(nullptr, &string_array); }},
      {"string valid values by name",
       [&] { return orvi_encoder_parameter_string_valid_values(nullptr, "a", &string_array); }},
      {"integer valid values by name",
       [&] {
         return orvi_encoder_parameter_integer_valid_values(nullptr, "a", &value, &value, &value,
                                                            &value, &value, &int_array);
       }},
      {"encode ctx",
       [&] { return orvi_context_encode_image(nullptr, i, nullptr, nullptr, nullptr); }},
      {"encode image",
       [&] { return orvi_context_encode_image(c, nullptr, nullptr, nullptr, nullptr); }},
      {"encode encoder",
       [&] { return orvi_context_encode_image(c, i, nullptr, nullptr, nullptr); }},
      {"add tile handle",
       [&] { return orvi_context_add_image_tile(c, nullptr, 0, 0, i, nullptr); }},
      {"raw property ctx",
       [&] {
         return orvi_item_add_raw_property(nullptr, 1, 0x66726565, nullptr, buffer, 4, 0, nullptr);
       }},
      {"raw property data",
       [&] {
         // The data pointer is null while the size is 4, so the call promises bytes that it
         // doesn't supply.
         return orvi_item_add_raw_property(c, 1, 0x66726565, nullptr, nullptr, 4, 0, nullptr);
       }},
      {"raw property uuid type",
       [&] {
         // Context and data are both valid here, unlike in the two cases above. What is tested is
         // the null fourth argument in combination with this type code, which the label calls the
         // uuid type.
         return orvi_item_add_raw_property(c, 1, 0x75756964, nullptr, buffer, 4, 0, nullptr);
       }},
      {"property raw size", [&] { return orvi_item_get_property_raw_size(c, 1, 1, nullptr); }},
      {"property raw data", [&] { return orvi_item_get_property_raw_data(c, 1, 1, nullptr); }},
      {"property uuid type", [&] { return orvi_item_get_property_uuid_type(c, 1, 1, nullptr); }},
      {"list brands data",
       [&] { return orvi_list_compatible_brands(nullptr, 20, &brands, &value); }},
      {"list brands out", [&] { return orvi_list_compatible_brands(buffer, 16, nullptr, &value); }},
      {"load plugins directory", [&] { return orvi_load_plugins(nullptr, nullptr, &value, 0); }},
  };

  for (const Case& tc : cases) {
    // Catch2 prints this label only if a check in the same iteration fails. Without it a failure
    // would not tell which entry of the table caused it, since all of them share the two checks
    // below.
    INFO(tc.name);
    // Called once and stored, so that both checks look at the same result.
    orvi_error err = tc.call();
    // CHECK rather than REQUIRE, so that the loop goes on after a failure and one run reports
    // every entry point that misbehaves.
    CHECK(err.code == orvi_error_Usage_error);
    // The code alone would also accept other kinds of usage error; the subcode proves that the
    // null pointer was what the call noticed.
    CHECK(err.subcode == orvi_suberror_Null_pointer_argument);
  }
  // Checked once for the whole table, so a failure here says that some case stored an object, but
  // not which one: h_out, for example, is shared by the primary image, thumbnail, depth and
  // auxiliary cases.
  CHECK(h_out == nullptr);
  CHECK(i_out == nullptr);
  CHECK(e_out == nullptr);
}

// Covers functions that have no orvi_error to return, so the neutral value depends on the return
// type: 0 for counts and flags, null for pointers, an undefined or "not present" enumerator, or a
// negative number. These values are pinned one by one, so changing one in the library breaks this
// test.
TEST_CASE("getters answer null pointers neutrally") {
  // Four entries, matching the capacity of 4 passed to each function that fills a list of IDs.
  orvi_item_id ids[4] = {};
  size_t stride2 = 0;
  int stride = 0;

  CHECK(orvi_context_get_number_of_top_level_images(nullptr) == 0);
  CHECK(orvi_context_is_top_level_image_ID(nullptr, 1) == 0);
  CHECK(orvi_context_get_list_of_top_level_image_IDs(nullptr, ids, 4) == 0);
  CHECK(orvi_context_get_security_limits(nullptr) == nullptr);

  CHECK(orvi_image_handle_is_primary_image(nullptr) == 0);
  CHECK(orvi_image_handle_get_item_id(nullptr) == 0);
  CHECK(orvi_image_handle_get_width(nullptr) == 0);
  CHECK(orvi_image_handle_get_height(nullptr) == 0);
  CHECK(orvi_image_handle_get_ispe_width(nullptr) == 0);
  CHECK(orvi_image_handle_get_ispe_height(nullptr) == 0);
  CHECK(orvi_image_handle_has_alpha_channel(nullptr) == 0);
  CHECK(orvi_image_handle_is_premultiplied_alpha(nullptr) == 0);
  // Only the sign is pinned here, whereas the bit depth getters for images further down must
  // return exactly -1.
  CHECK(orvi_image_handle_get_luma_bits_per_pixel(nullptr) < 0);
  CHECK(orvi_image_handle_get_chroma_bits_per_pixel(nullptr) < 0);
  CHECK(orvi_image_handle_get_color_profile_type(nullptr) == orvi_color_profile_type_not_present);
  CHECK(orvi_image_handle_get_raw_color_profile_size(nullptr) == 0);
  CHECK(orvi_image_handle_get_number_of_thumbnails(nullptr) == 0);
  CHECK(orvi_image_handle_get_list_of_thumbnail_IDs(nullptr, ids, 4) == 0);
  CHECK(orvi_image_handle_has_depth_image(nullptr) == 0);
  CHECK(orvi_image_handle_get_number_of_depth_images(nullptr) == 0);
  CHECK(orvi_image_handle_get_list_of_depth_image_IDs(nullptr, ids, 4) == 0);
  CHECK(orvi_image_handle_get_number_of_auxiliary_images(nullptr, 0) == 0);
  CHECK(orvi_image_handle_get_list_of_auxiliary_image_IDs(nullptr, 0, ids, 4) == 0);
  CHECK(orvi_image_handle_get_number_of_metadata_blocks(nullptr, nullptr) == 0);
  CHECK(orvi_image_handle_get_list_of_metadata_block_IDs(nullptr, nullptr, ids, 4) == 0);
  // A null string rather than an empty one, so callers have to test the pointer before they use
  // the text.
  CHECK(orvi_image_handle_get_metadata_type(nullptr, 1) == nullptr);
  CHECK(orvi_image_handle_get_metadata_content_type(nullptr, 1) == nullptr);
  CHECK(orvi_image_handle_get_metadata_item_uri_type(nullptr, 1) == nullptr);
  CHECK(orvi_image_handle_get_metadata_size(nullptr, 1) == 0);

  CHECK(orvi_image_get_colorspace(nullptr) == orvi_colorspace_undefined);
  CHECK(orvi_image_get_chroma_format(nullptr) == orvi_chroma_undefined);
  // The size of a channel is -1 without an image, but the primary size below is 0. Code that tests
  // for failure can't treat the two pairs alike.
  CHECK(orvi_image_get_width(nullptr, orvi_channel_Y) == -1);
  CHECK(orvi_image_get_height(nullptr, orvi_channel_Y) == -1);
  CHECK(orvi_image_get_primary_width(nullptr) == 0);
  CHECK(orvi_image_get_primary_height(nullptr) == 0);
  CHECK(orvi_image_has_channel(nullptr, orvi_channel_Y) == 0);
  CHECK(orvi_image_get_bits_per_pixel(nullptr, orvi_channel_Y) == -1);
  CHECK(orvi_image_get_bits_per_pixel_range(nullptr, orvi_channel_Y) == -1);
  CHECK(orvi_image_get_plane(nullptr, orvi_channel_Y, &stride) == nullptr);
  CHECK(orvi_image_get_plane_readonly(nullptr, orvi_channel_Y, &stride) == nullptr);
  // The variants ending in 2 take the stride as size_t instead of int, hence the second variable.
  CHECK(orvi_image_get_plane2(nullptr, orvi_channel_Y, &stride2) == nullptr);
  CHECK(orvi_image_get_plane_readonly2(nullptr, orvi_channel_Y, &stride2) == nullptr);
  CHECK(orvi_image_get_color_profile_type(nullptr) == orvi_color_profile_type_not_present);
  CHECK(orvi_image_get_raw_color_profile_size(nullptr) == 0);
  CHECK(orvi_image_is_premultiplied_alpha(nullptr) == 0);
  CHECK(orvi_image_get_duration(nullptr) == 0);
  CHECK(orvi_image_get_decoding_warnings(nullptr, 0, nullptr, 0) == 0);

  CHECK(orvi_encoder_get_name(nullptr) == nullptr);
  CHECK(orvi_encoder_list_parameters(nullptr) == nullptr);
  CHECK(orvi_encoder_has_default(nullptr, "x") == 0);
  CHECK(orvi_encoder_parameter_get_name(nullptr) == nullptr);
  CHECK(orvi_encoder_descriptor_get_name(nullptr) == nullptr);
  CHECK(orvi_encoder_descriptor_get_id_name(nullptr) == nullptr);
  CHECK(orvi_encoder_descriptor_get_compression_format(nullptr) == orvi_compression_undefined);
  CHECK(orvi_encoder_descriptor_supports_lossy_compression(nullptr) == 0);
  CHECK(orvi_encoder_descriptor_supports_lossless_compression(nullptr) == 0);
  CHECK(orvi_decoder_descriptor_get_name(nullptr) == nullptr);
  CHECK(orvi_decoder_descriptor_get_id_name(nullptr) == nullptr);

  CHECK(orvi_item_get_properties_of_type(nullptr, 1, 0, nullptr, 0) == 0);
  CHECK(orvi_item_get_property_type(nullptr, 1, 1) == 0);
  CHECK(orvi_item_get_transformation_properties(nullptr, 1, nullptr, 0) == 0);
  CHECK(orvi_item_get_property_transform_mirror(nullptr, 1, 1) ==
        orvi_transform_mirror_direction_invalid);
  // Not 0, which would read as a valid answer: no rotation.
  CHECK(orvi_item_get_property_transform_rotation_ccw(nullptr, 1, 1) == -1);
  // Starting at 9 makes the check meaningful: the function must actually write the zeros. Had the
  // variables started at 0, a call that left them untouched would pass as well.
  int l = 9, t = 9, r = 9, b = 9;
  orvi_item_get_property_transform_crop_borders(nullptr, 1, 1, 10, 10, &l, &t, &r, &b);
  // The extra parentheses are required, because Catch2 can't take apart an expression that
  // contains &&. The price is that a failure shows only false, not which border was wrong.
  CHECK((l == 0 && t == 0 && r == 0 && b == 0));
  // Now the four outputs are null too. There is nothing left to compare, so returning without a
  // crash is the whole test.
  orvi_item_get_property_transform_crop_borders(nullptr, 1, 1, 10, 10, nullptr, nullptr, nullptr,
                                                nullptr);

  // The length of 100 is deliberately not 0, so the function can't get by on checking the length
  // alone.
  CHECK(orvi_read_main_brand(nullptr, 100) == 0);
  CHECK(orvi_fourcc_to_brand(nullptr) == 0);
  // Building a std::string from a null pointer is undefined, so this getter, unlike the name
  // getters above, must return a real empty string.
  CHECK(std::string(orvi_get_file_mime_type(nullptr, 100)).empty());

  // Releases of null objects do nothing.
  orvi_context_free(nullptr);
  // None of these calls gives a result to check; a mistake would show up only as a crash or a
  // sanitizer report.
  orvi_image_handle_release(nullptr);
  orvi_image_release(nullptr);
  orvi_encoder_release(nullptr);
  orvi_encoding_options_free(nullptr);
  orvi_decoding_options_free(nullptr);
  orvi_color_conversion_options_ext_free(nullptr);
  orvi_nclx_color_profile_free(nullptr);
  orvi_free_list_of_compatible_brands(nullptr);
  orvi_image_handle_release_auxiliary_type(nullptr, nullptr);
  // The last three are not releases. They take a null output or a null context and must simply
  // return.
  orvi_brand_to_fourcc(0, nullptr);
  orvi_context_debug_dump_boxes_to_file(nullptr, 1);
  orvi_context_set_maximum_image_size_limit(nullptr, 10);
}
