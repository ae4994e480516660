// orvi-dec: decodes the images of a HEIF/AVIF file (or the frames of its
// image sequence) into ordinary image files.
#include <getopt.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common.h"
#include "encoder_jpeg.h"
#include "encoder_png.h"
#include "encoder_tiff.h"
#include "encoder_y4m.h"
#include "liborvi/orvi.h"
#include "orvi_dec_image.h"

namespace {

// These flags are plain ints at file scope because long_options holds the addresses of most of
// them and getopt_long stores the 1 there itself.
int option_quiet = 0;
int option_aux = 0;
int option_with_xmp = 0;
int option_with_exif = 0;
int option_skip_exif_offset = 0;
int option_no_colons = 0;
int option_list_decoders = 0;
int option_output_tiles = 0;
int option_sequence = 0;
int option_disable_limits = 0;
// -1 asks for the default level. run() stores a checked value from -1 to 9 here and hands it to
// the PNG writer.
int option_png_compression_level = -1;

// Carries the maximum from start_progress to on_progress, since neither uses its user-data
// pointer. Each new start overwrites it.
int max_value_progress = 0;

// An entry with a flag address makes getopt_long store the value and return 0, which lands in the
// default case of run(). An entry with a null flag returns its last field: a letter shares the
// case of the short option, while 1000 and 1001 lie outside the range of characters. The all-zero
// entry ends the table and must stay last.
const struct option long_options[] = {
    {"quality", required_argument, nullptr, 'q'},
    {"strict", no_argument, nullptr, 's'},
    {"decoder", required_argument, nullptr, 'd'},
    {"output", required_argument, nullptr, 'o'},
    {"quiet", no_argument, &option_quiet, 1},
    {"with-aux", no_argument, &option_aux, 1},
    {"with-xmp", no_argument, &option_with_xmp, 1},
    {"with-exif", no_argument, &option_with_exif, 1},
    {"skip-exif-offset", no_argument, &option_skip_exif_offset, 1},
    {"no-colons", no_argument, &option_no_colons, 1},
    {"list-decoders", no_argument, &option_list_decoders, 1},
    {"tiles", no_argument, &option_output_tiles, 1},
    {"sequence", no_argument, &option_sequence, 1},
    {"help", no_argument, nullptr, 'h'},
    {"chroma-upsampling", required_argument, nullptr, 'C'},
    {"png-compression-level", required_argument, nullptr, 1000},
    {"transparency-composition-mode", required_argument, nullptr, 1001},
    {"version", no_argument, nullptr, 'v'},
    {"disable-limits", no_argument, &option_disable_limits, 1},
    {nullptr, 0, nullptr, 0}};

// The text is written by hand and not built from long_options, so a new option needs a line here
// as well. It goes to standard error, and the caller picks the exit code.
void show_help(const char* argv0) {
  const std::string name = orvi_examples::program_name(argv0, "orvi-dec");
  orvi_examples::print_help_title(name);
  std::fprintf(stderr, "Usage: %s [options]  <input-image> [output-image]\n", name.c_str());
  std::fprintf(
      stderr,
      "\n"
      "The program determines the output file format from the output filename suffix.\n"
      "These suffixes are recognized: jpg, jpeg, png, tif, tiff, y4m. If no output filename is "
      "specified, 'jpg' is used.\n"
      "\n"
      "Options:\n"
      "  -h, --help                     show help\n"
      "  -v, --version                  show version\n"
      "  -q, --quality                  quality (for JPEG output)\n"
      "  -o, --output FILENAME          write output to FILENAME (optional)\n"
      "  -d, --decoder ID               use a specific decoder (see --list-decoders)\n"
      "      --with-aux                 also write auxiliary images (e.g. depth images)\n"
      "      --with-xmp                 write XMP metadata to file (output filename with .xmp "
      "suffix, further blocks numbered: -2.xmp, -3.xmp, ...)\n"
      "      --with-exif                write EXIF metadata to file (output filename with .exif "
      "suffix, further blocks numbered: -2.exif, -3.exif, ...)\n"
      "      --skip-exif-offset         skip EXIF metadata offset bytes\n"
      "      --no-colons                replace ':' characters in auxiliary image filenames with "
      "'_'\n"
      "      --list-decoders            list all available decoders (built-in and plugins)\n"
      "      --tiles                    output all image tiles as separate images\n"
      "      --quiet                    do not output status messages to console\n"
      "  -S, --sequence                 decode image sequence instead of still image\n"
      "  -C, --chroma-upsampling ALGO   Force chroma upsampling algorithm (nn = nearest-neighbor "
      "/ bilinear)\n"
      "      --png-compression-level #  Set to integer between 0 (fastest) and 9 (best). Use -1 "
      "for default.\n"
      "      --transparency-composition-mode MODE  Controls how transparent images are rendered "
      "when the output format\n"
      "                                            support transparency. MODE must be one of: "
      "white, black, checkerboard.\n"
      "      --disable-limits           disable all security limits (do not use in production "
      "environment)\n");
}

void start_progress(orvi_progress_step, int max_progress, void*) {
  max_value_progress = max_progress;
}

void on_progress(orvi_progress_step, int progress, void*) {
  // A maximum of 0 (or less) gives no percentage to show.
  if (max_value_progress <= 0) return;
  // The product is taken in 64 bits because progress * 100 passes the range of a 32-bit int from
  // about 21.5 million on. A progress of 3 out of 8 gives 37, rounded down.
  int64_t percent = int64_t{progress} * 100 / max_value_progress;
  // The carriage return lets the next percentage overwrite this one. Without a newline the text
  // could stay in the buffer, hence the flush; end_progress later moves on to a fresh line.
  std::printf("decoding image... %lld%%\r", static_cast<long long>(percent));
  std::fflush(stdout);
}

void end_progress(orvi_progress_step, void*) { std::printf("\n"); }

// Stricter than strtol, which also takes leading blanks and a plus sign. A lone "-" passes here,
// so the caller must still check that strtol used up some digits.
bool is_integer_string(const char* s) {
  if (*s == '\0') return false;
  if (!std::isdigit(static_cast<unsigned char>(*s)) && *s != '-') return false;
  for (const char* p = s + 1; *p; p++) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  }
  return true;
}

