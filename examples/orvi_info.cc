// orvi-info: prints what a HEIF-family file holds (brands, images with their
// properties, metadata and regions, sequence tracks), or its box structure.

#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common.h"
#include "liborvi/orvi.h"

using orvi_examples::fourcc_to_string;

namespace {

// getopt_long stores into this variable itself, through the pointer in the table below. That is
// why it is a plain int at namespace scope and not a bool in main.
int option_disable_limits = 0;

// An entry with a null third field makes getopt_long return its last field, so the long forms
// share the case labels of 'd', 'h' and 'v' in main. The entry with a pointer stores 1 there and
// returns 0, which lands in main's default case and needs no action. The all-zero entry ends the
// table and must stay last.
const struct option long_options[] = {
    {"dump-boxes", no_argument, nullptr, 'd'},
    {"disable-limits", no_argument, &option_disable_limits, 1},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'v'},
    {nullptr, 0, nullptr, 0},
};

// Property lists are read up to this many entries.
constexpr int kMaxProperties = 50;

// Packs four characters with the first one in the highest byte: "irot" gives 0x69726F74. The
// parameter type accepts just a literal of four characters plus its NUL, and constexpr allows the
// result as a case label. The casts to uint8_t keep a character above 0x7F from spreading its sign
// bit over the other bytes.
constexpr uint32_t fourcc(const char (&c)[5]) {
  return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) |
         (uint32_t(uint8_t(c[2])) << 8) | uint32_t(uint8_t(c[3]));
}

void show_help(const char* argv0) {
  const std::string name = orvi_examples::program_name(argv0, "orvi-info");
  orvi_examples::print_help_title(name);
  std::fprintf(stderr,
               "Usage: %s [options] <HEIF-image>\n"
               "\n"
               "options:\n"
               "  -d, --dump-boxes     show a low-level dump of all MP4 file boxes\n"
               "      --disable-limits disable all security limits (do not use in production "
               "environment)\n"
               "  -h, --help           show help\n"
               "  -v, --version        show version\n",
               name.c_str());
}

// A number in the output stream's default notation (six significant digits).
std::string general(double value) {
  // The value 1000.0 comes out as "1000" and 0.3127 as "0.3127", where "%f" would print
  // 1000.000000 and 0.312700.
  std::ostringstream s;
  s << value;
  return s.str();
}

std::string brand_text(orvi_brand2 brand) {
  // The array has room for the four characters but no terminator, so the string is built with an
  // explicit length. This also keeps NUL bytes inside the code.
  char code[4];
  orvi_brand_to_fourcc(brand, code);
  return std::string(code, 4);
}

// A list of `count` entries, where a count below 0 counts as 0.
template <typename T>
std::vector<T> list_of(int count) {
  // The lower bound is applied before the cast, since -1 converted straight to size_t would ask
  // for a huge vector. The entries start out as zero or null.
  return std::vector<T>(static_cast<size_t>(std::max(count, 0)));
}

// The MIME type and brands of the file's first bytes.
void print_file_header(const uint8_t* bytes, int count) {
  const char* mime = orvi_get_file_mime_type(bytes, count);
  std::printf("MIME type: %s\n", (mime && *mime) ? mime : "unknown");
  // The four characters as they are (NUL bytes for data without a brand).
  std::string main_brand = brand_text(orvi_read_main_brand(bytes, count));
  std::printf("main brand: ");
  // Written by length, because "%s" would stop at the first NUL byte.
  std::fwrite(main_brand.data(), 1, main_brand.size(), stdout);
  std::printf("\n");

  orvi_brand2* brands = nullptr;
  int n = 0;
  orvi_error err = orvi_list_compatible_brands(bytes, count, &brands, &n);
  if (err.code != orvi_error_Ok) {
    std::fprintf(stderr, "error reading brands: %s\n", err.message);
    return;
  }
  std::printf("compatible brands: ");
  for (int i = 0; i < n; i++) {
    std::printf("%s%s", i ? ", " : "", brand_text(brands[i]).c_str());
  }
  std::printf("\n");
  // The library allocated the list, so it goes back through the library's own function and not
  // through free or delete.
  orvi_free_list_of_compatible_brands(brands);
}

// Gives image handles an owner, so that print_image and print_depth_image can return in the middle
// of a report without a release call for the handle they hold.
struct HandleRelease {
  void operator()(const orvi_image_handle* h) const { orvi_image_handle_release(h); }
};
using Handle = std::unique_ptr<orvi_image_handle, HandleRelease>;

