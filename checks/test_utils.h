// Support shared by the check programs: test files and output places,
// primary images and their decoding, test images and encoders.
//
// Failures end the calling test case through Catch2 assertions; objects of
// the C interface that are returned belong to the caller.
#ifndef LIBORVI_CHECKS_TEST_UTILS_H
#define LIBORVI_CHECKS_TEST_UTILS_H

#include <liborvi/orvi.h>

#include <filesystem>
#include <string>

// liborviio_tests_data_directory + "/" + name.
std::string get_path_for_orviio_test_file(std::string name);

// A new context that has read the file at path; freed with orvi_context_free.
orvi_context* get_context_for_local_file(std::string path);

// get_context_for_local_file of tests_data_directory + "/" + name.
orvi_context* get_context_for_test_file(std::string name);

// LIBORVI_TEST_OUTPUT_DIR when it is set, else the folder liborvi_test_output
// of the first working directory, created when it does not exist.
std::filesystem::path get_tests_output_dir();

std::string get_tests_output_file_path(const char* name);

// Requires exactly one top-level image and returns the primary image handle.
orvi_image_handle* get_primary_image_handle(orvi_context* context);

// The handle decoded to planar RGB 4:4:4.
orvi_image* get_primary_image(orvi_image_handle* handle);

// The handle decoded to monochrome.
orvi_image* get_primary_image_mono(orvi_image_handle* handle);

// The handle decoded to YCbCr with the given chroma.
orvi_image* get_primary_image_ycbcr(orvi_image_handle* handle, orvi_chroma chroma);

// Adds an 8-bit plane to the image and fills width x height samples with 128.
void fill_new_plane(orvi_image* img, orvi_channel channel, int width, int height);

// A 1024 x 768 planar RGB image of six flat rectangles, or null when the
// image cannot be created.
orvi_image* createImage_RGB_planar();

// An encoder for the format, or the test case is skipped.
orvi_encoder* get_encoder_or_skip_test(orvi_compression_format format);

#endif
