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
  bool truncated;       // the data ended early (the decode was stopped)
  bool image_complete;  // every row is decoded: what follows is not pixel data
};

// Prints libjpeg's message and jumps back to the caller's setjmp.
inline void jpeg_error_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  (*cinfo->err->output_message)(cinfo);
  longjmp(err->jump, 1);
}

// Like libjpeg's own (the first warning is printed), except that data which
// ends early, at the end of the file or at a marker inside the scan, is an
// error: libjpeg would fill the rest of the image and call it a success. The
// decode stops there, before the rest of the image costs any time.
inline void jpeg_emit_message(j_common_ptr cinfo, int msg_level) {
  auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  if (msg_level >= 0) return;
  if (cinfo->err->num_warnings++ == 0) (*cinfo->err->output_message)(cinfo);
  if (!err->image_complete &&
      (cinfo->err->msg_code == JWRN_JPEG_EOF || cinfo->err->msg_code == JWRN_HIT_MARKER)) {
    err->truncated = true;
    longjmp(err->jump, 1);
  }
}

#endif