// The result is either a literal or a pointer into `buffer`. The caller has to keep the buffer
// alive and unchanged for as long as it uses the text. For YCbCr, a chroma format other than the
// three tested ones is printed as "unknown".
const char* colorspace_text(orvi_colorspace colorspace, orvi_chroma chroma, std::string& buffer) {
  switch (colorspace) {
    case orvi_colorspace_YCbCr: {
      const char* c = "unknown";
      if (chroma == orvi_chroma_420) c = "4:2:0";
      if (chroma == orvi_chroma_422) c = "4:2:2";
      if (chroma == orvi_chroma_444) c = "4:4:4";
      buffer = std::string("YCbCr, ") + c;
      return buffer.c_str();
    }
    case orvi_colorspace_RGB:
      return "RGB";
    case orvi_colorspace_monochrome:
      return "monochrome";
    case orvi_colorspace_nonvisual:
      return "non-visual";
    default:
      return "unknown";
  }
}

// Returns 0, or the exit code when the depth image cannot be read.
int print_depth_image(const orvi_image_handle* handle) {
  // A handle that reports a depth image is expected to list exactly one; a
  // list without any leaves out the details.
  orvi_item_id depth_id = 0;
  if (orvi_image_handle_get_list_of_depth_image_IDs(handle, &depth_id, 1) != 1) return 0;

  orvi_image_handle* raw = nullptr;
  orvi_error err = orvi_image_handle_get_depth_image_handle(handle, depth_id, &raw);
  if (err.code != orvi_error_Ok) {
    std::fprintf(stderr, "cannot get depth image: %s\n", err.message);
    return 1;
  }
  // From here on the handle is released on scope exit. The representation info below is asked from
  // the main image's handle together with the depth ID, not from this handle.
  Handle depth(raw);
  std::printf("    size: %dx%d\n", orvi_image_handle_get_width(depth.get()),
              orvi_image_handle_get_height(depth.get()));
  std::printf("    bits per pixel: %d\n", orvi_image_handle_get_luma_bits_per_pixel(depth.get()));

  const orvi_depth_representation_info* info = nullptr;
  // The representation info is optional: without it the report still has the size and bit depth
  // printed above, and the function still returns 0.
  if (orvi_image_handle_get_depth_image_representation_info(handle, depth_id, &info) && info) {
    // A limit that the file does not give is shown as "undefined" and not as its number, so it
    // cannot be mistaken for a real 0. A present 2.5 becomes "2.500000". snprintf cuts a very long
    // number to fit the array.
    auto value = [](bool present, double v) {
      if (!present) return std::string("undefined");
      char text[64];
      std::snprintf(text, sizeof text, "%f", v);
      return std::string(text);
    };
    std::printf("    z-near: %s\n", value(info->has_z_near, info->z_near).c_str());
    std::printf("    z-far:  %s\n", value(info->has_z_far, info->z_far).c_str());
    std::printf("    d-min:  %s\n", value(info->has_d_min, info->d_min).c_str());
    std::printf("    d-max:  %s\n", value(info->has_d_max, info->d_max).c_str());
    // The switch has no default, so a type outside the four listed ones keeps this text.
    const char* representation = "unknown";
    switch (info->depth_representation_type) {
      case orvi_depth_representation_type_uniform_inverse_Z:
        representation = "inverse Z";
        break;
      case orvi_depth_representation_type_uniform_disparity:
        representation = "uniform disparity";
        break;
      case orvi_depth_representation_type_uniform_Z:
        representation = "uniform Z";
        break;
      case orvi_depth_representation_type_nonuniform_disparity:
        representation = "non-uniform disparity";
        break;
    }
    std::printf("    representation: %s\n", representation);
    // The reference view belongs to the disparity limits, so it is shown when at least one of them
    // is present.
    if (info->has_d_min || info->has_d_max) {
      std::printf("    disparity_reference_view: %d\n",
                  static_cast<int>(info->disparity_reference_view));
    }
    orvi_depth_representation_info_free(info);
  }
  return 0;
}

void print_metadata(const orvi_image_handle* handle) {
  std::printf("metadata:\n");
  // The first call gives the size of the array, the second fills it and returns how many IDs it
  // wrote. Both pass the same null filter, so they count and list the same blocks. The clamp below
  // keeps the loop inside the array even if the second result is negative or larger than the
  // first. The lists of region items, regions, thumbnails and top-level images are read in the
  // same way.
  auto ids =
      list_of<orvi_item_id>(orvi_image_handle_get_number_of_metadata_blocks(handle, nullptr));
  int n = ids.empty() ? 0
                      : orvi_image_handle_get_list_of_metadata_block_IDs(
                            handle, nullptr, ids.data(), static_cast<int>(ids.size()));
  n = std::clamp(n, 0, static_cast<int>(ids.size()));
  if (n == 0) {
    std::printf("  none\n");
    return;
  }
  for (int i = 0; i < n; i++) {
    // A missing text becomes an empty string, as std::string must not be built from a null
    // pointer.
    auto text = [](const char* s) { return std::string(s ? s : ""); };
    std::string type = text(orvi_image_handle_get_metadata_type(handle, ids[i]));
    std::string content_type = text(orvi_image_handle_get_metadata_content_type(handle, ids[i]));
    std::string label;
    // The item type decides first and the content type is looked at after that. A "mime" item with
    // "application/rdf+xml" is shown as "XMP", while one with "text/plain" is shown as
    // "mime/text/plain".
    if (type == "Exif") {
      label = "Exif";
    } else if (type == "uri ") {
      // The trailing space is part of the four-character type, so the label reads "uri /" followed
      // by the URI.
      label = type + "/" + text(orvi_image_handle_get_metadata_item_uri_type(handle, ids[i]));
    } else if (content_type == "application/rdf+xml") {
      label = "XMP";
    } else {
      label = type + "/" + content_type;
    }
    std::printf("  %s: %zu bytes\n", label.c_str(),
                orvi_image_handle_get_metadata_size(handle, ids[i]));
  }
}

