// The libjpeg error manager of the JPEG decoder and encoder modules: a fatal
// error (and, while decoding, a sign of truncated or corrupt data) jumps back
// to the setjmp of the calling frame with the library's message kept.
//
// Every frame that calls setjmp on it is plain C-style code: no object with a
// destructor may be alive between the setjmp and the library calls.
#ifndef LIBORVI_CODECS_JPEG_ERROR_MANAGER_H
#define LIBORVI_CODECS_JPEG_ERROR_MANAGER_H

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#define ORVI_JPEG_STRINGIFY2(x) #x
#define ORVI_JPEG_STRINGIFY(x) ORVI_JPEG_STRINGIFY2(x)
// The library's version as text, e.g. "2.1.5".
#define ORVI_JPEG_VERSION_TEXT ORVI_JPEG_STRINGIFY(LIBJPEG_TURBO_VERSION)

namespace orvi_jpeg {

enum class Failure {
  none,
  library,    // a libjpeg error; the text is in message
  truncated,  // the stream ends (or its scan breaks off) before the image does
  corrupt,    // corrupt entropy data, reported as a warning by libjpeg
  memory,     // more memory than the cap allows
};

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  Failure failure;
  // Whether warnings about corrupt data end the decoding.
  bool strict;
  char message[JMSG_LENGTH_MAX];
};

inline void record_and_jump(j_common_ptr cinfo, Failure failure) {
  auto* mgr = reinterpret_cast<ErrorManager*>(cinfo->err);
  mgr->failure = failure;
  (*cinfo->err->format_message)(cinfo, mgr->message);
  std::longjmp(mgr->jump, 1);
}

inline void error_exit(j_common_ptr cinfo) {
  const int code = cinfo->err->msg_code;
  Failure failure = Failure::library;
  if (code == JERR_NO_BACKING_STORE || code == JERR_OUT_OF_MEMORY) failure = Failure::memory;
  if (code == JERR_INPUT_EOF) failure = Failure::truncated;
  record_and_jump(cinfo, failure);
}

// libjpeg goes on after a warning with made-up data. The end of the data
// (a fake EOI inserted by the source manager) and a scan that breaks off at a
// marker always end the decoding; other corrupt-data warnings do in strict mode.
inline void emit_message(j_common_ptr cinfo, int msg_level) {
  if (msg_level >= 0) return;  // trace messages
  cinfo->err->num_warnings++;
  const int code = cinfo->err->msg_code;
  if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER) record_and_jump(cinfo, Failure::truncated);
  auto* mgr = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (!mgr->strict) return;
  switch (code) {
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
      record_and_jump(cinfo, Failure::corrupt);
      break;
    default:
      break;
  }
}

inline void output_message(j_common_ptr) {}

inline jpeg_error_mgr* install(ErrorManager* mgr, bool strict) {
  jpeg_std_error(&mgr->pub);
  mgr->pub.error_exit = error_exit;
  mgr->pub.emit_message = emit_message;
  mgr->pub.output_message = output_message;
  mgr->failure = Failure::none;
  mgr->strict = strict;
  mgr->message[0] = '\0';
  return &mgr->pub;
}

}  // namespace orvi_jpeg

#endif
