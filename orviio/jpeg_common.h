// What the JPEG reader and writer share: marker signatures and libjpeg's
// error handling.
#ifndef ORVIIO_JPEG_COMMON_H
#define ORVIIO_JPEG_COMMON_H

#include <cstdio>
// clang-format off
#include <csetjmp>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

// APP1 payloads start with these (sizeof includes the NULs that belong to
// the signatures).
constexpr unsigned char kJpegExifSignature[] = {'E', 'x', 'i', 'f', 0, 0};
constexpr char kJpegXmpSignature[] = "http://ns.adobe.com/xap/1.0/";

struct JpegErrorManager {
  jpeg_error_mgr pub;  // first, so that the manager's address is this one's
  jmp_buf jump;
  bool truncated;  // libjpeg met the end of the file early
};

// Prints libjpeg's message and jumps back to the caller's setjmp.
inline void jpeg_error_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  (*cinfo->err->output_message)(cinfo);
  longjmp(err->jump, 1);
}

// Like libjpeg's own (the first warning is printed), and notes truncation.
inline void jpeg_emit_message(j_common_ptr cinfo, int msg_level) {
  auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  if (msg_level >= 0) return;
  if (cinfo->err->msg_code == JWRN_JPEG_EOF) err->truncated = true;
  if (cinfo->err->num_warnings++ == 0) (*cinfo->err->output_message)(cinfo);
}

#endif