void print_transformations(orvi_context* ctx, const orvi_image_handle* handle, orvi_item_id id) {
  std::printf("transformations:\n");
  orvi_property_id props[kMaxProperties];
  // The result is used as a loop bound over a fixed array, so it is forced into 0 to
  // kMaxProperties. A negative result counts as no transformations.
  int n = std::clamp(orvi_item_get_transformation_properties(ctx, id, props, kMaxProperties), 0,
                     kMaxProperties);
  if (n == 0) {
    std::printf("  none\n");
    return;
  }
  // The crop borders are computed from an image size, so the loop starts from the ispe size and
  // follows the rotations in list order. For a 4000x3000 image with a rotation by 90 followed by a
  // crop, the crop call gets 3000x4000. Handling the properties in another order would give other
  // borders.
  int width = static_cast<int>(orvi_image_handle_get_ispe_width(handle));
  int height = static_cast<int>(orvi_image_handle_get_ispe_height(handle));
  for (int i = 0; i < n; i++) {
    switch (orvi_item_get_property_type(ctx, id, props[i])) {
      case fourcc("imir"):
        // Any direction other than horizontal is printed as vertical.
        std::printf("  mirror: %s\n", orvi_item_get_property_transform_mirror(ctx, id, props[i]) ==
                                              orvi_transform_mirror_direction_horizontal
                                          ? "horizontal"
                                          : "vertical");
        break;
      case fourcc("irot"): {
        int angle = orvi_item_get_property_transform_rotation_ccw(ctx, id, props[i]);
        std::printf("  angle (ccw): %d\n", angle);
        // A quarter turn in either direction exchanges the sides, while 0 and 180 leave them as
        // they are.
        if (angle == 90 || angle == 270) std::swap(width, height);
        break;
      }
      case fourcc("clap"): {
        int left = 0, top = 0, right = 0, bottom = 0;
        orvi_item_get_property_transform_crop_borders(ctx, id, props[i], width, height, &left, &top,
                                                      &right, &bottom);
        std::printf("  crop: left=%d top=%d right=%d bottom=%d\n", left, top, right, bottom);
        break;
      }
      default:
        // A transformation of a kind this tool does not know: nothing to show.
        break;
    }
  }
}

// Polygons and polylines differ here just in their label and their getter, which is passed in as a
// function pointer. When there are no points or the getter fails, the brackets stay empty, as in
// "polygon []".
void print_points(const char* kind, int count, orvi_error (*get)(const orvi_region*, int32_t*),
                  const orvi_region* region) {
  std::printf("      %s [", kind);
  if (count > 0) {
    // The getter fills a flat array x0, y0, x1, y1 and takes no size, so the array must hold two
    // entries per point. Values 1, 2, 3, 4 with a count of 2 print as "(1;2)(3;4)". The count is
    // widened before it is doubled, so the product cannot overflow an int.
    std::vector<int32_t> points(static_cast<size_t>(count) * 2);
    if (get(region, points.data()).code == orvi_error_Ok) {
      for (int p = 0; p < count; p++) {
        std::printf("(%d;%d)", static_cast<int>(points[2 * p]),
                    static_cast<int>(points[2 * p + 1]));
      }
    }
  }
  std::printf("]\n");
}

