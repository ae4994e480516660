// orvi-thumbnailer: writes a small PNG picture of a HEIF/AVIF file, from the
// thumbnail stored with its primary image or from the primary image itself.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "common.h"
#include "encoder_png.h"
#include "liborvi/orvi.h"

namespace {

// The run function works in one pass: it reads the options and the file, picks a source picture,
// decodes it, shrinks it if it is too large and hands it to the PNG encoder. The local decode
// lambda serves both the stored thumbnail and the primary image, so either one arrives in the
// colorspace and chroma that the encoder asks for. An empty image pointer is the signal that no
// usable thumbnail was found. From then on handle and image belong to the same picture, which
// scaling and encoding rely on.
void usage(const char* command) {
  std::fprintf(stderr, "usage: %s [-s size] [-p] <filename> <output>\n", command);
  std::fprintf(stderr,
               " -p   Render thumbnail from primary image, even if thumbnail is stored in "
               "image.\n");
}

// Stands in for a null message, because printing a null pointer through %s is undefined behaviour.
const char* message_of(const orvi_error& err) { return err.message ? err.message : ""; }

// The leading decimal number of the text, 0 when there is none; values past
// the range of int are held at its ends.
int leading_number(const char* s) {
  // A long may be wider than int, so the clamp has to come before the cast: 3000000000 gives
  // 2147483647 and not a wrapped value.
  long v = std::strtol(s, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int>(v);
}

// This and the next two are deleters for unique_ptr, which calls them only for a non-null pointer,
// so an empty owner releases nothing.
struct HandleOwner {
  void operator()(const orvi_image_handle* h) const { orvi_image_handle_release(h); }
};
struct ImageOwner {
  void operator()(const orvi_image* i) const { orvi_image_release(i); }
};
struct OptionsOwner {
  void operator()(orvi_decoding_options* o) const { orvi_decoding_options_free(o); }
};
using HandlePtr = std::unique_ptr<const orvi_image_handle, HandleOwner>;
using ImagePtr = std::unique_ptr<const orvi_image, ImageOwner>;

int run(int argc, char** argv) {
  // The longest side the output may have; a smaller picture is never enlarged to it.
  int size = 512;
  bool thumbnail_from_primary_image_only = false;

  int opt;
  while ((opt = getopt(argc, argv, "s:hpv")) != -1) {
    switch (opt) {
      case 's':
        size = leading_number(optarg);
        break;
      case 'p':
        thumbnail_from_primary_image_only = true;
        break;
      case 'v':
        orvi_examples::show_version();
        return 0;
      case 'h':
      default:
        usage(argv[0]);
        return 1;
    }
  }
  if (optind + 2 > argc) {
    usage(argv[0]);
    return 1;
  }
  const char* input_filename = argv[optind];
  const char* output_filename = argv[optind + 1];

  std::shared_ptr<orvi_context> context(orvi_context_alloc(),
                                        [](orvi_context* c) { orvi_context_free(c); });
  if (!context) {
    std::fprintf(stderr, "Could not create context object\n");
    return 1;
  }
  orvi_error err = orvi_context_read_from_file(context.get(), input_filename, nullptr);
  if (err.code != orvi_error_Ok) {
    std::fprintf(stderr, "Could not read HEIF file: %s\n", message_of(err));
    return 1;
  }

  orvi_image_handle* primary = nullptr;
  err = orvi_context_get_primary_image_handle(context.get(), &primary);
  if (err.code != orvi_error_Ok) {
    std::fprintf(stderr, "Could not read HEIF image : %s\n", message_of(err));
    return 1;
  }
  HandlePtr primary_handle(primary);

  PngEncoder writer;
  std::unique_ptr<orvi_decoding_options, OptionsOwner> options(orvi_decoding_options_alloc());
  if (!options) {
    std::fprintf(stderr, "Could not allocate decoding options\n");
    return 1;
  }

  // Decodes the image of the handle as the PNG writer takes it.
  auto decode = [&](const orvi_image_handle* h, ImagePtr* out) {
    writer.UpdateDecodingOptions(h, options.get());
    // Set after UpdateDecodingOptions, so this value stands whatever that call wrote.
    options->writer_hint = 1;
    orvi_image* decoded = nullptr;
    orvi_error e = orvi_decode_image(h, &decoded, writer.colorspace(false), writer.chroma(false, 8),
                                     options.get());
    // Success without a picture is turned into an error, so callers can go by the code alone: Ok
    // means that out holds an image.
    if (e.code == orvi_error_Ok && !decoded) {
      e = {orvi_error_Decoder_plugin_error, orvi_suberror_Decoder_returned_no_image, "no image"};
    }
    if (e.code == orvi_error_Ok) out->reset(decoded);
    return e;
  };

  // The stored thumbnail when there is one that decodes; otherwise the
  // primary image, as with -p.
  HandlePtr handle;
  ImagePtr image;
  if (!thumbnail_from_primary_image_only) {
    orvi_item_id thumbnail_id = 0;
    // Asks for one id at most, so further stored thumbnails are not tried.
    if (orvi_image_handle_get_list_of_thumbnail_IDs(primary_handle.get(), &thumbnail_id, 1) >= 1) {
      orvi_image_handle* thumbnail = nullptr;
      err = orvi_image_handle_get_thumbnail(primary_handle.get(), thumbnail_id, &thumbnail);
      if (err.code == orvi_error_Ok) {
        handle.reset(thumbnail);
        err = decode(handle.get(), &image);
      }
      // Covers both fetching the handle and decoding it. The image is still empty here, since
      // decode fills it only on success, and so the primary image is used below.
      if (err.code != orvi_error_Ok) {
        std::fprintf(stderr,
                     "Could not decode the stored thumbnail (%s); using the primary image\n",
                     message_of(err));
        handle.reset();
      }
    }
  }
  if (!image) {
    handle = std::move(primary_handle);
    err = decode(handle.get(), &image);
    if (err.code != orvi_error_Ok) {
      std::fprintf(stderr, "Could not decode HEIF image : %s\n", message_of(err));
      return 1;
    }
  }

  // The new size in 64 bits: height × size does not fit an int for every
  // image and size.
  const int64_t w = orvi_image_handle_get_width(handle.get());
  const int64_t h = orvi_image_handle_get_height(handle.get());
  // A size below 1 also enters this branch; both new sides then stay 0 and the run ends with the
  // error below.
  if (size < 1 || std::max(w, h) > size) {
    int64_t new_width = 0, new_height = 0;
    if (size >= 1 && w > h) {
      new_width = size;
      // 4000 x 3000 with size 512 becomes 512 x 384. The division rounds down, so 2000 x 1 would
      // become 512 x 0 and is refused.
      new_height = h * size / w;
    } else if (size >= 1 && h > 0) {
      new_height = size;
      new_width = w * size / h;
    }
    if (new_width <= 0 || new_height <= 0) {
      std::fprintf(stderr, "Zero thumbnail output size\n");
      return 1;
    }
    orvi_image* scaled = nullptr;
    // Neither new side exceeds size, so the casts to int lose nothing.
    err = orvi_image_scale_image(image.get(), &scaled, static_cast<int>(new_width),
                                 static_cast<int>(new_height), nullptr);
    if (err.code != orvi_error_Ok) {
      std::fprintf(stderr, "Could not scale image : %s\n", message_of(err));
      return 1;
    }
    // Releases the full-size picture, which had to live until the scaling was done.
    image.reset(scaled);
  }

  if (!orvi_examples::write_file_or_remove(output_filename, [&] {
        // The handle still describes the source picture at its unscaled size, while the image may
        // be the scaled one.
        return writer.Encode(handle.get(), image.get(), output_filename);
      })) {
    std::fprintf(stderr, "could not write image\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  orvi_init(nullptr);
  // All that run owns is destroyed when it returns, so its context, handles and images are gone
  // before orvi_deinit.
  int result = run(argc, argv);
  orvi_deinit();
  return result;
}
