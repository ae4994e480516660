/*
 * Connects the RGB descriptions to the general image checks. Both checks take the handle and then
 * the decoded image from the context, pass the requirements on, and release the image before the
 * handle. The context stays with the caller, who frees it.
 */
#include "rgb_checks.h"

#include "colour_block.h"
#include "test_utils.h"

void check_rgb_image_size(orvi_context*& context, int expect_alpha, const RgbShape& rgb) {
  orvi_image_handle* handle = get_primary_image_handle(context);
  orvi_image* img = get_primary_image(handle);

  ImageShape shape;
  shape.present = {orvi_channel_R, orvi_channel_G, orvi_channel_B};
  shape.alpha_by_flag = rgb.alpha_by_flag;
  shape.width = rgb.width;
  shape.height = rgb.height;
  for (int k = 0; k < 3; k++) {
    // The values follow the member order of ImageShape::Plane, so reordering that struct would
    // change their meaning here.
    shape.planes.push_back({kRgbChannels[k], rgb.width, rgb.height, rgb.depth, rgb.range[k]});
  }
  shape.alpha_width = rgb.width;
  shape.alpha_height = rgb.height;
  require_image_shape(img, shape, expect_alpha);

  orvi_image_release(img);
  orvi_image_handle_release(handle);
}

void check_rgb_image_content(orvi_context*& context,
                             const std::function<PlaneContent(int component)>& plane) {
  orvi_image_handle* handle = get_primary_image_handle(context);
  orvi_image* img = get_primary_image(handle);

  for (int k = 0; k < 3; k++) require_plane_content(img, plane(k));

  orvi_image_release(img);
  orvi_image_handle_release(handle);
}

PlaneContent colour_block_plane(int component, const int (&table)[10][3], bool column_9) {
  PlaneContent plane;
  plane.channel = kRgbChannels[component];
  plane.stride = 64;
  plane.rows = 20;
  plane.columns = [column_9](int row) { return block_edge_columns(column_9 && row >= 16); };
  // The table is held by reference and must outlive the returned PlaneContent. Row 16, column 9
  // gives colour (4 + 2) % 10 = 6.
  plane.expected = [component, &table](int row, int column) {
    return table[colour_number(row, column)][component];
  };
  return plane;
}