void print_region(const orvi_region* region) {
  // One set of variables serves several region kinds. They start at 0 so that a getter that leaves
  // them alone does not lead to printing uninitialised values.
  int32_t x = 0, y = 0;
  uint32_t w = 0, h = 0;
  switch (orvi_region_get_type(region)) {
    case orvi_region_type_point:
      orvi_region_get_point(region, &x, &y);
      std::printf("      point [x=%i, y=%i]\n", x, y);
      break;
    case orvi_region_type_rectangle:
      orvi_region_get_rectangle(region, &x, &y, &w, &h);
      std::printf("      rectangle [x=%i, y=%i, w=%u, h=%u]\n", x, y, w, h);
      break;
    case orvi_region_type_ellipse:
      // For an ellipse, w and h carry the two radii, not a width and a height.
      orvi_region_get_ellipse(region, &x, &y, &w, &h);
      std::printf("      ellipse [x=%i, y=%i, r_x=%u, r_y=%u]\n", x, y, w, h);
      break;
    case orvi_region_type_polygon:
      print_points("polygon", orvi_region_get_polygon_num_points(region),
                   orvi_region_get_polygon_points, region);
      break;
    case orvi_region_type_referenced_mask: {
      orvi_item_id mask = 0;
      orvi_region_get_referenced_mask_ID(region, &x, &y, &w, &h, &mask);
      std::printf("      referenced mask [x=%i, y=%i, w=%u, h=%u, item=%u]\n", x, y, w, h, mask);
      break;
    }
    case orvi_region_type_inline_mask: {
      // The length has to be asked first, because it sizes the buffer that the next call fills.
      // The mask bytes themselves are not printed; they are fetched because the same call delivers
      // the position and size.
      size_t length = orvi_region_get_inline_mask_data_len(region);
      std::vector<uint8_t> data(length);
      orvi_region_get_inline_mask_data(region, &x, &y, &w, &h, data.data());
      std::printf("      inline mask [x=%i, y=%i, w=%u, h=%u, data len=%zu]\n", x, y, w, h, length);
      break;
    }
    case orvi_region_type_polyline:
      print_points("polyline", orvi_region_get_polyline_num_points(region),
                   orvi_region_get_polyline_points, region);
      break;
    default:
      // A region of another kind prints nothing here; its "region" heading has already been
      // printed by print_region_items.
      break;
  }
}

// The user descriptions of an item, indented by `indent`; a description that
// cannot be read is reported when `report_errors` is set, else left out.
void print_user_descriptions(orvi_context* ctx, orvi_item_id id, const char* indent,
                             bool report_errors) {
  orvi_property_id props[kMaxProperties];
  int n =
      std::clamp(orvi_item_get_properties_of_type(ctx, id, fourcc("udes"), props, kMaxProperties),
                 0, kMaxProperties);
  for (int i = 0; i < n; i++) {
    orvi_property_user_description* udes = nullptr;
    orvi_error err = orvi_item_get_property_user_description(ctx, id, props[i], &udes);
    // Whether or not the failure is reported, the loop goes on, so one unreadable description does
    // not hide those after it. print_image asks for the reports, print_region_items does not.
    if (err.code != orvi_error_Ok) {
      if (report_errors) std::fprintf(stderr, "Error reading udes %u/%u\n", id, props[i]);
      continue;
    }
    std::printf("%suser description:\n", indent);
    std::printf("%s  lang: %s\n", indent, udes->lang);
    std::printf("%s  name: %s\n", indent, udes->name);
    std::printf("%s  description: %s\n", indent, udes->description);
    std::printf("%s  tags: %s\n", indent, udes->tags);
    // Each description is an object of its own, and its texts are used up to this point, so the
    // release has to follow the last print.
    orvi_property_user_description_release(udes);
  }
}

void print_region_items(orvi_context* ctx, const orvi_image_handle* handle) {
  std::printf("region annotations:\n");
  auto ids = list_of<orvi_item_id>(orvi_image_handle_get_number_of_region_items(handle));
  int n = ids.empty() ? 0
                      : orvi_image_handle_get_list_of_region_item_ids(handle, ids.data(),
                                                                      static_cast<int>(ids.size()));
  n = std::clamp(n, 0, static_cast<int>(ids.size()));
  if (n == 0) {
    std::printf("  none\n");
    return;
  }
  for (int i = 0; i < n; i++) {
    orvi_region_item* item = nullptr;
    orvi_error err = orvi_context_get_region_item(ctx, ids[i], &item);
    if (err.code != orvi_error_Ok) {
      // A broken region item is left out; the others are still shown.
      std::fprintf(stderr, "%s\n", err.message);
      continue;
    }
    uint32_t w = 0, h = 0;
    orvi_region_item_get_reference_size(item, &w, &h);
    // The heading shows the count as reported, while the loop below runs over the number of
    // regions that were actually delivered.
    int count = orvi_region_item_get_number_of_regions(item);
    std::printf("  id: %u, reference_width: %u, reference_height: %u, %d regions\n", ids[i], w, h,
                count);
    auto regions = list_of<orvi_region*>(count);
    int got = regions.empty() ? 0
                              : orvi_region_item_get_list_of_regions(
                                    item, regions.data(), static_cast<int>(regions.size()));
    got = std::clamp(got, 0, static_cast<int>(regions.size()));
    for (int j = 0; j < got; j++) {
      std::printf("    region %d\n", j);
      print_region(regions[j]);
    }
    // Releases as many regions as the list call delivered; any entries after those are still null
    // from list_of.
    orvi_region_release_many(regions.data(), got);
    orvi_region_item_release(item);
    // The descriptions are looked up by item ID in the context, so they can still be read after
    // the region item has been released.
    print_user_descriptions(ctx, ids[i], "    ", false);
  }
}

