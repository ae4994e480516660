// Descriptive item properties: user descriptions, TAI clock information and
// timestamps, pixel aspect ratio, HDR light levels, camera matrices.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/api/api_util.h"
#include "core/api/item_property_util.h"
#include "core/api_structs.h"
#include "core/boxes/descriptive_property_boxes.h"
#include "liborvi/orvi.h"

using namespace orvi;
using namespace orvi::orvi_api;

// Adds descriptive properties to items and reads them back, converting between boxes and the plain
// structs of the C API. The adding functions check their arguments, fill a new box and pass it to
// add_box(), which attaches it to the item. Getters find the box either through the file, by item
// ID, or through the image object of a handle, and give out copies. Structs returned through a
// pointer belong to the caller and go back to the matching release function. The struct declared
// here is such a copy: nine rotation values and a position, independent of the box they came from.
struct orvi_camera_extrinsic_matrix {
  std::array<double, 9> rotation{};
  int32_t pos_x = 0, pos_y = 0, pos_z = 0;
};

namespace {

bool valid_context(const orvi_context* ctx) { return ctx != nullptr && ctx->context; }
bool valid_handle(const orvi_image_handle* h) { return h != nullptr && h->image; }

// Attaches the box as non-essential, so a reader that does not know the property may ignore it. A
// missing item is reported by attach_item_property(), so callers need no check of their own, and
// out_id may be null.
orvi_error add_box(const orvi_context* context, orvi_item_id item, const std::shared_ptr<Box>& box,
                   orvi_property_id* out_id) {
  OrviContext* ctx = context->context.get();
  return run(ctx, [&]() -> Error { return attach_item_property(ctx, item, box, false, out_id); });
}

orvi_error item_missing() {
  return usage_error(orvi_suberror_Nonexisting_item_referenced, "The item does not exist");
}

bool item_exists(const orvi_context* ctx, orvi_item_id id) {
  // A context without a file counts as not having the item.
  auto file = ctx->context->get_file();
  return file && file->item_exists(id);
}

// A copy of a C string the caller may have left null.
std::string text(const char* s) { return s ? std::string(s) : std::string(); }

// The extra byte copies the terminator. Memory comes from array new, so it must be released with
// delete[]. A failed allocation throws, which is why the caller runs this inside a try block.
char* new_text(const std::string& s) {
  char* out = new char[s.size() + 1];
  std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// User description

orvi_error orvi_item_add_property_user_description(const orvi_context* context, orvi_item_id itemId,
                                                   const orvi_property_user_description* d,
                                                   orvi_property_id* out_propertyId) {
  if (!valid_context(context) || d == nullptr) return null_argument();
  auto box = std::make_shared<Box_udes>();
  // Null strings are stored as empty ones, so the box itself has no notion of a missing text.
  box->lang = text(d->lang);
  box->name = text(d->name);
  box->description = text(d->description);
  box->tags = text(d->tags);
  return add_box(context, itemId, box, out_propertyId);
}

orvi_error orvi_item_get_property_user_description(const orvi_context* context, orvi_item_id itemId,
                                                   orvi_property_id propertyId,
                                                   orvi_property_user_description** out) {
  if (!valid_context(context) || out == nullptr) return null_argument();
  auto properties = item_properties(context, itemId);
  // IDs start at 1: with three properties, 1 to 3 are valid and ID 3 is element 2. An item that
  // does not exist has an empty list, so every ID fails here.
  if (propertyId < 1 || propertyId > properties.size()) {
    return usage_error(orvi_suberror_Invalid_property, "The item has no property with this ID");
  }
  auto udes = std::dynamic_pointer_cast<Box_udes>(properties[propertyId - 1]);
  if (!udes) return usage_error(orvi_suberror_Invalid_property, "The property is not a 'udes' box");
  try {
    auto* d = new orvi_property_user_description{};
    d->version = 1;
    d->lang = new_text(udes->lang);
    d->name = new_text(udes->name);
    d->description = new_text(udes->description);
    d->tags = new_text(udes->tags);
    *out = d;
  } catch (const std::bad_alloc&) {
    return allocation_failed();
  }
  return orvi_error_success;
}

void orvi_property_user_description_release(orvi_property_user_description* d) {
  // The members are read before the struct is deleted, so null has to be turned away first.
  if (d == nullptr) return;
  delete[] d->lang;
  delete[] d->name;
  delete[] d->description;
  delete[] d->tags;
  delete d;
}

// ---------------------------------------------------------------------------
// TAI

orvi_tai_clock_info* orvi_tai_clock_info_alloc() {
  auto* c = new (std::nothrow) orvi_tai_clock_info{};
  if (c == nullptr) return nullptr;
  c->version = 1;
  // The struct starts zeroed, and a zero would read as a real value in these two fields, so they
  // get their "unknown" markers. The resolution and the clock type stay 0.
  c->time_uncertainty = orvi_tai_clock_info_unknown_time_uncertainty;
  c->clock_drift_rate = orvi_tai_clock_info_unknown_drift_rate;
  return c;
}

void orvi_tai_clock_info_release(orvi_tai_clock_info* c) { delete c; }

orvi_tai_timestamp_packet* orvi_tai_timestamp_packet_alloc() {
  auto* p = new (std::nothrow) orvi_tai_timestamp_packet{};
  if (p == nullptr) return nullptr;
  p->version = 1;
  return p;
}

void orvi_tai_timestamp_packet_release(orvi_tai_timestamp_packet* p) { delete p; }

// Copies the four data fields but not the version, which describes the struct dst was allocated
// as. The caller must set dst->version beforehand: with version 0 nothing is copied, and no error
// is reported.
void orvi_tai_timestamp_packet_copy(orvi_tai_timestamp_packet* dst,
                                    const orvi_tai_timestamp_packet* src) {
  if (dst == nullptr || src == nullptr) return;
  if (dst->version >= 1 && src->version >= 1) {
    dst->tai_timestamp = src->tai_timestamp;
    dst->synchronization_state = src->synchronization_state;
    dst->timestamp_generation_failure = src->timestamp_generation_failure;
    dst->timestamp_is_modified = src->timestamp_is_modified;
  }
}

orvi_error orvi_item_set_property_tai_clock_info(orvi_context* ctx, orvi_item_id itemId,
                                                 const orvi_tai_clock_info* clock,
                                                 orvi_property_id* out_propertyId) {
  if (!valid_context(ctx) || clock == nullptr) return null_argument();
  if (clock->version < 1) {
    return usage_error(orvi_suberror_Unsupported_data_version, "Unknown TAI clock record version");
  }
  if (clock->clock_type > 3) {
    return usage_error(orvi_suberror_Invalid_parameter_value,
                       "The TAI clock type has two bits (0 to 3)");
  }
  if (!item_exists(ctx, itemId)) return item_missing();
  // An item gets at most one 'taic' box through this function. A second call fails and leaves the
  // first box as it is; it does not replace it.
  if (item_property<Box_taic>(ctx, itemId)) {
    return usage_error(orvi_suberror_Invalid_property,
                       "The item has TAI clock information already");
  }
  auto box = std::make_shared<Box_taic>();
  box->time_uncertainty = clock->time_uncertainty;
  box->clock_resolution = clock->clock_resolution;
  box->clock_drift_rate = clock->clock_drift_rate;
  box->clock_type = clock->clock_type;
  return add_box(ctx, itemId, box, out_propertyId);
}

orvi_error orvi_item_set_property_tai_timestamp(orvi_context* ctx, orvi_item_id itemId,
                                                const orvi_tai_timestamp_packet* stamp,
                                                orvi_property_id* out_propertyId) {
  if (!valid_context(ctx) || stamp == nullptr) return null_argument();
  if (stamp->version < 1) {
    return usage_error(orvi_suberror_Unsupported_data_version,
                       "Unknown TAI timestamp record version");
  }
  if (!item_exists(ctx, itemId)) return item_missing();
  // Same rule as for the clock information: an existing timestamp is kept and the call fails.
  if (item_property<Box_itai>(ctx, itemId)) {
    return usage_error(orvi_suberror_Invalid_property, "The item has a TAI timestamp already");
  }
  auto box = std::make_shared<Box_itai>();
  box->tai_timestamp = stamp->tai_timestamp;
  // The flags become bool, so any nonzero value counts as set: a 2 from the caller is stored as
  // true.
  box->synchronization_state = stamp->synchronization_state != 0;
  box->timestamp_generation_failure = stamp->timestamp_generation_failure != 0;
  box->timestamp_is_modified = stamp->timestamp_is_modified != 0;
  return add_box(ctx, itemId, box, out_propertyId);
}

orvi_error orvi_item_get_property_tai_clock_info(const orvi_context* ctx, orvi_item_id itemId,
                                                 orvi_tai_clock_info** out) {
  if (!valid_context(ctx) || out == nullptr) return null_argument();
  *out = nullptr;
  // item_property() gives null both for a missing item and for an item without the box. This check
  // tells the two apart: the first is an error, the second is not.
  if (!item_exists(ctx, itemId)) return item_missing();
  auto taic = item_property<Box_taic>(ctx, itemId);
  // An item without clock information gives success with *out left null, so callers must test the
  // pointer as well as the error code.
  if (!taic) return orvi_error_success;
  // The allocator also sets the version, so only the data fields remain to be copied.
  orvi_tai_clock_info* c = orvi_tai_clock_info_alloc();
  if (c == nullptr) return allocation_failed();
  c->time_uncertainty = taic->time_uncertainty;
  c->clock_resolution = taic->clock_resolution;
  c->clock_drift_rate = taic->clock_drift_rate;
  c->clock_type = taic->clock_type;
  *out = c;
  return orvi_error_success;
}

orvi_error orvi_item_get_property_tai_timestamp(const orvi_context* ctx, orvi_item_id itemId,
                                                orvi_tai_timestamp_packet** out) {
  if (!valid_context(ctx) || out == nullptr) return null_argument();
  *out = nullptr;
  if (!item_exists(ctx, itemId)) return item_missing();
  auto itai = item_property<Box_itai>(ctx, itemId);
  // As with the clock information, no timestamp means success and a null *out.
  if (!itai) return orvi_error_success;
  auto* p = new (std::nothrow) orvi_tai_timestamp_packet(itai->to_packet());
  if (p == nullptr) return allocation_failed();
  *out = p;
  return orvi_error_success;
}

// Reads the timestamp kept with the pixel image, not the item property in the file. It is present
// when decoding found an 'itai' box or orvi_image_set_tai_timestamp() stored one; otherwise the
// call succeeds with a null *out.
orvi_error orvi_image_get_tai_timestamp(const orvi_image* image, orvi_tai_timestamp_packet** out) {
  if (image == nullptr || !image->image || out == nullptr) return null_argument();
  *out = nullptr;
  const auto& tai = image->image->get_tai_timestamp();
  if (!tai) return orvi_error_success;
  auto* p = new (std::nothrow) orvi_tai_timestamp_packet(*tai);
  if (p == nullptr) return allocation_failed();
  *out = p;
  return orvi_error_success;
}

orvi_error orvi_image_set_tai_timestamp(orvi_image* image, const orvi_tai_timestamp_packet* stamp) {
  if (image == nullptr || !image->image) return null_argument();
  // A null stamp is a valid request here: it removes the timestamp from the image.
  if (stamp == nullptr) {
    image->image->set_tai_timestamp(std::nullopt);
    return orvi_error_success;
  }
  if (stamp->version < 1) {
    return usage_error(orvi_suberror_Unsupported_data_version,
                       "Unknown TAI timestamp record version");
  }
  orvi_tai_timestamp_packet copy{};
  // Must be set before the copy, since orvi_tai_timestamp_packet_copy() skips a destination of
  // version 0 and the stored timestamp would be all zeros.
  copy.version = 1;
  orvi_tai_timestamp_packet_copy(&copy, stamp);
  image->image->set_tai_timestamp(copy);
  return orvi_error_success;
}

// ---------------------------------------------------------------------------
// pasp, clli, mdcv

int orvi_image_handle_get_pixel_aspect_ratio(const orvi_image_handle* handle, uint32_t* aspect_h,
                                             uint32_t* aspect_v) {
  // Returns 0 without touching the outputs when there is no 'pasp' box, so values the caller put
  // there beforehand survive. Either output pointer may be null.
  if (!valid_handle(handle)) return 0;
  auto pasp = handle->image->get_property<Box_pasp>();
  if (!pasp) return 0;
  if (aspect_h) *aspect_h = pasp->h_spacing;
  if (aspect_v) *aspect_v = pasp->v_spacing;
  return 1;
}

int orvi_image_handle_get_content_light_level(const orvi_image_handle* handle,
                                              orvi_content_light_level* out) {
  if (!valid_handle(handle)) return 0;
  auto clli = handle->image->get_property<Box_clli>();
  if (!clli) return 0;
  // With a null out the function still returns 1, which lets callers merely ask whether the
  // property exists.
  if (out) *out = clli->clli;
  return 1;
}

int orvi_image_handle_get_mastering_display_colour_volume(
    const orvi_image_handle* handle, orvi_mastering_display_colour_volume* out) {
  if (!valid_handle(handle)) return 0;
  auto mdcv = handle->image->get_property<Box_mdcv>();
  if (!mdcv) return 0;
  // Hands out the integers as stored; orvi_mastering_display_colour_volume_decode() turns them
  // into real units.
  if (out) *out = mdcv->mdcv;
  return 1;
}

orvi_error orvi_mastering_display_colour_volume_decode(
    const orvi_mastering_display_colour_volume* in,
    orvi_decoded_mastering_display_colour_volume* out) {
  if (in == nullptr || out == nullptr) return null_argument();
  // Chromaticities are stored in steps of 0.00002, so 50000 stands for 1.0, the upper end of the
  // coordinate range.
  auto chromaticity = [](uint16_t v) { return v <= 50000; };
  // The primaries and the white point are both checked before the first write, so rejected input
  // leaves *out unchanged.
  for (int c = 0; c < 3; c++) {
    if (!chromaticity(in->display_primaries_x[c]) || !chromaticity(in->display_primaries_y[c])) {
      return {orvi_error_Invalid_input, orvi_suberror_Unsupported_field_value,
              "mdcv: display primary outside 0..50000"};
    }
  }
  if (!chromaticity(in->white_point_x) || !chromaticity(in->white_point_y)) {
    return {orvi_error_Invalid_input, orvi_suberror_Unsupported_field_value,
            "mdcv: white point outside 0..50000"};
  }
  for (int c = 0; c < 3; c++) {
    out->display_primaries_x[c] = static_cast<float>(in->display_primaries_x[c] * 0.00002);
    out->display_primaries_y[c] = static_cast<float>(in->display_primaries_y[c] * 0.00002);
  }
  // A stored 15635 becomes 0.3127 and 16450 becomes 0.3290, the D65 white point.
  out->white_point_x = static_cast<float>(in->white_point_x * 0.00002);
  out->white_point_y = static_cast<float>(in->white_point_y * 0.00002);
  // Luminances are stored in steps of 0.0001 candela per square metre: 10000000 becomes 1000 and
  // 50 becomes 0.005.
  out->max_display_mastering_luminance = in->max_display_mastering_luminance * 0.0001;
  out->min_display_mastering_luminance = in->min_display_mastering_luminance * 0.0001;
  return orvi_error_success;
}

orvi_error orvi_item_add_property_pixel_aspect_ratio(orvi_context* ctx, orvi_item_id itemId,
                                                     uint32_t aspect_h, uint32_t aspect_v,
                                                     orvi_property_id* out_propertyId) {
  if (!valid_context(ctx)) return null_argument();
  // A zero on either side does not describe a ratio, and whoever divides by it later would fail,
  // so it is kept out of the file.
  if (aspect_h == 0 || aspect_v == 0) {
    return usage_error(orvi_suberror_Invalid_parameter_value, "Pixel aspect ratio of zero");
  }
  auto box = std::make_shared<Box_pasp>();
  box->h_spacing = aspect_h;
  box->v_spacing = aspect_v;
  return add_box(ctx, itemId, box, out_propertyId);
}

orvi_error orvi_item_add_property_content_light_level(orvi_context* ctx, orvi_item_id itemId,
                                                      const orvi_content_light_level* clli,
                                                      orvi_property_id* out_propertyId) {
  if (!valid_context(ctx) || clli == nullptr) return null_argument();
  auto box = std::make_shared<Box_clli>();
  // The box takes its own copy, so the caller's struct need not outlive the call.
  box->clli = *clli;
  return add_box(ctx, itemId, box, out_propertyId);
}

orvi_error orvi_item_add_property_mastering_display_colour_volume(
    orvi_context* ctx, orvi_item_id itemId, const orvi_mastering_display_colour_volume* mdcv,
    orvi_property_id* out_propertyId) {
  if (!valid_context(ctx) || mdcv == nullptr) return null_argument();
  auto box = std::make_shared<Box_mdcv>();
  box->mdcv = *mdcv;
  return add_box(ctx, itemId, box, out_propertyId);
}

// ---------------------------------------------------------------------------
// Camera matrices

int orvi_image_handle_has_camera_intrinsic_matrix(const orvi_image_handle* handle) {
  return valid_handle(handle) && handle->image->get_property<Box_cmin>() != nullptr;
}

// The box keeps the matrix relative to the image size, and to_absolute() is given the item's
// 'ispe' width and height to turn it back into pixels. Unlike the TAI getters, a missing property
// is an error here; orvi_image_handle_has_camera_intrinsic_matrix() lets callers ask first.
orvi_error orvi_image_handle_get_camera_intrinsic_matrix(const orvi_image_handle* handle,
                                                         orvi_camera_intrinsic_matrix* out) {
  if (!valid_handle(handle) || out == nullptr) return null_argument();
  auto cmin = handle->image->get_property<Box_cmin>();
  if (!cmin) {
    return {orvi_error_Usage_error, orvi_suberror_Camera_intrinsic_matrix_undefined,
            "The image has no camera intrinsic matrix"};
  }
  *out = cmin->to_absolute(handle->image->get_ispe_width(), handle->image->get_ispe_height());
  return orvi_error_success;
}

int orvi_image_handle_has_camera_extrinsic_matrix(const orvi_image_handle* handle) {
  return valid_handle(handle) && handle->image->get_property<Box_cmex>() != nullptr;
}

orvi_error orvi_image_handle_get_camera_extrinsic_matrix(const orvi_image_handle* handle,
                                                         orvi_camera_extrinsic_matrix** out) {
  if (!valid_handle(handle) || out == nullptr) return null_argument();
  auto cmex = handle->image->get_property<Box_cmex>();
  if (!cmex) {
    return {orvi_error_Usage_error, orvi_suberror_Camera_extrinsic_matrix_undefined,
            "The image has no camera extrinsic matrix"};
  }
  auto* m = new (std::nothrow) orvi_camera_extrinsic_matrix;
  if (m == nullptr) return allocation_failed();
  // Callers get the orientation as a matrix, whether it was added as a quaternion or as Euler
  // angles.
  m->rotation = cmex->rotation_matrix();
  m->pos_x = cmex->pos_x;
  m->pos_y = cmex->pos_y;
  m->pos_z = cmex->pos_z;
  *out = m;
  return orvi_error_success;
}

void orvi_camera_extrinsic_matrix_release(orvi_camera_extrinsic_matrix* m) { delete m; }

orvi_error orvi_camera_extrinsic_matrix_get_rotation_matrix(const orvi_camera_extrinsic_matrix* m,
                                                            double* out_matrix_row_major) {
  if (m == nullptr || out_matrix_row_major == nullptr) return null_argument();
  // Copies nine doubles, so the caller's buffer must have room for nine. Row r, column c is at
  // index 3 * r + c: row 1, column 2 is element 5.
  std::copy(m->rotation.begin(), m->rotation.end(), out_matrix_row_major);
  return orvi_error_success;
}

orvi_error orvi_camera_extrinsic_matrix_get_position(const orvi_camera_extrinsic_matrix* m,
                                                     int32_t* x, int32_t* y, int32_t* z) {
  if (m == nullptr) return null_argument();
  // Each coordinate is optional: a null pointer skips it.
  if (x) *x = m->pos_x;
  if (y) *y = m->pos_y;
  if (z) *z = m->pos_z;
  return orvi_error_success;
}

orvi_error orvi_item_add_property_camera_intrinsic_matrix(orvi_context* ctx, orvi_item_id itemId,
                                                          const orvi_camera_intrinsic_matrix* m,
                                                          uint32_t image_width,
                                                          uint32_t image_height,
                                                          orvi_property_id* out_propertyId) {
  if (!valid_context(ctx) || m == nullptr) return null_argument();
  // Guards the divisions below.
  if (image_width == 0 || image_height == 0) {
    return usage_error(orvi_suberror_Invalid_parameter_value, "Image size of zero");
  }
  Box_cmin::Relative r;
  // Pixel values become fractions of the image size: in an image 4000 wide, a focal length of 3000
  // is stored as 0.75 and a principal point of 2000 as 0.5. The size passed in should match the
  // item's 'ispe' size, because the getter scales by that one.
  r.focal_length_x = m->focal_length_x / image_width;
  r.focal_length_y = m->focal_length_y / image_height;
  r.principal_point_x = m->principal_point_x / image_width;
  r.principal_point_y = m->principal_point_y / image_height;
  r.skew = m->skew;
  auto box = std::make_shared<Box_cmin>();
  box->set_relative(r);
  return add_box(ctx, itemId, box, out_propertyId);
}

orvi_error orvi_item_add_property_camera_extrinsic_quaternion(orvi_context* ctx,
                                                              orvi_item_id itemId, double quat_x,
                                                              double quat_y, double quat_z,
                                                              orvi_property_id* out_propertyId) {
  if (!valid_context(ctx)) return null_argument();
  // A unit quaternion has w² = 1 - (x² + y² + z²), so a sum above 1 leaves no real w: 0.6, 0.6,
  // 0.6 gives 1.08 and is refused. The test is written as a negated <= so that NaN, which fails
  // every comparison, is refused too. It also keeps each component within -1 to 1 for the
  // conversion below.
  if (!(quat_x * quat_x + quat_y * quat_y + quat_z * quat_z <= 1.0)) {
    return usage_error(orvi_suberror_Invalid_parameter_value,
                       "The quaternion's vector part is longer than 1");
  }
  auto box = std::make_shared<Box_cmex>();
  box->set_version(0);
  // The large field size goes with the 30-bit scale below; the flag and the scale have to change
  // together.
  box->set_flags(Box_cmex::orientation_present | Box_cmex::rot_large_field_size);
  // Fixed point with 30 fractional bits: 0.5 becomes 536870912 and 1.0 becomes 1073741824, which
  // still fits in int32_t.
  const double scale = std::ldexp(1.0, 30);
  box->quat_x = static_cast<int32_t>(std::lround(quat_x * scale));
  box->quat_y = static_cast<int32_t>(std::lround(quat_y * scale));
  box->quat_z = static_cast<int32_t>(std::lround(quat_z * scale));
  return add_box(ctx, itemId, box, out_propertyId);
}

orvi_error orvi_item_add_property_camera_extrinsic_euler(orvi_context* ctx, orvi_item_id itemId,
                                                         double yaw, double pitch, double roll,
                                                         orvi_property_id* out_propertyId) {
  if (!valid_context(ctx)) return null_argument();
  // NaN fails both comparisons and is refused. The limits are inclusive and keep the scaled angles
  // far inside int32_t: 180 degrees becomes 11796480.
  auto in_range = [](double a) { return a >= -180.0 && a <= 180.0; };
  if (!in_range(yaw) || !in_range(pitch) || !in_range(roll)) {
    return usage_error(orvi_suberror_Invalid_parameter_value,
                       "Euler angles must lie within -180 to 180 degrees");
  }
  auto box = std::make_shared<Box_cmex>();
  // Version 1 goes with the Euler angle fields, as version 0 goes with the quaternion fields in
  // the function above.
  box->set_version(1);
  box->set_flags(Box_cmex::orientation_present);
  // Degrees in fixed point with 16 fractional bits: 90 becomes 5898240 and -0.5 becomes -32768.
  // lround rounds to the nearest step, where a plain cast would cut toward zero.
  box->rot_yaw = static_cast<int32_t>(std::lround(yaw * 65536.0));
  box->rot_pitch = static_cast<int32_t>(std::lround(pitch * 65536.0));
  box->rot_roll = static_cast<int32_t>(std::lround(roll * 65536.0));
  return add_box(ctx, itemId, box, out_propertyId);
}

// ---------------------------------------------------------------------------
// Depth representation

int orvi_image_handle_get_depth_image_representation_info(
    const orvi_image_handle* handle, orvi_item_id depth_image_id,
    const orvi_depth_representation_info** out) {
  if (out) *out = nullptr;
  if (!valid_handle(handle)) return 0;
  (void)depth_image_id;
  return 0;
}

// Takes ownership despite the const pointer: the struct must come from new, and its model array
// from new[] or be null. The array goes first, as its pointer is read from the struct.
void orvi_depth_representation_info_free(const orvi_depth_representation_info* info) {
  if (info == nullptr) return;
  delete[] info->depth_nonlinear_representation_model;
  delete info;
}
