// Metadata items and descriptive properties through the public interface:
// each is written on an uncompressed image, read back in a fresh context and
// compared field by field, edge values included.

#include <catch2/catch_test_macros.hpp>
#include <catch2/matchers/catch_matchers_floating_point.hpp>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "api/api_test_util.h"
#include "liborvi/orvi.h"

using namespace api_test;
using Catch::Matchers::WithinAbs;

namespace {

// Attaches metadata, properties and regions to a small image, serializes its context and checks
// what a second context makes of the bytes. One helper builds the writing side and another turns
// it into the reading side, and both return the context, primary handle and item ID together.
// Nothing but the byte buffer passes between the two, so a value that matches must have been in
// the file. Records that a getter allocates belong to the test, which releases them after
// comparing.
constexpr orvi_error_code kOk = orvi_error_Ok;

// Members are destroyed in reverse order, so the handle goes before the context it came from.
struct Written {
  ContextPtr ctx;
  HandlePtr handle;
  orvi_item_id id = 0;
};

// A context holding one 16x8 monochrome unci image.
Written new_image() {
  Written w;
  w.ctx = new_context();
  auto img = make_planar_image(16, 8, orvi_colorspace_monochrome, orvi_chroma_monochrome,
                               {orvi_channel_Y}, 8);
  orvi_encoder* enc = nullptr;
  REQUIRE(
      orvi_context_get_encoder_for_format(w.ctx.get(), orvi_compression_uncompressed, &enc).code ==
      kOk);
  // The owner frees the encoder even when a REQUIRE below ends the test early.
  EncoderPtr encoder(enc);
  orvi_image_handle* h = nullptr;
  REQUIRE(orvi_context_encode_image(w.ctx.get(), img.get(), enc, nullptr, &h).code == kOk);
  w.handle.reset(h);
  // Property calls take a context and an item ID where metadata calls take a handle, so both are
  // kept.
  w.id = orvi_image_handle_get_item_id(h);
  return w;
}

// The file written and read back in a fresh context, with its primary handle.
Written reread(const Written& w, const orvi_security_limits* limits = nullptr) {
  std::vector<uint8_t> bytes = write_to_memory(w.ctx.get());
  REQUIRE(!bytes.empty());
  Written r;
  r.ctx = new_context();
  // The limits are set before the read so that they already apply to it and to later requests for
  // data.
  if (limits) REQUIRE(orvi_context_set_security_limits(r.ctx.get(), limits).code == kOk);
  // `bytes` ends with this function while the context is returned, so the context must not go on
  // pointing into it. The variant without a copy would not do here.
  REQUIRE(orvi_context_read_from_memory(r.ctx.get(), bytes.data(), bytes.size(), nullptr).code ==
          kOk);
  orvi_image_handle* h = nullptr;
  REQUIRE(orvi_context_get_primary_image_handle(r.ctx.get(), &h).code == kOk);
  r.handle.reset(h);
  r.id = orvi_image_handle_get_item_id(h);
  return r;
}

// The size is asked for first because the data call takes no capacity and relies on the buffer
// being large enough.
std::vector<uint8_t> metadata_block(const orvi_image_handle* h, orvi_item_id id) {
  std::vector<uint8_t> data(orvi_image_handle_get_metadata_size(h, id));
  REQUIRE(orvi_image_handle_get_metadata(h, id, data.data()).code == kOk);
  return data;
}

// The growing number in each element makes the text vary, yet it stays repetitive enough to
// compress well. The final resize cuts it to exactly `size` bytes, often in the middle of an
// element, which is fine because the tests treat it as plain bytes.
std::vector<uint8_t> xmp_packet(size_t size) {
  std::string text = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>";
  while (text.size() < size)
    text += "<rdf:Description about='' n='" + std::to_string(text.size()) + "'/>";
  text.resize(size);
  return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace

TEST_CASE("Exif metadata is stored with a zero offset and read back as stored") {
  Written w = new_image();
  const std::vector<uint8_t> exif{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
  REQUIRE(orvi_context_add_exif_metadata(w.ctx.get(), w.handle.get(), exif.data(),
                                         static_cast<int>(exif.size()))
              .code == kOk);
  Written r = reread(w);
  REQUIRE(orvi_image_handle_get_number_of_metadata_blocks(r.handle.get(), "Exif") == 1);
  orvi_item_id id = 0;
  // The array has room for one ID, and the return value is the number of IDs written.
  REQUIRE(orvi_image_handle_get_list_of_metadata_block_IDs(r.handle.get(), "Exif", &id, 1) == 1);
  REQUIRE(std::string(orvi_image_handle_get_metadata_type(r.handle.get(), id)) == "Exif");
  // The ten bytes given come back as fourteen: the stored block starts with a four-byte offset,
  // zero here because the Exif data follows at once. Callers that want the data itself have to
  // step over it.
  const std::vector<uint8_t> expected{0, 0, 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
  REQUIRE(metadata_block(r.handle.get(), id) == expected);
}

TEST_CASE("XMP metadata reads back decompressed for every compression") {
  const orvi_metadata_compression methods[] = {
      orvi_metadata_compression_off, orvi_metadata_compression_deflate,
      orvi_metadata_compression_zlib, orvi_metadata_compression_brotli};
  const std::vector<uint8_t> xmp = xmp_packet(5000);
  for (auto method : methods) {
    INFO("compression " << method);
    Written w = new_image();
    REQUIRE(orvi_context_add_XMP_metadata2(w.ctx.get(), w.handle.get(), xmp.data(),
                                           static_cast<int>(xmp.size()), method)
                .code == kOk);
    std::vector<uint8_t> bytes = write_to_memory(w.ctx.get());
    // The whole file, image included, must be smaller than the 5000 bytes of text, which is
    // possible only if the text was really compressed. Without this check a method that stored the
    // text as it is would pass. These bytes serve only for the size; reread writes the file again.
    if (method != orvi_metadata_compression_off) REQUIRE(bytes.size() < xmp.size());
    Written r = reread(w);
    REQUIRE(orvi_image_handle_get_number_of_metadata_blocks(r.handle.get(), "mime") == 1);
    orvi_item_id id = 0;
    // A null filter matches metadata of any type, and the XMP block is the only one.
    REQUIRE(orvi_image_handle_get_list_of_metadata_block_IDs(r.handle.get(), nullptr, &id, 1) == 1);
    REQUIRE(std::string(orvi_image_handle_get_metadata_content_type(r.handle.get(), id)) ==
            "application/rdf+xml");
    // The reported size is that of the decompressed text, so a buffer of this size is enough
    // whatever the method.
    REQUIRE(orvi_image_handle_get_metadata_size(r.handle.get(), id) == xmp.size());
    REQUIRE(metadata_block(r.handle.get(), id) == xmp);
  }
}

TEST_CASE("Compressed metadata that inflates past the memory limit is refused") {
  Written w = new_image();
  // 1 MiB of zeros deflates to a few kilobytes at most, so the stored form stays far below the
  // limit set later and only the inflated form exceeds it.
  std::vector<uint8_t> zeros(1 << 20, 0);
  REQUIRE(orvi_context_add_XMP_metadata2(w.ctx.get(), w.handle.get(), zeros.data(),
                                         static_cast<int>(zeros.size()),
                                         orvi_metadata_compression_deflate)
              .code == kOk);
  orvi_security_limits limits = *orvi_get_global_security_limits();
  // 64 KiB is a sixteenth of the inflated size. The global record is copied first, so that other
  // tests keep their limits.
  limits.max_memory_block_size = 64 * 1024;
  Written r = reread(w, &limits);
  orvi_item_id id = 0;
  REQUIRE(orvi_image_handle_get_list_of_metadata_block_IDs(r.handle.get(), nullptr, &id, 1) == 1);
  // The size call has no way to return an error, so a block that cannot be decompressed reports 0.
  // The data call is the one that gives the reason.
  REQUIRE(orvi_image_handle_get_metadata_size(r.handle.get(), id) == 0);
  // The buffer could hold the full result, so the test itself would not overrun if the limit were
  // ignored.
  std::vector<uint8_t> out(zeros.size());
  orvi_error err = orvi_image_handle_get_metadata(r.handle.get(), id, out.data());
  REQUIRE(err.code != kOk);
}

TEST_CASE("User descriptions round trip; null texts come back empty") {
  Written w = new_image();
  // The null stands for the description, between the name and the tags.
  orvi_property_user_description d{1, "en-GB", "a name", nullptr, "one,two"};
  orvi_property_id pid = 0;
  REQUIRE(orvi_item_add_property_user_description(w.ctx.get(), w.id, &d, &pid).code == kOk);
  REQUIRE(pid > 0);
  Written r = reread(w);
  orvi_property_id ids[4];
  // There is room for four IDs but exactly one must come back, which would expose a property
  // written twice.
  REQUIRE(orvi_item_get_properties_of_type(r.ctx.get(), r.id, 0x75646573 /* udes */, ids, 4) == 1);
  orvi_property_user_description* got = nullptr;
  REQUIRE(orvi_item_get_property_user_description(r.ctx.get(), r.id, ids[0], &got).code == kOk);
  REQUIRE(std::string(got->lang) == "en-GB");
  REQUIRE(std::string(got->name) == "a name");
  // The empty text arrives as a valid pointer to an empty string, so readers need not test for
  // null.
  REQUIRE(got->description != nullptr);
  REQUIRE(std::string(got->description).empty());
  REQUIRE(std::string(got->tags) == "one,two");
  // Released now because the next call reuses the pointer variable.
  orvi_property_user_description_release(got);
  // Another property is not a user description.
  REQUIRE(orvi_item_get_property_user_description(r.ctx.get(), r.id, 1, &got).code != kOk);
}

TEST_CASE("TAI records round trip with their edge values and reach the decoded image") {
  Written w = new_image();
  orvi_tai_clock_info* clock = orvi_tai_clock_info_alloc();
  // The allocator fills in the version, so a caller sets only the fields that carry data.
  REQUIRE(clock->version == 1);
  // The values use the full width and sign of their fields: cut to 32 bits this one would read
  // back as 4294967294, and an unsigned drift rate would lose its minus.
  clock->time_uncertainty = UINT64_MAX - 1;
  clock->clock_resolution = UINT32_MAX;
  clock->clock_drift_rate = -123456;
  clock->clock_type = 3;
  REQUIRE(orvi_item_set_property_tai_clock_info(w.ctx.get(), w.id, clock, nullptr).code == kOk);
  // An item takes one clock record; the second call is refused even though the content is
  // identical.
  REQUIRE(orvi_item_set_property_tai_clock_info(w.ctx.get(), w.id, clock, nullptr).code != kOk);
  // Changed for the call on an item that does not exist. The 3 read back below shows that neither
  // this edit nor the refused call touched the stored property.
  clock->clock_type = 4;
  REQUIRE(orvi_item_set_property_tai_clock_info(w.ctx.get(), w.id + 100, clock, nullptr).code !=
          kOk);
  orvi_tai_clock_info_release(clock);

  orvi_tai_timestamp_packet* stamp = orvi_tai_timestamp_packet_alloc();
  stamp->tai_timestamp = UINT64_MAX;
  // The first flag differs from the other two, so mixing it up with either of them would be
  // noticed.
  stamp->synchronization_state = 0;
  stamp->timestamp_generation_failure = 1;
  stamp->timestamp_is_modified = 1;
  REQUIRE(orvi_item_set_property_tai_timestamp(w.ctx.get(), w.id, stamp, nullptr).code == kOk);
  REQUIRE(orvi_item_set_property_tai_timestamp(w.ctx.get(), w.id, stamp, nullptr).code != kOk);
  orvi_tai_timestamp_packet_release(stamp);

  Written r = reread(w);
  orvi_tai_clock_info* c = nullptr;
  REQUIRE(orvi_item_get_property_tai_clock_info(r.ctx.get(), r.id, &c).code == kOk);
  REQUIRE(c != nullptr);
  CHECK(c->time_uncertainty == UINT64_MAX - 1);
  CHECK(c->clock_resolution == UINT32_MAX);
  CHECK(c->clock_drift_rate == -123456);
  CHECK(c->clock_type == 3);
  orvi_tai_clock_info_release(c);

  orvi_tai_timestamp_packet* t = nullptr;
  REQUIRE(orvi_item_get_property_tai_timestamp(r.ctx.get(), r.id, &t).code == kOk);
  REQUIRE(t != nullptr);
  CHECK(t->tai_timestamp == UINT64_MAX);
  CHECK(t->synchronization_state == 0);
  CHECK(t->timestamp_generation_failure == 1);
  CHECK(t->timestamp_is_modified == 1);
  orvi_tai_timestamp_packet_release(t);

  orvi_image* img = nullptr;
  REQUIRE(orvi_decode_image(r.handle.get(), &img, orvi_colorspace_undefined, orvi_chroma_undefined,
                            nullptr)
              .code == kOk);
  ImagePtr image(img);
  // Cleared because the released pointer would still be non-null and pass the check below if the
  // getter wrote nothing.
  t = nullptr;
  // The timestamp of the item travels with the decoded image, so it can be read without the
  // context or handle.
  REQUIRE(orvi_image_get_tai_timestamp(img, &t).code == kOk);
  REQUIRE(t != nullptr);
  CHECK(t->tai_timestamp == UINT64_MAX);
  CHECK(t->timestamp_generation_failure == 1);
  orvi_tai_timestamp_packet_release(t);
}

TEST_CASE("Without TAI properties the getters succeed and give no record") {
  // The temporary writing side is gone after this line, which is fine because the reader has its
  // own context.
  Written r = reread(new_image());
  // A made-up non-null pointer that is never dereferenced. It shows that the getter itself writes
  // null; starting from null would prove nothing.
  orvi_tai_clock_info* c = reinterpret_cast<orvi_tai_clock_info*>(1);
  REQUIRE(orvi_item_get_property_tai_clock_info(r.ctx.get(), r.id, &c).code == kOk);
  REQUIRE(c == nullptr);
  orvi_image* img = nullptr;
  REQUIRE(orvi_decode_image(r.handle.get(), &img, orvi_colorspace_undefined, orvi_chroma_undefined,
                            nullptr)
              .code == kOk);
  ImagePtr image(img);
  orvi_tai_timestamp_packet* t = reinterpret_cast<orvi_tai_timestamp_packet*>(1);
  REQUIRE(orvi_image_get_tai_timestamp(img, &t).code == kOk);
  REQUIRE(t == nullptr);
}

TEST_CASE("pasp, clli and mdcv round trip with their edge values") {
  Written none = reread(new_image());
  // The output pointers may be null when the property is absent, and the return value of 0 tells
  // that it is.
  REQUIRE(orvi_image_handle_get_pixel_aspect_ratio(none.handle.get(), nullptr, nullptr) == 0);
  REQUIRE(orvi_image_handle_get_content_light_level(none.handle.get(), nullptr) == 0);
  REQUIRE(orvi_image_handle_get_mastering_display_colour_volume(none.handle.get(), nullptr) == 0);

  Written w = new_image();
  REQUIRE(
      orvi_item_add_property_pixel_aspect_ratio(w.ctx.get(), w.id, UINT32_MAX, 3, nullptr).code ==
      kOk);
  // 65535 is the largest value of 16 bits, and the 1 beside it shows whether the two fields were
  // swapped.
  orvi_content_light_level clli{65535, 1};
  REQUIRE(orvi_item_add_property_content_light_level(w.ctx.get(), w.id, &clli, nullptr).code ==
          kOk);
  orvi_mastering_display_colour_volume mdcv{
      {35400, 8500, 6550}, {14600, 39850, 2300}, 15635, 16450, UINT32_MAX, 1};
  REQUIRE(orvi_item_add_property_mastering_display_colour_volume(w.ctx.get(), w.id, &mdcv, nullptr)
              .code == kOk);

  Written r = reread(w);
  uint32_t h = 0, v = 0;
  REQUIRE(orvi_image_handle_get_pixel_aspect_ratio(r.handle.get(), &h, &v) == 1);
  CHECK(h == UINT32_MAX);
  CHECK(v == 3);
  orvi_content_light_level c{};
  REQUIRE(orvi_image_handle_get_content_light_level(r.handle.get(), &c) == 1);
  CHECK(c.max_content_light_level == 65535);
  CHECK(c.max_pic_average_light_level == 1);
  orvi_mastering_display_colour_volume m{};
  REQUIRE(orvi_image_handle_get_mastering_display_colour_volume(r.handle.get(), &m) == 1);
  // One comparison covers all the fields, so it must come before white_point_y is changed below.
  CHECK(std::memcmp(&m, &mdcv, sizeof m) == 0);
  orvi_decoded_mastering_display_colour_volume d{};
  REQUIRE(orvi_mastering_display_colour_volume_decode(&m, &d).code == kOk);
  // Chromaticities are stored in steps of 0.00002: 35400 gives 0.708, 2300 gives 0.046 and 15635
  // gives 0.3127.
  CHECK_THAT(d.display_primaries_x[0], WithinAbs(0.708, 1e-6));
  CHECK_THAT(d.display_primaries_y[2], WithinAbs(0.046, 1e-6));
  CHECK_THAT(d.white_point_x, WithinAbs(0.3127, 1e-6));
  // Luminance is stored in steps of 0.0001, so the largest 32-bit value, 4294967295, gives
  // 429496.7295.
  CHECK_THAT(d.max_display_mastering_luminance, WithinAbs(429496.7295, 1e-6));
  // The tolerance is tighter here because 1e-6 would already be one percent of the expected value.
  CHECK_THAT(d.min_display_mastering_luminance, WithinAbs(0.0001, 1e-9));
  // 50000 steps make exactly 1.0, so 50001 is the first value beyond the valid range. Decoding
  // refuses it, although the record can hold it.
  m.white_point_y = 50001;
  REQUIRE(orvi_mastering_display_colour_volume_decode(&m, &d).code != kOk);
}

TEST_CASE("Camera matrices round trip in both rotation forms") {
  Written w = new_image();
  // The order is focal lengths, principal point, skew. All five are exact binary fractions, so
  // decimal rounding adds no error of its own. The 16 and 8 passed with them are the size of the
  // image.
  orvi_camera_intrinsic_matrix k{20.5, 10.25, 8.0, 4.0, -0.125};
  REQUIRE(
      orvi_item_add_property_camera_intrinsic_matrix(w.ctx.get(), w.id, &k, 16, 8, nullptr).code ==
      kOk);
  // 90 degrees about z as a quaternion: (0, 0, sin 45).
  REQUIRE(orvi_item_add_property_camera_extrinsic_quaternion(w.ctx.get(), w.id, 0, 0,
                                                             0.70710678118654752, nullptr)
              .code == kOk);
  Written r = reread(w);
  REQUIRE(orvi_image_handle_has_camera_intrinsic_matrix(r.handle.get()) == 1);
  orvi_camera_intrinsic_matrix got{};
  REQUIRE(orvi_image_handle_get_camera_intrinsic_matrix(r.handle.get(), &got).code == kOk);
  CHECK_THAT(got.focal_length_x, WithinAbs(20.5, 1e-6));
  CHECK_THAT(got.focal_length_y, WithinAbs(10.25, 1e-6));
  CHECK_THAT(got.principal_point_x, WithinAbs(8.0, 1e-6));
  CHECK_THAT(got.principal_point_y, WithinAbs(4.0, 1e-6));
  CHECK_THAT(got.skew, WithinAbs(-0.125, 1e-6));

  // Row by row, this turns the x axis into the y axis: the first column is (0, 1, 0). Only x, y
  // and z of the quaternion were passed; at unit length the fourth part is cos 45, also 0.7071.
  const double rot_z90[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
  REQUIRE(orvi_image_handle_has_camera_extrinsic_matrix(r.handle.get()) == 1);
  orvi_camera_extrinsic_matrix* ex = nullptr;
  REQUIRE(orvi_image_handle_get_camera_extrinsic_matrix(r.handle.get(), &ex).code == kOk);
  double m[9];
  REQUIRE(orvi_camera_extrinsic_matrix_get_rotation_matrix(ex, m).code == kOk);
  // A tolerance is needed because the angle goes through a stored form and trigonometry before it
  // becomes a matrix.
  for (int i = 0; i < 9; i++) CHECK_THAT(m[i], WithinAbs(rot_z90[i], 1e-6));
  // Released before the second half uses the same variable for another record.
  orvi_camera_extrinsic_matrix_release(ex);

  // The same rotation as Euler angles (yaw 90).
  Written w2 = new_image();
  REQUIRE(
      orvi_item_add_property_camera_extrinsic_euler(w2.ctx.get(), w2.id, 90, 0, 0, nullptr).code ==
      kOk);
  Written r2 = reread(w2);
  REQUIRE(orvi_image_handle_get_camera_extrinsic_matrix(r2.handle.get(), &ex).code == kOk);
  REQUIRE(orvi_camera_extrinsic_matrix_get_rotation_matrix(ex, m).code == kOk);
  // The same expected matrix serves both forms, so this also fixes which angle is yaw and which
  // way it turns.
  for (int i = 0; i < 9; i++) CHECK_THAT(m[i], WithinAbs(rot_z90[i], 1e-6));
  orvi_camera_extrinsic_matrix_release(ex);
  // The second image got only the extrinsic property, so one kind of camera data must not imply
  // the other.
  REQUIRE(orvi_image_handle_has_camera_intrinsic_matrix(r2.handle.get()) == 0);
  REQUIRE(orvi_image_handle_get_camera_intrinsic_matrix(r2.handle.get(), &got).code != kOk);
}

TEST_CASE("A raw uuid property keeps its extended type and body across a file") {
  Written w = new_image();
  const uint8_t type[16] = {0x13, 0x7a, 0x17, 0x42, 0x75, 0xac, 0x47, 0x47,
                            0x82, 0xbc, 0x65, 0x95, 0x76, 0xe8, 0x67, 0x5b};
  const uint8_t body[8] = {0, 0, 0, 1, 0xfa, 0xde, 0x99, 4};
  orvi_property_id pid = 0;
  // The type code 0x75756964 spells "uuid" in ASCII. Such a property is told apart by the 16-byte
  // type that is passed separately from the body.
  REQUIRE(orvi_item_add_raw_property(w.ctx.get(), w.id, 0x75756964, type, body, 8, 0, &pid).code ==
          kOk);
  Written r = reread(w);
  // `pid` was assigned in the writing context and still finds the property in the reading one, so
  // the numbering survives the file.
  REQUIRE(orvi_item_get_property_type(r.ctx.get(), r.id, pid) == 0x75756964u);
  uint8_t got_type[16];
  REQUIRE(orvi_item_get_property_uuid_type(r.ctx.get(), r.id, pid, got_type).code == kOk);
  REQUIRE(std::memcmp(got_type, type, 16) == 0);
  size_t size = 0;
  REQUIRE(orvi_item_get_property_raw_size(r.ctx.get(), r.id, pid, &size).code == kOk);
  // The raw size counts the body alone; the 16 bytes of the type are not part of it.
  REQUIRE(size == 8);
  uint8_t got[8];
  REQUIRE(orvi_item_get_property_raw_data(r.ctx.get(), r.id, pid, got).code == kOk);
  REQUIRE(std::memcmp(got, body, 8) == 0);
}

TEST_CASE("Region items of every geometry round trip with signed positions") {
  Written w = new_image();
  orvi_region_item* item = nullptr;
  // Regions are placed on a reference area of their own, 1000 x 700, which need not match the 16 x
  // 8 pixels of the image.
  REQUIRE(orvi_image_handle_add_region_item(w.handle.get(), 1000, 700, &item).code == kOk);
  // Points are flat x, y pairs, so six numbers make three points, and the calls take the number of
  // points, not of values.
  const int32_t polygon[] = {-5, 0, 10, 20, 30, -40};
  const int32_t polyline[] = {1, 2, 3, 4};
  const uint8_t mask[] = {0xF0, 0x0F};  // 4 x 4 pixels
  REQUIRE(orvi_region_item_add_region_point(item, -100, 200, nullptr).code == kOk);
  REQUIRE(orvi_region_item_add_region_rectangle(item, 5, -6, 70, 80, nullptr).code == kOk);
  // Positions at both ends of the 32-bit range show that coordinates are not narrowed to 16 bits
  // in the file.
  REQUIRE(orvi_region_item_add_region_ellipse(item, INT32_MIN, INT32_MAX, 7, 8, nullptr).code ==
          kOk);
  REQUIRE(orvi_region_item_add_region_polygon(item, polygon, 3, nullptr).code == kOk);
  // The image itself serves as the mask item, since any ID given here has to exist.
  REQUIRE(orvi_region_item_add_region_referenced_mask(item, 1, 2, 3, 4, w.id, nullptr).code == kOk);
  // One bit per pixel: 4 x 4 pixels need 16 bits, hence a length of 2 bytes.
  REQUIRE(orvi_region_item_add_region_inline_mask_data(item, 9, 10, 4, 4, mask, 2, nullptr).code ==
          kOk);
  REQUIRE(orvi_region_item_add_region_polyline(item, polyline, 2, nullptr).code == kOk);
  // A mask of the wrong size and a mask item that does not exist are refused.
  REQUIRE(orvi_region_item_add_region_inline_mask_data(item, 0, 0, 4, 4, mask, 1, nullptr).code !=
          kOk);
  REQUIRE(orvi_region_item_add_region_referenced_mask(item, 0, 0, 1, 1, 999, nullptr).code != kOk);
  // The ID is taken before the handle is released. The region item itself stays in the context, as
  // the description added to it next shows.
  orvi_item_id region_id = orvi_region_item_get_id(item);
  orvi_region_item_release(item);
  orvi_property_user_description d{1, "en", "face", "a face", ""};
  REQUIRE(orvi_item_add_property_user_description(w.ctx.get(), region_id, &d, nullptr).code == kOk);

  Written r = reread(w);
  REQUIRE(orvi_image_handle_get_number_of_region_items(r.handle.get()) == 1);
  orvi_item_id id = 0;
  REQUIRE(orvi_image_handle_get_list_of_region_item_ids(r.handle.get(), &id, 1) == 1);
  REQUIRE(orvi_context_get_region_item(r.ctx.get(), id, &item).code == kOk);
  uint32_t rw = 0, rh = 0;
  orvi_region_item_get_reference_size(item, &rw, &rh);
  CHECK(rw == 1000);
  CHECK(rh == 700);
  // Seven were accepted; the two refused masks must not have left an entry. Order is kept too, so
  // the indexes below follow the order of the add calls.
  REQUIRE(orvi_region_item_get_number_of_regions(item) == 7);
  orvi_region* regions[7];
  REQUIRE(orvi_region_item_get_list_of_regions(item, regions, 7) == 7);

  int32_t x, y;
  uint32_t a, b;
  REQUIRE(orvi_region_get_type(regions[0]) == orvi_region_type_point);
  REQUIRE(orvi_region_get_point(regions[0], &x, &y).code == kOk);
  CHECK((x == -100 && y == 200));
  // Each getter checks the geometry of its region, so asking a rectangle for a point is an error.
  REQUIRE(orvi_region_get_point(regions[1], &x, &y).code != kOk);
  REQUIRE(orvi_region_get_rectangle(regions[1], &x, &y, &a, &b).code == kOk);
  CHECK((x == 5 && y == -6 && a == 70 && b == 80));
  REQUIRE(orvi_region_get_ellipse(regions[2], &x, &y, &a, &b).code == kOk);
  CHECK((x == INT32_MIN && y == INT32_MAX && a == 7 && b == 8));
  REQUIRE(orvi_region_get_polygon_num_points(regions[3]) == 3);
  // Six values hold the three polygon points, and the two polyline points reuse the first four.
  int32_t pts[6];
  REQUIRE(orvi_region_get_polygon_points(regions[3], pts).code == kOk);
  CHECK(std::memcmp(pts, polygon, sizeof polygon) == 0);
  orvi_item_id mask_id = 0;
  REQUIRE(orvi_region_get_referenced_mask_ID(regions[4], &x, &y, &a, &b, &mask_id).code == kOk);
  // The reference was made with the writer's item ID and must name the same image in the file that
  // was read, so it is compared with the reader's ID.
  CHECK((x == 1 && y == 2 && a == 3 && b == 4 && mask_id == r.id));
  REQUIRE(orvi_region_get_inline_mask_data_len(regions[5]) == 2);
  uint8_t got_mask[2];
  REQUIRE(orvi_region_get_inline_mask_data(regions[5], &x, &y, &a, &b, got_mask).code == kOk);
  CHECK((x == 9 && y == 10 && a == 4 && b == 4));
  CHECK(std::memcmp(got_mask, mask, 2) == 0);
  REQUIRE(orvi_region_get_polyline_num_points(regions[6]) == 2);
  // `pts` still holds the polygon, so a getter that wrote nothing would fail the comparison.
  REQUIRE(orvi_region_get_polyline_points(regions[6], pts).code == kOk);
  CHECK(std::memcmp(pts, polyline, sizeof polyline) == 0);
  // The regions were handed out one by one and are released together, separately from the item
  // they came from.
  orvi_region_release_many(regions, 7);
  orvi_region_item_release(item);

  orvi_property_id udes = 0;
  // `id` is the region item and not the image, so this shows that a description stays with the
  // item it was added to.
  REQUIRE(orvi_item_get_properties_of_type(r.ctx.get(), id, 0x75646573, &udes, 1) == 1);
  orvi_property_user_description* got = nullptr;
  REQUIRE(orvi_item_get_property_user_description(r.ctx.get(), id, udes, &got).code == kOk);
  CHECK(std::string(got->name) == "face");
  orvi_property_user_description_release(got);
  // The image item is not a region item.
  REQUIRE(orvi_context_get_region_item(r.ctx.get(), r.id, &item).code != kOk);
}