void print_camera_and_light(const orvi_image_handle* handle) {
  // The intrinsic matrix is copied into a local struct and needs no release. The extrinsic one
  // below comes back as an object that has to be released after use.
  if (orvi_image_handle_has_camera_intrinsic_matrix(handle)) {
    orvi_camera_intrinsic_matrix m{};
    orvi_image_handle_get_camera_intrinsic_matrix(handle, &m);
    std::printf("  camera intrinsic matrix:\n");
    std::printf("    focal length: %f; %f\n", m.focal_length_x, m.focal_length_y);
    std::printf("    principal point: %f; %f\n", m.principal_point_x, m.principal_point_y);
    std::printf("    skew: %f\n", m.skew);
  }

  if (orvi_image_handle_has_camera_extrinsic_matrix(handle)) {
    orvi_camera_extrinsic_matrix* matrix = nullptr;
    orvi_error err = orvi_image_handle_get_camera_extrinsic_matrix(handle, &matrix);
    if (err.code != orvi_error_Ok || !matrix) {
      std::fprintf(stderr, "%s\n", err.message);
    } else {
      double rotation[9] = {};
      orvi_camera_extrinsic_matrix_get_rotation_matrix(matrix, rotation);
      std::printf("  camera extrinsic matrix:\n");
      std::printf("    rotation matrix:\n");
      for (int row = 0; row < 3; row++) {
        // The nine values are stored row by row, so the middle row prints entries 3, 4 and 5.
        std::printf("      %6.3f %6.3f %6.3f\n", rotation[3 * row], rotation[3 * row + 1],
                    rotation[3 * row + 2]);
      }
      orvi_camera_extrinsic_matrix_release(matrix);
    }
  }

  uint32_t aspect_h = 0, aspect_v = 0;
  // This getter and the two below tell through their result whether the property exists. A missing
  // property prints nothing, not even a heading.
  if (orvi_image_handle_get_pixel_aspect_ratio(handle, &aspect_h, &aspect_v)) {
    std::printf("pixel aspect ratio: %u/%u\n", aspect_h, aspect_v);
  }

  orvi_content_light_level clli{};
  if (orvi_image_handle_get_content_light_level(handle, &clli)) {
    std::printf("content light level (clli):\n");
    std::printf("  max content light level: %u\n", clli.max_content_light_level);
    std::printf("  max pic average light level: %u\n", clli.max_pic_average_light_level);
  }

  orvi_mastering_display_colour_volume raw{};
  if (orvi_image_handle_get_mastering_display_colour_volume(handle, &raw)) {
    // The property is first read in its stored form and then decoded into the values that are
    // printed. A decoding failure leaves out the whole block but does not stop the report.
    orvi_decoded_mastering_display_colour_volume mdcv{};
    orvi_error err = orvi_mastering_display_colour_volume_decode(&raw, &mdcv);
    if (err.code != orvi_error_Ok) {
      // Values out of range are not shown as numbers they do not stand for.
      std::fprintf(stderr, "%s\n", err.message);
    } else {
      std::printf("mastering display color volume:\n");
      std::printf("  display_primaries (x,y): (%s;%s), (%s;%s), (%s;%s)\n",
                  general(mdcv.display_primaries_x[0]).c_str(),
                  general(mdcv.display_primaries_y[0]).c_str(),
                  general(mdcv.display_primaries_x[1]).c_str(),
                  general(mdcv.display_primaries_y[1]).c_str(),
                  general(mdcv.display_primaries_x[2]).c_str(),
                  general(mdcv.display_primaries_y[2]).c_str());
      std::printf("  white point (x,y): (%s;%s)\n", general(mdcv.white_point_x).c_str(),
                  general(mdcv.white_point_y).c_str());
      std::printf("  max display mastering luminance: %s\n",
                  general(mdcv.max_display_mastering_luminance).c_str());
      std::printf("  min display mastering luminance: %s\n",
                  general(mdcv.min_display_mastering_luminance).c_str());
    }
  }
}

