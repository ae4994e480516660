// A raw 'uuid' property attached to an encoded image gives back its extended
// type, its size and its body.

#include <liborvi/orvi.h>

#include <catch2/catch_test_macros.hpp>
#include <cstdint>
#include <vector>

#include "test_utils.h"

// Encodes an image, attaches the property to its item and reads it back through the same context.
TEST_CASE("make extended type") {
  orvi_image* image = createImage_RGB_planar();
  orvi_init(nullptr);
  orvi_context* context = orvi_context_alloc();
  orvi_encoder* encoder = get_encoder_or_skip_test(orvi_compression_HEVC);

  orvi_image_handle* handle = nullptr;
  orvi_error err = orvi_context_encode_image(context, image, encoder, nullptr, &handle);
  UNSCOPED_INFO("orvi_context_encode_image: " << err.message);
  REQUIRE(err.code == orvi_error_Ok);

  // Properties are attached to an item, so the id of the encoded image is needed, not its handle.
  orvi_item_id id = 0;
  err = orvi_context_get_primary_image_ID(context, &id);
  REQUIRE(err.code == orvi_error_Ok);

  const uint8_t uuid[16] = {0x13, 0x7a, 0x17, 0x42, 0x75, 0xac, 0x47, 0x47,
                            0x82, 0xbc, 0x65, 0x95, 0x76, 0xe8, 0x67, 0x5b};
  std::vector<uint8_t> body{0x00, 0x00, 0x00, 0x01, 0xfa, 0xde, 0x99, 0x04};
  orvi_property_id propertyId = 0;
  // The type code packs four ASCII bytes, the first one highest: 0x75, 0x75, 0x69, 0x64. The
  // 16-byte extended type is passed apart from the body.
  err = orvi_item_add_raw_property(context, id, 0x75756964 /* 'uuid' */, uuid, body.data(),
                                   body.size(), 0, &propertyId);
  REQUIRE(err.code == orvi_error_Ok);
  // The exact id is required too, and the three reads below address the property by it.
  REQUIRE(propertyId == 4);

  // Writing must succeed with the property in place. The reads that follow still query the context
  // in memory, not this file.
  err = orvi_context_write_to_file(context, "with_uuid.heif");
  REQUIRE(err.code == orvi_error_Ok);

  uint8_t uuid_property[16];
  err = orvi_item_get_property_uuid_type(context, id, propertyId, uuid_property);
  REQUIRE(err.code == orvi_error_Ok);
  for (int i = 0; i < 16; i++) {
    REQUIRE(uuid_property[i] == uuid[i]);
  }

  size_t size = 0;
  err = orvi_item_get_property_raw_size(context, id, propertyId, &size);
  REQUIRE(err.code == orvi_error_Ok);
  // The size is settled before the copy, as the data call takes no buffer length and the array
  // holds just 8 bytes.
  REQUIRE(size == 8);

  uint8_t data[8];
  err = orvi_item_get_property_raw_data(context, id, propertyId, data);
  REQUIRE(err.code == orvi_error_Ok);
  for (int i = 0; i < 8; i++) {
    REQUIRE(data[i] == body[i]);
  }

  orvi_image_handle_release(handle);
  orvi_encoder_release(encoder);
  orvi_image_release(image);
  orvi_context_free(context);
  orvi_deinit();
}
