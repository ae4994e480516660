// Owners of the OpenJPEG objects the decoder and encoder modules make.
#ifndef ORVI_CODECS_JPEG2000_OPENJPEG_OBJECTS_H
#define ORVI_CODECS_JPEG2000_OPENJPEG_OBJECTS_H

#include <openjpeg.h>

#include <memory>

namespace orvi_j2k {

struct CodecDeleter {
  void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamDeleter {
  void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageDeleter {
  void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

using Codec = std::unique_ptr<opj_codec_t, CodecDeleter>;
using Stream = std::unique_ptr<opj_stream_t, StreamDeleter>;
using OpjImage = std::unique_ptr<opj_image_t, ImageDeleter>;

}  // namespace orvi_j2k

#endif