// Returns 0, or the exit code of a failure that ends the report.
int print_image(orvi_context* ctx, orvi_item_id id) {
  std::printf("\n");
  orvi_image_handle* raw = nullptr;
  orvi_error err = orvi_context_get_image_handle(ctx, id, &raw);
  // Without a handle there is nothing to report on. Exit code 10 also stands for a failed
  // colorspace query or thumbnail below, while a depth image that cannot be read gives 1.
  if (err.code != orvi_error_Ok) {
    std::fprintf(stderr, "%s\n", err.message);
    return 10;
  }
  Handle handle(raw);
  const orvi_image_handle* h = handle.get();

  std::printf("image: %dx%d (id=%d)%s\n", orvi_image_handle_get_width(h),
              orvi_image_handle_get_height(h), static_cast<int>(id),
              orvi_image_handle_is_primary_image(h) ? ", primary" : "");

  orvi_image_tiling tiling{};
  // A tiling failure is printed, but the report goes on, since nothing further down needs the
  // tiling.
  err = orvi_image_handle_get_image_tiling(h, 1, &tiling);
  if (err.code != orvi_error_Ok) {
    std::fprintf(stderr, "Error while trying to get image tiling information: %s\n", err.message);
  } else if (tiling.num_columns > 1 || tiling.num_rows > 1) {
    // A single tile covers the whole image, so the line appears when there is more than one column
    // or row.
    std::printf("  tiles: %ux%u, tile size: %ux%u\n", tiling.num_columns, tiling.num_rows,
                tiling.tile_width, tiling.tile_height);
  }

  orvi_colorspace colorspace = orvi_colorspace_undefined;
  orvi_chroma chroma = orvi_chroma_undefined;
  err = orvi_image_handle_get_preferred_decoding_colorspace(h, &colorspace, &chroma);
  if (err.code != orvi_error_Ok) {
    std::fprintf(stderr, "%s\n", err.message);
    return 10;
  }
  // Has to outlive the printf below, because colorspace_text may return a pointer into it.
  std::string buffer;
  std::printf("  colorspace: %s\n", colorspace_text(colorspace, chroma, buffer));

  int luma = orvi_image_handle_get_luma_bits_per_pixel(h);
  int chroma_bits = orvi_image_handle_get_chroma_bits_per_pixel(h);
  // A second number is shown when the image has chroma and its depth differs: 10 and 8 print as
  // "10,8", 8 and 8 as "8". For a monochrome image the chroma depth is ignored.
  if (chroma != orvi_chroma_monochrome && luma != chroma_bits) {
    std::printf("  bit depth: %d,%d\n", luma, chroma_bits);
  } else {
    std::printf("  bit depth: %d\n", luma);
  }

  auto thumbnails = list_of<orvi_item_id>(orvi_image_handle_get_number_of_thumbnails(h));
  int n = thumbnails.empty() ? 0
                             : orvi_image_handle_get_list_of_thumbnail_IDs(
                                   h, thumbnails.data(), static_cast<int>(thumbnails.size()));
  n = std::clamp(n, 0, static_cast<int>(thumbnails.size()));
  for (int i = 0; i < n; i++) {
    orvi_image_handle* thumbnail = nullptr;
    err = orvi_image_handle_get_thumbnail(h, thumbnails[i], &thumbnail);
    if (err.code != orvi_error_Ok) {
      std::fprintf(stderr, "%s\n", err.message);
      return 10;
    }
    std::printf("  thumbnail: %dx%d\n", orvi_image_handle_get_width(thumbnail),
                orvi_image_handle_get_height(thumbnail));
    // The handle is held as a raw pointer within the loop, so it must be released on each pass,
    // after its size has been printed.
    orvi_image_handle_release(thumbnail);
  }

  // A type of 0 means that there is no profile; other values are four-character codes and are
  // shown as text.
  uint32_t profile = orvi_image_handle_get_color_profile_type(h);
  std::printf("  color profile: %s\n", profile ? fourcc_to_string(profile).c_str() : "no");

  bool alpha = orvi_image_handle_has_alpha_channel(h);
  // The premultiplied flag is queried just for images with an alpha channel, so "no" cannot be
  // followed by "(premultiplied)".
  bool premultiplied = alpha && orvi_image_handle_is_premultiplied_alpha(h);
  std::printf("  alpha channel: %s %s\n", alpha ? "yes" : "no",
              premultiplied ? "(premultiplied)" : "");

  bool depth = orvi_image_handle_has_depth_image(h);
  std::printf("  depth channel: %s\n", depth ? "yes" : "no");
  if (depth) {
    int rc = print_depth_image(h);
    if (rc) return rc;
  }

  print_metadata(h);
  print_transformations(ctx, h, id);
  print_region_items(ctx, h);

  std::printf("properties:\n");
  print_user_descriptions(ctx, id, "  ", true);
  print_camera_and_light(h);
  return 0;
}

// The names cover the three handler types tested here. print_sequence prints the four-character
// code beside the name, so an "unknown" track can still be told apart.
const char* handler_name(uint32_t handler) {
  switch (handler) {
    case orvi_track_type_image_sequence:
      return "image sequence";
    case orvi_track_type_video:
      return "video";
    case orvi_track_type_metadata:
      return "metadata";
    default:
      return "unknown";
  }
}

// Releases the track at the end of each pass of the loop in print_sequence, also when a failure
// returns from the middle of it.
struct TrackRelease {
  void operator()(orvi_track* t) const { orvi_track_release(t); }
};

