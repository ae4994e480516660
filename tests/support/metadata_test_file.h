// A HEIF file with metadata items, descriptive properties and region items,
// some of them broken on purpose, built with the independent test builder.
#ifndef ORVI_TESTS_SUPPORT_METADATA_TEST_FILE_H
#define ORVI_TESTS_SUPPORT_METADATA_TEST_FILE_H

#include "support/heif_builder.h"

namespace metadata_test_file {

// Item 1: a 4x4 'unci' RGB image with udes, taic, itai, pasp, clli, mdcv,
// cmin and cmex properties.
// Item 2: Exif (offset 0, then "MM\0*..."). Item 3: XMP, stored as a raw
// deflate stream (one stored block) with content_encoding "deflate".
// Item 4: a region item with a point (-3, 2), a polygon of two points and a
// referenced mask naming item 1. Items 5 to 7 are broken region items: a
// 'mask' reference to a missing item 99, a region count of 255 in a few
// bytes, a polygon of 65535 points. Item 8: a region item whose 'cdsc'
// reference names the missing item 99. Item 9: a region item with a
// deflate-coded 10 x 3 inline mask at (-1, 2), bytes A5 0F F0 C0. Item 10:
// the same coded bytes as a 10 x 4 mask, which they are too short for.
heif_builder::Bytes build();

inline const char* kXmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";

}  // namespace metadata_test_file

#endif
