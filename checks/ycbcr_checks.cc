/*
 * Checks decoded YCbCr images for 4:2:0, 4:2:2 and 4:4:4 sampling with one pair of functions. Each
 * call decodes the primary image, describes what it expects and hands that to a shared require
 * function, then releases the image and the handle. The sampling only changes the plane sizes and
 * the size of a colour block in the chroma planes.
 */
#include "ycbcr_checks.h"

#include "colour_block.h"
#include "decode_checks.h"
#include "test_utils.h"

void check_ycbcr_image_size(orvi_context*& context, orvi_chroma chroma, int width, int height,
                            int depth) {
  orvi_image_handle* handle = get_primary_image_handle(context);
  orvi_image* img = get_primary_image_ycbcr(handle, chroma);

  // 4:2:2 and 4:2:0 halve the width, but only 4:2:0 halves the height: 32 x 20 gives 16 x 20 and
  // 16 x 10.
  int chroma_width = chroma == orvi_chroma_444 ? width : width / 2;
  int chroma_height = chroma == orvi_chroma_420 ? height / 2 : height;
  ImageShape shape;
  shape.present = {orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr};
  shape.width = width;
  shape.height = height;
  shape.planes = {{orvi_channel_Y, width, height, depth, depth},
                  {orvi_channel_Cb, chroma_width, chroma_height, depth, depth},
                  {orvi_channel_Cr, chroma_width, chroma_height, depth, depth}};
  require_image_shape(img, shape, 0);

  orvi_image_release(img);
  orvi_image_handle_release(handle);
}

namespace {

// Columns read by the 16-bit checks: every column in the first stripe, then
// the first column of each block, and in luma stripe 1 also column 2.
std::vector<int> sixteen_bit_columns(bool luma, int stripe) {
  if (stripe == 0) return all_columns(luma ? 32 : 16);
  if (!luma) return {0, 2, 4, 6, 8, 10, 12, 14};
  if (stripe == 1) return {0, 2, 4, 8, 12, 16, 20, 24, 28};
  return {0, 4, 8, 12, 16, 20, 24, 28};
}

}  // namespace

void check_ycbcr_image_content(orvi_context*& context, orvi_chroma chroma, bool sixteen_bit) {
  orvi_image_handle* handle = get_primary_image_handle(context);
  orvi_image* img = get_primary_image_ycbcr(handle, chroma);

  const orvi_channel channels[3] = {orvi_channel_Y, orvi_channel_Cb, orvi_channel_Cr};
  for (int k = 0; k < 3; k++) {
    bool luma = k == 0;
    // Five stripes cover the plane: 5 * 4 = 20 rows, or 5 * 2 = 10 for 4:2:0 chroma.
    int stripe_rows = !luma && chroma == orvi_chroma_420 ? 2 : 4;
    int block_columns = !luma && chroma != orvi_chroma_444 ? 2 : 4;
    bool half_width = !luma && chroma != orvi_chroma_444;

    PlaneContent plane;
    plane.channel = channels[k];
    plane.stride = sixteen_bit ? 128 : 64;
    plane.words = sixteen_bit;
    plane.hex_values = sixteen_bit;
    plane.rows = 5 * stripe_rows;
    plane.columns = [=](int row) {
      if (sixteen_bit) return sixteen_bit_columns(luma, row / stripe_rows);
      return half_width ? all_columns(16) : block_edge_columns();
    };
    // Scaling the block with the sampling makes chroma and luma agree on the colour: in 4:2:0,
    // chroma row 5, column 6 lies in stripe 2, block 3, as does luma row 10, column 12.
    plane.expected = [=](int row, int column) {
      const auto& table = sixteen_bit ? kColourYCbCr16 : kColourYCbCr8;
      return table[colour_number(row, column, stripe_rows, block_columns)][k];
    };
    require_plane_content(img, plane);
  }

  orvi_image_release(img);
  orvi_image_handle_release(handle);
}