// Returns 0, or the exit code when a track cannot be read.
int print_sequence(orvi_context* ctx) {
  int track_count = orvi_context_number_of_sequence_tracks(ctx);
  // A file without tracks gets no sequence section at all, and this counts as success.
  if (track_count <= 0) return 0;

  uint32_t timescale = orvi_context_get_sequence_timescale(ctx);
  uint64_t duration = orvi_context_get_sequence_duration(ctx);
  std::printf("\n");
  std::printf("sequence time scale: %u Hz\n", timescale);
  // Without a time scale the duration has no length in seconds.
  double seconds = timescale ? static_cast<double>(duration) / timescale : 0.0;
  // The duration was converted to double before the division, so fractions survive: 100 units at a
  // time scale of 30 print as "3.33333".
  std::printf("sequence duration: %s seconds\n", general(seconds).c_str());

  // The call below gets no array size, so the vector must have room for the full track count.
  std::vector<uint32_t> ids(static_cast<size_t>(track_count));
  orvi_context_get_track_ids(ctx, ids.data());
  for (uint32_t id : ids) {
    std::unique_ptr<orvi_track, TrackRelease> track(orvi_context_get_track(ctx, id));
    // A track that cannot be fetched ends the whole report with exit code 1, as does an unreadable
    // resolution. A failed URI query further down is just printed.
    if (!track) {
      std::fprintf(stderr, "Could not get track %u\n", id);
      return 1;
    }
    orvi_track* t = track.get();
    std::printf("track %u\n", id);

    uint32_t handler = orvi_track_get_track_handler_type(t);
    std::printf("  handler: '%s' = %s\n", fourcc_to_string(handler).c_str(), handler_name(handler));
    // The resolution is asked for visual tracks alone; for other kinds, such as metadata, a
    // failure here would end the report for no reason.
    if (handler == orvi_track_type_video || handler == orvi_track_type_image_sequence) {
      uint16_t w = 0, h = 0;
      orvi_error err = orvi_track_get_image_resolution(t, &w, &h);
      if (err.code != orvi_error_Ok) {
        std::fprintf(stderr, "%s\n", err.message);
        return 1;
      }
      std::printf("  resolution: %ux%u\n", static_cast<unsigned>(w), static_cast<unsigned>(h));
    }

    uint32_t entry = orvi_track_get_sample_entry_type_of_first_cluster(t);
    std::printf("  sample entry type: %s\n", fourcc_to_string(entry).c_str());
    if (entry == fourcc("urim")) {
      const char* uri = nullptr;
      orvi_error err = orvi_track_get_urim_sample_entry_uri_of_first_cluster(t, &uri);
      if (err.code != orvi_error_Ok) {
        std::fprintf(stderr, "error reading urim-track uri: %s\n", err.message);
      } else {
        std::printf("  uri: %s\n", uri);
        // The string is handed over to the caller, so it is released once it has been printed.
        orvi_string_release(uri);
      }
    }

    std::printf("  sample auxiliary information: ");
    auto aux = list_of<orvi_sample_aux_info_type>(orvi_track_get_number_of_sample_aux_infos(t));
    if (aux.empty()) {
      std::printf("---");
    } else {
      // This call takes no array size either, so it relies on the vector being as long as the
      // count asked just before. The empty case is handled above and does not reach it.
      orvi_track_get_sample_aux_info_types(t, aux.data());
      for (size_t i = 0; i < aux.size(); i++) {
        std::printf("%s%s", i ? ", " : "", fourcc_to_string(aux[i].type).c_str());
      }
    }
    std::printf("\n");

    auto reference_types = list_of<uint32_t>(orvi_track_get_number_of_track_reference_types(t));
    if (!reference_types.empty()) {
      std::printf("  references:\n");
      orvi_track_get_track_reference_types(t, reference_types.data());
      for (uint32_t type : reference_types) {
        std::vector<uint32_t> to(orvi_track_get_number_of_track_reference_of_type(t, type));
        size_t got = to.empty() ? 0 : orvi_track_get_references_from_track(t, type, to.data());
        // The loop below uses the returned number, capped at the space that was allocated for this
        // reference type.
        got = std::min(got, to.size());
        std::printf("    %s: ", fourcc_to_string(type).c_str());
        for (size_t i = 0; i < got; i++) std::printf("%strack#%u", i ? ", " : "", to[i]);
        std::printf("\n");
      }
    }
  }
  return 0;
}

