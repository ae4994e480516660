// TAI clock information and timestamps: accepted once per item, written and
// read back, and carried onto the decoded image.

#include <liborvi/orvi.h>

#include <catch2/catch_test_macros.hpp>
#include <string>

#include "test_utils.h"

TEST_CASE("image-tai") {
  orvi_error err = orvi_init(nullptr);
  REQUIRE(err.code == orvi_error_Ok);

  std::string path = get_tests_output_file_path("tai-1.heic");

  orvi_image* input_image = createImage_RGB_planar();
  // Without an HEVC encoder the test case ends here as skipped, and nothing below runs.
  orvi_encoder* encoder = get_encoder_or_skip_test(orvi_compression_HEVC);

  // --- writing

  orvi_context* context = orvi_context_alloc();
  orvi_image_handle* handle = nullptr;
  // The handle is requested because the properties are attached by item id, which exists only once
  // the image is encoded. They have to be set before the file is written.
  err = orvi_context_encode_image(context, input_image, encoder, nullptr, &handle);
  REQUIRE(err.code == orvi_error_Ok);

  orvi_item_id item = orvi_image_handle_get_item_id(handle);

  orvi_tai_clock_info* clock = orvi_tai_clock_info_alloc();
  // Four different values, so that two fields exchanged in writing or reading would show up below.
  clock->clock_type = 2;
  clock->time_uncertainty = 999;
  clock->clock_resolution = 1000;
  clock->clock_drift_rate = 123;
  err = orvi_item_set_property_tai_clock_info(context, item, clock, nullptr);
  REQUIRE(err.code == orvi_error_Ok);
  // An item takes this property once; a second attempt has to return an error, and the writing
  // below has to succeed in spite of it.
  err = orvi_item_set_property_tai_clock_info(context, item, clock, nullptr);
  REQUIRE(err.code != orvi_error_Ok);
  // Released before the file is written, so what is read back must not depend on this struct
  // staying alive.
  orvi_tai_clock_info_release(clock);

  orvi_tai_timestamp_packet* stamp = orvi_tai_timestamp_packet_alloc();
  stamp->tai_timestamp = 1234567890;
  stamp->synchronization_state = 1;
  stamp->timestamp_generation_failure = 0;
  stamp->timestamp_is_modified = 0;
  err = orvi_item_set_property_tai_timestamp(context, item, stamp, nullptr);
  REQUIRE(err.code == orvi_error_Ok);
  // The same rule holds for timestamps, separately from the clock information already set on the
  // item.
  err = orvi_item_set_property_tai_timestamp(context, item, stamp, nullptr);
  REQUIRE(err.code != orvi_error_Ok);
  orvi_tai_timestamp_packet_release(stamp);

  err = orvi_context_write_to_file(context, path.c_str());
  REQUIRE(err.code == orvi_error_Ok);

  // Everything from the writing half is released before the reading half starts, which leaves the
  // file as the only link between them.
  orvi_image_handle_release(handle);
  orvi_context_free(context);
  orvi_image_release(input_image);
  orvi_encoder_release(encoder);

  // --- reading back

  orvi_context* context2 = orvi_context_alloc();
  // A new context, so the values checked below can come only from the file.
  err = orvi_context_read_from_file(context2, path.c_str(), nullptr);
  REQUIRE(err.code == orvi_error_Ok);

  orvi_image_handle* handle2 = nullptr;
  err = orvi_context_get_primary_image_handle(context2, &handle2);
  REQUIRE(err.code == orvi_error_Ok);

  // The id is asked of the new handle, not carried over from the writing context.
  orvi_item_id item2 = orvi_image_handle_get_item_id(handle2);

  // Starts as null, so the check after the call shows that the getter really supplied an object.
  // The caller owns that object and gives it back with the release function of its type.
  orvi_tai_clock_info* clock_info = nullptr;
  err = orvi_item_get_property_tai_clock_info(context2, item2, &clock_info);
  REQUIRE(err.code == orvi_error_Ok);
  REQUIRE(clock_info != nullptr);

  orvi_tai_timestamp_packet* timestamp = nullptr;
  err = orvi_item_get_property_tai_timestamp(context2, item2, &timestamp);
  REQUIRE(err.code == orvi_error_Ok);
  REQUIRE(timestamp != nullptr);

  REQUIRE(clock_info->clock_resolution == 1000);
  REQUIRE(clock_info->clock_drift_rate == 123);
  REQUIRE(clock_info->clock_type == 2);
  REQUIRE(clock_info->time_uncertainty == 999);
  orvi_tai_clock_info_release(clock_info);

  REQUIRE(timestamp->tai_timestamp == 1234567890);
  REQUIRE(timestamp->synchronization_state == 1);
  REQUIRE(timestamp->timestamp_generation_failure == 0);
  REQUIRE(timestamp->timestamp_is_modified == 0);
  orvi_tai_timestamp_packet_release(timestamp);

  orvi_image* image = nullptr;
  // No colour space or chroma is requested, since this test looks at the metadata of the decoded
  // image and not at its samples.
  err =
      orvi_decode_image(handle2, &image, orvi_colorspace_undefined, orvi_chroma_undefined, nullptr);
  REQUIRE(err.code == orvi_error_Ok);

  {
    // Hides the outer variable of the same name, whose packet has already been released. This one
    // comes from the decoded image, not from the file's item, and so shows that decoding passes
    // the timestamp on.
    orvi_tai_timestamp_packet* timestamp = nullptr;
    err = orvi_image_get_tai_timestamp(image, &timestamp);
    REQUIRE(err.code == orvi_error_Ok);
    REQUIRE(timestamp != nullptr);
    REQUIRE(timestamp->tai_timestamp == 1234567890);
    REQUIRE(timestamp->synchronization_state == 1);
    REQUIRE(timestamp->timestamp_generation_failure == 0);
    REQUIRE(timestamp->timestamp_is_modified == 0);
    orvi_tai_timestamp_packet_release(timestamp);
  }

  orvi_image_release(image);
  orvi_image_handle_release(handle2);
  orvi_context_free(context2);
}
