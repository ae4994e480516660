// The uncompressed test files of tests/data that the check programs read,
// one list for each kind, in the order in which the checks run them.
#ifndef LIBORVI_CHECKS_UNCI_TEST_FILES_H
#define LIBORVI_CHECKS_UNCI_TEST_FILES_H

// 8-bit RGB and RGBA, 30 x 20.
inline constexpr const char* kRgbFiles[] = {
    "uncompressed_comp_ABGR.heif",
    "uncompressed_comp_RGB.heif",
    "uncompressed_comp_RGB_tiled.heif",
    "uncompressed_comp_RGB_tiled_row_tile_align.heif",
    "uncompressed_comp_RGxB.heif",
    "uncompressed_comp_RGxB_tiled.heif",
    "uncompressed_pix_ABGR.heif",
    "uncompressed_pix_ABGR_tiled.heif",
    "uncompressed_pix_RGB.heif",
    "uncompressed_pix_RGB_tiled.heif",
    "uncompressed_pix_RGB_tiled_row_tile_align.heif",
    "uncompressed_pix_RGxB.heif",
    "uncompressed_pix_RGxB_tiled.heif",
    "uncompressed_row_ABGR.heif",
    "uncompressed_row_ABGR_tiled.heif",
    "uncompressed_row_RGB.heif",
    "uncompressed_row_RGB_tiled.heif",
    "uncompressed_row_RGB_tiled_row_tile_align.heif",
    "uncompressed_row_RGxB.heif",
    "uncompressed_row_RGxB_tiled.heif",
    "uncompressed_tile_ABGR_tiled.heif",
    "uncompressed_tile_RGB_tiled.heif",
    "uncompressed_tile_RGB_tiled_row_tile_align.heif",
    "uncompressed_tile_RGxB_tiled.heif",
    "uncompressed_pix_R8G8B8A8_bsz0_psz10_tiled.heif",
    "uncompressed_pix_R8G8B8A8_bsz0_psz5_tiled.heif",
    "uncompressed_pix_R8G8B8_bsz0_psz10_tiled.heif",
    "uncompressed_pix_R8G8B8_bsz0_psz5_tiled.heif",
};

// 16-bit RGB, 30 x 20.
inline constexpr const char* kRgb16Files[] = {
    "uncompressed_comp_B16R16G16.heif",       "uncompressed_comp_B16R16G16_tiled.heif",
    "uncompressed_pix_B16R16G16.heif",        "uncompressed_pix_B16R16G16_tiled.heif",
    "uncompressed_row_B16R16G16.heif",        "uncompressed_row_B16R16G16_tiled.heif",
    "uncompressed_tile_B16R16G16_tiled.heif",
};

// 7-bit RGB, 30 x 20.
inline constexpr const char* kRgb7Files[] = {
    "uncompressed_comp_R7+1G7+1B7+1_tiled.heif", "uncompressed_comp_R7G7B7_tiled.heif",
    "uncompressed_comp_R7G7+1B7_tiled.heif",     "uncompressed_pix_R7+1G7+1B7+1_tiled.heif",
    "uncompressed_pix_R7G7B7_tiled.heif",        "uncompressed_pix_R7G7+1B7_tiled.heif",
    "uncompressed_row_R7+1G7+1B7+1_tiled.heif",  "uncompressed_row_R7G7B7_tiled.heif",
    "uncompressed_row_R7G7+1B7_tiled.heif",      "uncompressed_tile_R7+1G7+1B7+1_tiled.heif",
    "uncompressed_tile_R7G7B7_tiled.heif",       "uncompressed_tile_R7G7+1B7_tiled.heif",
};

// 5-6-5 RGB, 30 x 20.
inline constexpr const char* kRgb565Files[] = {
    "uncompressed_comp_R5G6B5_tiled.heif",
    "uncompressed_pix_R5G6B5_tiled.heif",
    "uncompressed_row_R5G6B5_tiled.heif",
    "uncompressed_tile_R5G6B5_tiled.heif",
};

// 8-bit monochrome, 30 x 20.
inline constexpr const char* kMonoFiles[] = {
    "uncompressed_comp_M.heif",       "uncompressed_comp_M_tiled.heif",
    "uncompressed_pix_M.heif",        "uncompressed_pix_M_tiled.heif",
    "uncompressed_row_M.heif",        "uncompressed_row_M_tiled.heif",
    "uncompressed_tile_M_tiled.heif",
};

// YCbCr 4:4:4 in tiles, 30 x 20.
inline constexpr const char* kYCbCr444TiledFiles[] = {
    "uncompressed_comp_YUV_tiled.heif",
    "uncompressed_pix_YUV_tiled.heif",
    "uncompressed_row_YUV_tiled.heif",
    "uncompressed_tile_YUV_tiled.heif",
};

// YCbCr 4:2:2 and 4:2:0, 32 x 20, 8 and 16 bits.
inline constexpr const char* kYCbCr422Files[] = {
    "uncompressed_comp_VUY_422.heif", "uncompressed_comp_YUV_422.heif",
    "uncompressed_comp_YVU_422.heif", "uncompressed_mix_VUY_422.heif",
    "uncompressed_mix_YUV_422.heif",  "uncompressed_mix_YVU_422.heif",
};
// The 8-bit 4:2:0 files, used by both the size and the content checks of unci_ycbcr420_check.cc. A
// name added here must stand for a 32 x 20 image with chroma planes of 16 x 10 samples, and must
// hold the colour-block picture, because both checks run over the whole list. No count needs
// changing with it, as the checks walk from std::begin to std::end.
inline constexpr const char* kYCbCr420Files[] = {
    "uncompressed_comp_VUY_420.heif", "uncompressed_comp_YUV_420.heif",
    "uncompressed_comp_YVU_420.heif", "uncompressed_mix_VUY_420.heif",
    "uncompressed_mix_YUV_420.heif",  "uncompressed_mix_YVU_420.heif",
};
// The 16-bit files are kept apart from the 8-bit ones because the depth is an argument of the
// checks and not read from the name. The size check requires 16 bits for each plane, and the
// content check takes rows of 128 bytes and the 16-bit colour table. A file put in the wrong list
// would fail on its depth. Here the chroma planes are 16 x 20 samples: half the width, full
// height.
inline constexpr const char* kYCbCr422_16bitFiles[] = {
    "uncompressed_comp_Y16U16V16_422.heif",
    "uncompressed_mix_Y16U16V16_422.heif",
};
// These differ from the 16-bit 4:2:2 files in the chroma height alone: 10 rows in place of 20, so
// the content check takes chroma stripes of two rows in place of four. The luma plane is checked
// the same way in both. As with the other lists, the order here is the order in which Catch2 runs
// the files.
inline constexpr const char* kYCbCr420_16bitFiles[] = {
    "uncompressed_comp_Y16U16V16_420.heif",
    "uncompressed_mix_Y16U16V16_420.heif",
};

// Generic compression, 128 x 72.
inline constexpr const char* kGenericCompressionFiles[] = {
    "rgb_generic_compressed_defl.heif",         "rgb_generic_compressed_brotli.heif",
    "rgb_generic_compressed_tile_deflate.heif", "rgb_generic_compressed_zlib.heif",
    "rgb_generic_compressed_zlib_rows.heif",    "rgb_generic_compressed_zlib_tiled.heif",
};

#endif