// The box dump on standard output. It goes through a temporary file, so that
// standard output gets it through its stream, where a failed write is seen
// (the library writes to a descriptor and reports nothing).
void print_box_dump(orvi_context* ctx) {
  // The file header may still sit in the buffer of stdout. It must be flushed first, because the
  // fallback below writes straight to the descriptor and would otherwise overtake it.
  std::fflush(stdout);
  FILE* dump = std::tmpfile();
  if (!dump) {
    // Without a temporary file the dump still appears, but write failures in it go unseen by the
    // stdout stream.
    orvi_context_debug_dump_boxes_to_file(ctx, STDOUT_FILENO);
    return;
  }
  orvi_context_debug_dump_boxes_to_file(ctx, fileno(dump));
  // The library wrote through the descriptor, which leaves the file position at the end of the
  // dump. Without going back to the start, the loop would read nothing.
  std::rewind(dump);
  char buffer[16384];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, dump)) > 0) {
    // A short write means that stdout has failed, so copying the rest is pointless. There is no
    // message here; main checks the output afterwards and picks the exit code.
    if (std::fwrite(buffer, 1, n, stdout) != n) break;
  }
  // Closing also deletes the file, as tmpfile creates it for temporary use.
  std::fclose(dump);
}

// Ties the library's setup and teardown to one object, so that main needs no teardown call before
// its many returns.
struct LibraryScope {
  LibraryScope() { orvi_init(nullptr); }
  ~LibraryScope() { orvi_deinit(); }
};

}  // namespace

int main(int argc, char** argv) {
  // Declared before the context, because locals are destroyed in reverse order: the context is
  // freed first and the library is shut down after it.
  LibraryScope library;

  bool dump_boxes = false;
  for (;;) {
    int option_index = 0;
    int c = getopt_long(argc, argv, "dhv", long_options, &option_index);
    if (c == -1) break;
    switch (c) {
      case 'd':
        dump_boxes = true;
        break;
      case 'h':
        show_help(argv[0]);
        return 0;
      case 'v':
        orvi_examples::show_version();
        return 0;
      default:
        // getopt_long has printed its diagnostic; the option is ignored.
        break;
    }
  }

  // Exactly one argument must be left after the options. With none or several, the help is shown
  // and the exit code is 0, as for "--help".
  if (optind + 1 != argc) {
    show_help(argv[0]);
    return 0;
  }
  const char* input_filename = argv[optind];

  FILE* file = std::fopen(input_filename, "rb");
  if (file) {
    // The start of the file is enough for the MIME type and brands, which are printed even if the
    // library then fails to read the file. A shorter file is fine, as the number of bytes actually
    // read is passed on.
    uint8_t bytes[50];
    size_t count = std::fread(bytes, 1, sizeof bytes, file);
    std::fclose(file);
    print_file_header(bytes, static_cast<int>(count));
  } else if (errno == ENOENT) {
    // A missing file ends the program here with code 10. Other reasons for a failed open, such as
    // missing rights, skip the header and are left to the library's own read below.
    std::fprintf(stderr, "Input file does not exist.\n");
    std::exit(10);
  }

  std::shared_ptr<orvi_context> ctx(orvi_context_alloc(),
                                    [](orvi_context* c) { orvi_context_free(c); });
  if (!ctx) {
    std::fprintf(stderr, "Could not create context object\n");
    return 1;
  }
  // The limits have to be lifted before the file is read, since reading is what they restrict.
  if (option_disable_limits) {
    orvi_context_set_security_limits(ctx.get(), orvi_get_disabled_security_limits());
  }

  // The result is not tested at once, because the box dump below is wanted after a failed read as
  // well.
  orvi_error err = orvi_context_read_from_file(ctx.get(), input_filename, nullptr);

  if (dump_boxes) {
    // After a failed read the dump shows the boxes read up to the failure;
    // the failure itself follows it. The dump is still a success.
    print_box_dump(ctx.get());
    if (err.code != orvi_error_Ok) {
      // stdout is buffered and stderr normally is not. The flush keeps the message behind the dump
      // when both go to the same place.
      std::fflush(stdout);
      std::fprintf(stderr, "Could not read HEIF/AVIF file: %s\n", err.message);
    }
    // The exit code depends on whether the dump could be written, not on `err`.
    return orvi_examples::standard_output_written() ? 0 : 1;
  }

  if (err.code != orvi_error_Ok) {
    std::fprintf(stderr, "Could not read HEIF/AVIF file: %s\n", err.message);
    return 1;
  }

  auto ids = list_of<orvi_item_id>(orvi_context_get_number_of_top_level_images(ctx.get()));
  int n = ids.empty() ? 0
                      : orvi_context_get_list_of_top_level_image_IDs(ctx.get(), ids.data(),
                                                                     static_cast<int>(ids.size()));
  n = std::clamp(n, 0, static_cast<int>(ids.size()));
  for (int i = 0; i < n; i++) {
    int rc = print_image(ctx.get(), ids[i]);
    // The first image that cannot be reported ends the program with its code, so later images and
    // the sequence tracks are not printed.
    if (rc) return rc;
  }

  int rc = print_sequence(ctx.get());
  // A report that could not be written whole is a failure.
  if (!orvi_examples::standard_output_written() && rc == 0) rc = 1;
  // A failure code from print_sequence is kept even if the output could not be written either; the
  // write check replaces just a 0.
  return rc;
}