void show_png_compression_level_usage_warning() {
  std::fprintf(stderr,
               "Invalid PNG compression level. Has to be between 0 (fastest) and 9 (best).\n"
               "You can also use -1 to use the default compression level.\n");
}

// The leading decimal number of the text, 0 when there is none; values past
// the range of int are held at its ends.
int leading_number(const char* s) {
  errno = 0;
  // strtol stops at the first character that is no digit, so "85abc" gives 85. It holds values
  // beyond long at the ends of long, which the two tests below then bring into int.
  long v = std::strtol(s, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

std::string lower_case(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 0x7F have where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Deleter for ContextPtr, so that every return from run() frees the context.
struct ContextOwner {
  void operator()(orvi_context* c) const { orvi_context_free(c); }
};
using ContextPtr = std::unique_ptr<orvi_context, ContextOwner>;

// Turns a null message into "", because printing a null pointer with %s is undefined.
const char* message_of(const orvi_error& err) { return err.message ? err.message : ""; }

// The list of the file's tracks. 1 when a track cannot be read.
int list_tracks(const orvi_context* context) {
  int n = orvi_context_number_of_sequence_tracks(context);
  // A negative count would turn into a huge size_t in the vector below.
  if (n < 0) n = 0;
  std::printf("number of tracks: %d\n", n);
  std::vector<uint32_t> ids(static_cast<size_t>(n));
  if (n > 0) orvi_context_get_track_ids(context, ids.data());

  for (uint32_t id : ids) {
    orvi_track* track = orvi_context_get_track(context, id);
    if (!track) {
      // Standard output is flushed before each error message here, so that the lines already
      // listed come out ahead of it when both streams go to the same place.
      std::fflush(stdout);
      std::fprintf(stderr, "Could not read track #%u\n", id);
      return 1;
    }
    uint32_t handler = orvi_track_get_track_handler_type(track);
    std::printf("#%u : %s", id, orvi_examples::fourcc_to_string(handler).c_str());
    if (handler == orvi_track_type_image_sequence || handler == orvi_track_type_video) {
      uint16_t width = 0, height = 0;
      orvi_error err = orvi_track_get_image_resolution(track, &width, &height);
      if (err.code != orvi_error_Ok) {
        // Ends the line begun with the track's number. The track is a raw pointer, so this early
        // return has to release it by hand.
        std::printf("\n");
        std::fflush(stdout);
        std::fprintf(stderr, "Could not read track resolution: %s\n", message_of(err));
        orvi_track_release(track);
        return 1;
      }
      std::printf(" %ux%u", unsigned{width}, unsigned{height});
    } else {
      uint32_t entry = orvi_track_get_sample_entry_type_of_first_cluster(track);
      std::printf("\n  sample entry type: %s", orvi_examples::fourcc_to_string(entry).c_str());
      if (entry == 0x7572696d) {  // 'urim'
        const char* uri = nullptr;
        orvi_error err = orvi_track_get_urim_sample_entry_uri_of_first_cluster(track, &uri);
        // Unlike a missing resolution, an unreadable URI does not end the listing: the raw samples
        // of the track are still printed and the return value is not affected.
        if (err.code != orvi_error_Ok) {
          std::fflush(stdout);
          std::fprintf(stderr, "Cannot read 'urim'-track URI: %s\n", message_of(err));
        } else if (uri) {
          std::printf("\n  URI: %s", uri);
          orvi_string_release(uri);
        }
      }
      orvi_raw_sequence_sample* sample = nullptr;
      // Any result other than Ok ends the loop, so a read error looks the same as the end of the
      // track. Each sample is released before the next is fetched, and null data prints no bytes.
      while (orvi_track_get_next_raw_sequence_sample(track, &sample).code == orvi_error_Ok) {
        size_t size = 0;
        const uint8_t* data = orvi_raw_sequence_sample_get_data(sample, &size);
        std::printf("\n  raw sample:");
        for (size_t i = 0; data && i < size; i++) std::printf(" %x", unsigned{data[i]});
        orvi_raw_sequence_sample_release(sample);
        sample = nullptr;
      }
    }
    std::printf("\n");
    orvi_track_release(track);
  }
  return 0;
}

// Lists all tracks, then decodes one track frame by frame and writes each frame to its own file.
// Gives 0 at the end of the sequence, 1 when reading or decoding fails and 10 when a timestamp
// cannot be read; files written before that stay. A failed write is just noted in
// settings.write_failed, which run() turns into the exit code.
int decode_sequence(orvi_context* context, const std::string& stem, const std::string& suffix,
                    Encoder& writer, DecodeSettings& settings) {
  if (!orvi_context_has_sequence(context)) {
    std::fprintf(stderr, "File contains no image sequence\n");
    return 1;
  }
  if (list_tracks(context) != 0) return 1;

  std::unique_ptr<orvi_decoding_options, void (*)(orvi_decoding_options*)> options(
      orvi_decoding_options_alloc(), orvi_decoding_options_free);
  if (!options) {
    std::fprintf(stderr, "Could not allocate decoding options\n");
    return 1;
  }
  // The writer adjusts the options once, before the first frame, and the same options serve the
  // whole loop. The handle is null because frames come from a track, not from an image item.
  writer.UpdateDecodingOptions(nullptr, options.get());

  orvi_track* track = orvi_context_get_track(context, 0);
  if (!track) {
    std::fprintf(stderr, "File contains no visual sequence track\n");
    return 1;
  }
  // Declared after `options` and so destroyed before it. From here on each return releases the
  // track.
  std::unique_ptr<orvi_track, void (*)(orvi_track*)> track_owner(track, orvi_track_release);

  if (const char* id = orvi_track_get_gimi_track_content_id(track)) {
    std::printf("track content ID: %s\n", id);
    orvi_string_release(id);
  }

  if (const orvi_tai_clock_info* taic = orvi_track_get_tai_clock_info_of_first_cluster(track)) {
    std::printf("taic: %llu / %u / %d / %d\n",
                static_cast<unsigned long long>(taic->time_uncertainty), taic->clock_resolution,
                taic->clock_drift_rate, int{taic->clock_type});
  }

  for (uint64_t frame = 1;; frame++) {
    orvi_image* image = nullptr;
    orvi_error err = orvi_track_decode_next_image(track, &image, writer.colorspace(false),
                                                  writer.chroma(false, 8), options.get());
    // This test has to come before the general one, or the normal end of a sequence would be
    // reported as a failure.
    if (err.code == orvi_error_End_of_sequence) return 0;
    if (err.code != orvi_error_Ok) {
      std::fprintf(stderr, "%s\n", message_of(err));
      return 1;
    }
    if (!image) {
      // Success without a frame would never reach the end of the sequence.
      std::fprintf(stderr, "Frame %llu gave no image\n", static_cast<unsigned long long>(frame));
      return 1;
    }
    // Frees the frame at the end of each round and on the early return below, so no more than one
    // decoded frame is held by this loop.
    std::unique_ptr<orvi_image, void (*)(const orvi_image*)> image_owner(image, orvi_image_release);

    std::printf("sample duration %u\n", orvi_image_get_duration(image));
    if (const char* content_id = orvi_image_get_gimi_sample_content_id(image)) {
      std::printf("content ID %s\n", content_id);
      orvi_string_release(content_id);
    }
    orvi_tai_timestamp_packet* timestamp = nullptr;
    err = orvi_image_get_tai_timestamp(image, &timestamp);
    if (err.code != orvi_error_Ok) {
      std::fprintf(stderr, "%s\n", message_of(err));
      return 10;
    }
    // Ok with a null packet means that the frame has no timestamp to print, which is no error.
    if (timestamp) {
      std::printf("TAI timestamp: %llu\n",
                  static_cast<unsigned long long>(timestamp->tai_timestamp));
      orvi_tai_timestamp_packet_release(timestamp);
    }

    // The stem "out" and suffix "png" give out-1.png, out-2.png and so on. The counter also moves
    // on after a failed write, so the number in a name stays the position of the frame.
    std::string name = stem + "-" + std::to_string(frame) + "." + suffix;
    if (orvi_examples::write_file_or_remove(name,
                                            [&] { return writer.Encode(nullptr, image, name); })) {
      if (!settings.quiet) std::printf("Written to %s\n", name.c_str());
    } else {
      std::fprintf(stderr, "could not write image\n");
      settings.write_failed = true;
    }
  }
}

// Decodes every top-level image with a fresh set of options and writes it under its own stem. One
// bad image does not stop the loop; the result is 1 when the primary image fails, when there are
// no images or when options cannot be allocated. Failed writes are left to settings.write_failed.
int decode_still_images(orvi_context* context, const std::string& stem, const std::string& suffix,
                        Encoder& writer, DecodeSettings& settings, bool strict,
                        const char* decoder_id, const std::string& chroma_upsampling,
                        const std::string& transparency_composition_mode) {
  int n = orvi_context_get_number_of_top_level_images(context);
  if (n <= 0) {
    std::fprintf(stderr, "File doesn't contain any images\n");
    return 1;
  }
  if (!settings.quiet) std::printf("File contains %d image%s\n", n, n > 1 ? "s" : "");

  std::vector<orvi_item_id> ids(static_cast<size_t>(n));
  int count = orvi_context_get_list_of_top_level_image_IDs(context, ids.data(), n);
  if (count < 0) count = 0;
  // `ids` has n elements, so a larger count would make the loop read past its end.
  if (count > n) count = n;

  bool primary_failed = false;
  for (int i = 0; i < count; i++) {
    // A single image keeps the plain stem: "out" stays "out". With three images the stems are
    // out-1, out-2 and out-3, and a failed image leaves a gap in the numbers.
    std::string image_stem = count == 1 ? stem : stem + "-" + std::to_string(i + 1);

    orvi_image_handle* handle = nullptr;
    orvi_error err = orvi_context_get_image_handle(context, ids[static_cast<size_t>(i)], &handle);
    if (err.code != orvi_error_Ok) {
      // As an image that cannot be decoded: the others are still written.
      std::fprintf(stderr, "Could not read HEIF/AVIF image %d: %s\n", i, message_of(err));
      orvi_item_id primary = 0;
      // There is no handle to ask here, so the ids are compared instead. If even the primary id
      // cannot be read, the failure counts as that of the primary image and the run fails.
      if (orvi_context_get_primary_image_ID(context, &primary).code != orvi_error_Ok ||
          primary == ids[static_cast<size_t>(i)]) {
        primary_failed = true;
      }
      continue;
    }

    orvi_decoding_options* options = orvi_decoding_options_alloc();
    if (!options) {
      orvi_image_handle_release(handle);
      std::fprintf(stderr, "Could not allocate decoding options\n");
      return 1;
    }
    // The writer goes first, so the command-line settings assigned below win wherever both set the
    // same field.
    writer.UpdateDecodingOptions(handle, options);
    options->strict_decoding = strict ? 1 : 0;
    // The pointer is borrowed from argv, which outlives the options. It is null when -d was not
    // given.
    options->decoder_id = decoder_id;
    if (!settings.quiet) {
      options->start_progress = start_progress;
      options->on_progress = on_progress;
      options->end_progress = end_progress;
    }

    // run() lets just these two names or an empty string through. With the empty string both
    // fields keep the values they already have.
    if (chroma_upsampling == "nearest-neighbor") {
      options->color_conversion_options.chroma_upsampling = orvi_chroma_upsampling_nearest_neighbor;
      options->color_conversion_options.only_preferred_chroma_algorithm = 1;
    } else if (chroma_upsampling == "bilinear") {
      options->color_conversion_options.chroma_upsampling = orvi_chroma_upsampling_bilinear;
      options->color_conversion_options.only_preferred_chroma_algorithm = 1;
    }

    orvi_color_conversion_options_ext* ext = orvi_color_conversion_options_ext_alloc();
    // Hands the extension over to the options record, so it must not be freed separately. A new
    // one is needed for each image, because the record is freed at the end of each round.
    options->color_conversion_options_ext = ext;
    // The composition mode applies to writers that cannot store alpha; for the others the
    // transparency is left alone. A null extension is tolerated, and the library's own handling
    // then applies.
    if (ext && !writer.supports_alpha()) {
      if (transparency_composition_mode == "white") {
        ext->composition_mode = orvi_alpha_composition_mode_solid_color;
        ext->background_color[0] = ext->background_color[1] = ext->background_color[2] = 0xFFFF;
      } else if (transparency_composition_mode == "black") {
        ext->composition_mode = orvi_alpha_composition_mode_solid_color;
        ext->background_color[0] = ext->background_color[1] = ext->background_color[2] = 0;
      } else if (transparency_composition_mode == "checkerboard") {
        ext->composition_mode = orvi_alpha_composition_mode_checkerboard;
      }
    }

    int result = option_output_tiles
                     ? decode_image_tiles(handle, image_stem, suffix, options, writer, settings)
                     : decode_single_image(handle, image_stem, suffix, options, writer, settings);
    // An image that cannot be decoded (its message is out) does not keep the
    // others from being written; the tool fails when the primary image does.
    if (result != 0 && orvi_image_handle_is_primary_image(handle)) primary_failed = true;

    // The options record frees the extension it holds.
    orvi_image_handle_release(handle);
    orvi_decoding_options_free(options);
  }
  return primary_failed ? 1 : 0;
}

// Parses the options, settles the output name and its writer, and then opens the input. An unknown
// suffix is thus reported before the input is touched. The return value is the exit code of the
// tool.
int run(int argc, char** argv) {
  int quality = -1;
  bool strict = false;
  const char* decoder_id = nullptr;
  std::string output_filename;
  std::string chroma_upsampling;
  std::string transparency_composition_mode = "checkerboard";

  while (true) {
    int option_index = 0;
    // A colon marks a letter that takes an argument, found in optarg. When -1 comes back, optind
    // is the index of the first file argument.
    int c = getopt_long(argc, argv, "hq:sd:C:vo:S", long_options, &option_index);
    if (c == -1) break;
    switch (c) {
      case 'h':
        show_help(argv[0]);
        return 0;
      case '?':
        std::fprintf(stderr, "\n");
        show_help(argv[0]);
        return 0;
      case 'v':
        orvi_examples::show_version();
        return 0;
      case 'q':
        quality = leading_number(optarg);
        break;
      case 's':
        strict = true;
        break;
      case 'd':
        decoder_id = optarg;
        break;
      case 'o':
        output_filename = optarg;
        break;
      case 'S':
        option_sequence = 1;
        break;
      case 'C':
        chroma_upsampling = optarg;
        // The short form is expanded because decode_still_images compares with the long name.
        if (chroma_upsampling == "nn") chroma_upsampling = "nearest-neighbor";
        if (chroma_upsampling != "nearest-neighbor" && chroma_upsampling != "bilinear") {
          std::fprintf(stderr, "Undefined chroma upsampling algorithm.\n");
          std::exit(5);
        }
        break;
      case 1000: {
        // Both checks are needed: is_integer_string turns away "+5" and " 5", which strtol would
        // take, while the strtol result turns away "-", 10 and numbers too large for long.
        bool valid = is_integer_string(optarg);
        long level = 0;
        if (valid) {
          errno = 0;
          char* end = nullptr;
          level = std::strtol(optarg, &end, 10);
          valid = errno == 0 && end != optarg && *end == '\0' && level >= -1 && level <= 9;
        }
        if (!valid) {
          show_png_compression_level_usage_warning();
          std::exit(5);
        }
        option_png_compression_level = static_cast<int>(level);
        break;
      }
      case 1001:
        transparency_composition_mode = optarg;
        if (transparency_composition_mode != "white" && transparency_composition_mode != "black" &&
            transparency_composition_mode != "checkerboard") {
          std::fprintf(stderr,
                       "Unknown transparency composition mode. Must be one of: white, black, "
                       "checkerboard.\n");
          std::exit(5);
        }
        break;
      default:
        // Long options that store their flag themselves.
        break;
    }
  }

  // Tested once all options are parsed but before the file arguments are counted, so
  // --list-decoders works without an input file.
  if (option_list_decoders) {
    orvi_examples::list_all_decoders();
    return 0;
  }

  const int file_arguments = argc - optind;
  if (file_arguments < 1 || file_arguments > 2) {
    show_help(argv[0]);
    return 5;
  }
  const std::string input_filename = argv[optind];

  // A name given with -o wins, and a second file argument is then not used.
  if (output_filename.empty()) {
    if (file_arguments == 2) {
      output_filename = argv[optind + 1];
    } else {
      // Only the file name's own suffix is replaced; a dot in a folder name
      // is not a suffix.
      output_filename = orvi_examples::path_without_suffix(input_filename) + ".jpg";
    }
  }

  // Stem and suffix, from the last component of the output path.
  const size_t slash = output_filename.find_last_of('/');
  const size_t dot = output_filename.find_last_of('.');
  // In "out.d/photo" the dot is at 3 and the slash at 5, so the name has no suffix. Without this
  // test the stem would become "out".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    std::fprintf(stderr, "Unknown file type in %s\n", output_filename.c_str());
    return 1;
  }
  // "out/photo.PNG" gives the stem "out/photo", the given suffix "PNG" and, for choosing the
  // writer, "png".
  const std::string stem = output_filename.substr(0, dot);
  // The writer is chosen by the suffix in lower case; the files keep the
  // suffix as it was given (-o out.PNG writes out.PNG).
  const std::string given_suffix = output_filename.substr(dot + 1);
  const std::string suffix = lower_case(given_suffix);

  std::unique_ptr<Encoder> writer;
  if (suffix == "jpg" || suffix == "jpeg") {
    // -1 stands for "no -q given" and becomes 90.
    writer = std::make_unique<JpegEncoder>(quality == -1 ? 90 : quality);
  } else if (suffix == "png") {
    auto png = std::make_unique<PngEncoder>();
    png->compression_level = option_png_compression_level;
    writer = std::move(png);
  } else if (suffix == "tif" || suffix == "tiff") {
    writer = std::make_unique<TiffEncoder>();
  } else if (suffix == "y4m") {
    writer = std::make_unique<Y4MEncoder>();
  } else {
    std::fprintf(stderr, "Unknown file type in %s\n", output_filename.c_str());
    return 1;
  }

  // The check prints its own message, so its code is passed on without another one.
  int check = orvi_examples::check_for_valid_input_HEIF_file(input_filename);
  if (check != 0) return check;

  ContextPtr context(orvi_context_alloc());
  if (!context) {
    std::fprintf(stderr, "Could not create context object\n");
    return 1;
  }
  if (option_disable_limits) {
    // The limits are replaced before the file is read, so that reading already runs with them.
    orvi_context_set_security_limits(context.get(), orvi_get_disabled_security_limits());
  }
  orvi_error err = orvi_context_read_from_file(context.get(), input_filename.c_str(), nullptr);
  if (err.code != orvi_error_Ok) {
    std::fprintf(stderr, "Could not read HEIF/AVIF file: %s\n", message_of(err));
    return 1;
  }

  DecodeSettings settings;
  settings.quiet = option_quiet != 0;
  settings.with_aux = option_aux != 0;
  settings.with_xmp = option_with_xmp != 0;
  settings.with_exif = option_with_exif != 0;
  settings.skip_exif_offset = option_skip_exif_offset != 0;
  settings.no_colons = option_no_colons != 0;

  int result =
      option_sequence
          ? decode_sequence(context.get(), stem, given_suffix, *writer, settings)
          : decode_still_images(context.get(), stem, given_suffix, *writer, settings, strict,
                                decoder_id, chroma_upsampling, transparency_composition_mode);
  // A file that could not be written fails the run, after the others were
  // written.
  if (result == 0 && settings.write_failed) result = 1;
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  orvi_init(nullptr);
  // run() returns before orvi_deinit, so the context it owns is freed while the library is still
  // initialised.
  int result = run(argc, argv);
  orvi_deinit();
  return result;
}
