// orvi-enc: encodes PNG, JPEG, TIFF and YUV4MPEG2 images into one HEIF-family
// file, as still images, as images put together from tiles, or as an image
// sequence.
#include <getopt.h>
#include <sched.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "common.h"
#include "liborvi/orvi.h"
#include "orvi_enc.h"

// Turns the command line into one global settings object, chooses a codec and an encoder, and has
// the inputs encoded into a library context, which is then written as a single file. The stages in
// run build on each other: options are parsed and checked, then the format, the encoder and the
// list of inputs are settled, then encoding starts; a stage can end the run early with its own
// exit code. The helpers ahead of run read numbers, map formats to suffixes and names, and print
// help and encoder lists. The settings are global so that getopt_long can store flags straight
// into them.
orvi_enc::Settings orvi_enc::settings;

using orvi_enc::settings;

namespace {

// Both the size of the descriptor arrays and the limit handed to the library, so the two can't
// drift apart.
constexpr int kMaxDescriptors = 10;

// Options without a short form; their codes lie above every character.
enum LongOption {
  // Starting at 1000 keeps these codes apart from the short options, which getopt_long returns as
  // characters of at most 255; the rest count up from here. Both kinds meet in one switch.
  OPTION_NCLX_MATRIX_COEFFICIENTS = 1000,
  OPTION_NCLX_COLOUR_PRIMARIES,
  OPTION_NCLX_TRANSFER_CHARACTERISTIC,
  OPTION_NCLX_FULL_RANGE_FLAG,
  OPTION_PLUGIN_DIRECTORY,
  OPTION_PITM_DESCRIPTION,
  OPTION_USE_VVC,
  OPTION_USE_JPEG,
  OPTION_USE_JPEG2000,
  OPTION_USE_HTJ2K,
  OPTION_CUT_TILES,
  OPTION_TILED_IMAGE_WIDTH,
  OPTION_TILED_IMAGE_HEIGHT,
  OPTION_TILING_METHOD,
  OPTION_UNCI_COMPRESSION,
  OPTION_SEQUENCES_TIMEBASE,
  OPTION_SEQUENCES_DURATIONS,
  OPTION_SEQUENCES_FPS,
  OPTION_VERBOSE,
};

// getopt_long stores flags through an int pointer, so these can't be bool. The two alpha flags
// mean "off" and are carried over into the settings once all options are read.
int g_no_alpha_flag = 0;
int g_no_thumb_alpha_flag = 0;
int g_even_size_flag = 0;
int g_add_pyramid_flag = 0;

// With a null third field getopt_long returns the fourth value; with a pointer it stores that
// value there and returns 0. Unambiguous beginnings of a name are accepted too, which is how
// --unci-compression from the help text finds unci-compression-method; a second name with that
// beginning would end this. The entry with the null name marks the end of the table.
const option long_options[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'v'},
    {"quality", required_argument, nullptr, 'q'},
    {"output", required_argument, nullptr, 'o'},
    {"lossless", no_argument, nullptr, 'L'},
    {"thumb", required_argument, nullptr, 't'},
    {"verbose", no_argument, nullptr, OPTION_VERBOSE},
    {"params", no_argument, nullptr, 'P'},
    {"no-alpha", no_argument, &g_no_alpha_flag, 1},
    {"no-thumb-alpha", no_argument, &g_no_thumb_alpha_flag, 1},
    {"list-encoders", no_argument, &settings.list_encoders, 1},
    {"encoder", required_argument, nullptr, 'e'},
    {"bit-depth", required_argument, nullptr, 'b'},
    {"even-size", no_argument, &g_even_size_flag, 1},
    {"avif", no_argument, nullptr, 'A'},
    {"vvc", no_argument, nullptr, OPTION_USE_VVC},
    {"jpeg", no_argument, nullptr, OPTION_USE_JPEG},
    {"jpeg2000", no_argument, nullptr, OPTION_USE_JPEG2000},
    {"htj2k", no_argument, nullptr, OPTION_USE_HTJ2K},
    {"uncompressed", no_argument, nullptr, 'U'},
    {"unci-compression-method", required_argument, nullptr, OPTION_UNCI_COMPRESSION},
    {"matrix_coefficients", required_argument, nullptr, OPTION_NCLX_MATRIX_COEFFICIENTS},
    {"colour_primaries", required_argument, nullptr, OPTION_NCLX_COLOUR_PRIMARIES},
    {"transfer_characteristic", required_argument, nullptr, OPTION_NCLX_TRANSFER_CHARACTERISTIC},
    {"full_range_flag", required_argument, nullptr, OPTION_NCLX_FULL_RANGE_FLAG},
    {"enable-two-colr-boxes", no_argument, &settings.two_colr_boxes, 1},
    {"premultiplied-alpha", no_argument, &settings.premultiplied_alpha, 1},
    {"plugin-directory", required_argument, nullptr, OPTION_PLUGIN_DIRECTORY},
    {"benchmark", no_argument, &settings.run_benchmark, 1},
    {"enable-metadata-compression", no_argument, &settings.metadata_compression, 1},
    {"pitm-description", required_argument, nullptr, OPTION_PITM_DESCRIPTION},
    {"chroma-downsampling", required_argument, nullptr, 'C'},
    {"cut-tiles", required_argument, nullptr, OPTION_CUT_TILES},
    {"tiled-input", no_argument, nullptr, 'T'},
    {"tiled-image-width", required_argument, nullptr, OPTION_TILED_IMAGE_WIDTH},
    {"tiled-image-height", required_argument, nullptr, OPTION_TILED_IMAGE_HEIGHT},
    {"tiled-input-x-y", no_argument, &settings.tiled_input_x_y, 1},
    {"tiling-method", required_argument, nullptr, OPTION_TILING_METHOD},
    {"add-pyramid-group", no_argument, &g_add_pyramid_flag, 1},
    {"sequence", no_argument, nullptr, 'S'},
    {"timebase", required_argument, nullptr, OPTION_SEQUENCES_TIMEBASE},
    {"duration", required_argument, nullptr, OPTION_SEQUENCES_DURATIONS},
    {"fps", required_argument, nullptr, OPTION_SEQUENCES_FPS},
    {nullptr, no_argument, nullptr, 0}};

// A decimal integer from the leading digits of the text (after blanks and a
// sign), 0 when there are none. Values past the int range saturate.
int parse_decimal(const char* text) {
  errno = 0;
  long v = std::strtol(text, nullptr, 10);
  // "12abc" gives 12, and "3000000000" gives 2147483647 rather than a wrapped negative number.
  return static_cast<int>(std::clamp<long>(v, INT_MIN, INT_MAX));
}

// An unsigned number in decimal, hexadecimal (0x) or octal (leading 0), cut
// to 16 bits.
uint16_t parse_u16_any_base(const char* text) {
  // Base 0 lets the prefix choose: "9" is 9, "0x10" is 16, "010" is 8. The cut keeps the low bits,
  // so 65537 becomes 1.
  unsigned long v = std::strtoul(text, nullptr, 0);
  return static_cast<uint16_t>(v & 0xFFFF);
}

// A signed number in any of those bases, held to the int range.
int parse_int_any_base(const char* text) {
  long v = std::strtol(text, nullptr, 0);
  return static_cast<int>(std::clamp<long>(v, INT_MIN, INT_MAX));
}

// Timebase and frame duration from a frame rate. A rate that is not a
// finite number above 0 as a whole, or that gives a duration outside the
// int range, gives duration 0, which the settings check refuses.
void set_fps(const char* text) {
  // Stored as 1001 ticks of 30000. The path below would give 3003 ticks of 90000, the same rate in
  // larger numbers; other spellings such as "29.970" take it.
  if (std::strcmp(text, "29.97") == 0) {
    settings.sequence_timebase = 30000;
    settings.sequence_durations = 1001;
    return;
  }
  // Set first, so that each early return below leaves duration 0 behind, also in place of a value
  // from an earlier --duration.
  settings.sequence_timebase = 90000;
  settings.sequence_durations = 0;

  char* end = nullptr;
  errno = 0;
  double rate = std::strtod(text, &end);
  // strtod accepts "inf" and "nan" and stops at the first foreign character, so both the number
  // and the end of the text are tested: "25fps" is refused, as are "0" and "-5".
  if (end == text || *end != '\0' || errno == ERANGE || !std::isfinite(rate) || rate <= 0) return;
  // Rounds to the nearest tick: 25 gives 3600, and 23.976 gives about 3753.75, so 3754.
  double duration = std::floor(90000.0 / rate + 0.5);
  // Tested as a double because converting a value outside the int range is undefined. Rates above
  // 180000 round to 0 ticks and stop here, as do tiny ones such as 0.00001, which would need
  // 9000000000.
  if (!std::isfinite(duration) || duration < 1 || duration > INT_MAX) return;
  settings.sequence_durations = static_cast<int>(duration);
}

std::string lowered(std::string s) {
  // tolower is defined only for EOF and unsigned char values, so a negative char, as in UTF-8
  // names, has to be cast first.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool ends_with(const std::string& str, const std::string& suffix) {
  // The length test comes first; without it the start position would wrap around for a string
  // shorter than the suffix.
  return str.size() >= suffix.size() &&
         str.compare(str.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Names the output when none is given. The four real suffixes are the ones
// guess_compression_format_from_filename knows; the other formats, such as JPEG, get "data".
std::string suffix_for_compression_format(orvi_compression_format format) {
  switch (format) {
    case orvi_compression_HEVC:
      return "heic";
    case orvi_compression_AV1:
      return "avif";
    case orvi_compression_VVC:
      return "vvic";
    case orvi_compression_JPEG2000:
      return "hej2";
    default:
      return "data";
  }
}

// Looks at the end of the name only and ignores case: "A.HEIC" is HEVC. The result has two uses in
// run: it picks the format when no option does, and it tells whether the last argument is an
// output name. A suffix added here therefore also changes which arguments count as inputs.
orvi_compression_format guess_compression_format_from_filename(const std::string& filename) {
  const std::string name = lowered(filename);
  if (ends_with(name, ".avif")) return orvi_compression_AV1;
  if (ends_with(name, ".vvic")) return orvi_compression_VVC;
  if (ends_with(name, ".heic")) return orvi_compression_HEVC;
  if (ends_with(name, ".hej2")) return orvi_compression_JPEG2000;
  return orvi_compression_undefined;
}

const char* get_compression_format_name(orvi_compression_format format) {
  switch (format) {
    case orvi_compression_HEVC:
      return "HEVC";
    case orvi_compression_AVC:
      return "AVC";
    case orvi_compression_JPEG:
      return "JPEG";
    case orvi_compression_AV1:
      return "AV1";
    case orvi_compression_VVC:
      return "VVC";
    case orvi_compression_JPEG2000:
      return "JPEG 2000";
    case orvi_compression_uncompressed:
      return "Uncompressed";
    case orvi_compression_HTJ2K:
      return "HT-J2K";
    default:
      return "unknown";
  }
}

using orvi_examples::text_or_empty;

// Goes to stderr and leaves the exit code to the caller. Nothing ties this text to long_options,
// so a changed option has to be changed in both.
void show_help(const char* argv0) {
  const std::string name = orvi_examples::program_name(argv0, "orvi-enc");
  orvi_examples::print_help_title(name);
  std::cerr
      << "Usage: " << name << " [options] <input-image> ...\n"
      << "\n"
      << "When specifying multiple source images, they will all be saved into the same HEIF/AVIF "
         "file.\n"
      << "\n"
      << "Some encoders (x265, aom) let you pass-through any parameters by prefixing them with the "
         "encoder name.\n"
      << "For example, you may pass any x265 parameter by prefixing it with 'x265:'. For example, "
         "to set\n"
      << "the 'ctu' parameter, you will have to set 'x265:ctu' in liborvi (e.g.: -p "
         "x265:ctu=64).\n"
      << "Note that when using the prefix, liborvi cannot tell you which parameters and values are "
         "supported.\n"
      << "\n"
      << "Options:\n"
      << "  -h, --help        show help\n"
      << "  -v, --version     show version\n"
      << "  -q, --quality     set output quality (0-100) for lossy compression\n"
      << "  -L, --lossless    generate lossless output (-q has no effect). Image will be encoded "
         "as RGB (matrix_coefficients=0).\n"
      << "  -t, --thumb #     generate thumbnail with maximum size # (default: off)\n"
      << "      --no-alpha    do not save alpha channel\n"
      << "      --no-thumb-alpha  do not save alpha channel in thumbnail image\n"
      << "  -o, --output          output filename (optional)\n"
      << "      --verbose         enable logging output (more will increase logging level)\n"
      << "  -P, --params          show all encoder parameters and exit, input file not required "
         "or used.\n"
      << "  -b, --bit-depth #     bit-depth of generated HEIF/AVIF file when using 16-bit PNG "
         "input (default: 10 bit)\n"
      << "  -p                    set encoder parameter (NAME=VALUE)\n"
      << "  -A, --avif            encode as AVIF (not needed if output filename with .avif suffix "
         "is provided)\n"
      << "      --vvc             encode as VVC (experimental)\n"
      << "      --jpeg            encode as JPEG\n"
      << "      --jpeg2000        encode as JPEG 2000 (experimental)\n"
      << "      --htj2k           encode as High Throughput JPEG 2000 (experimental)\n"
      << "  -U, --uncompressed             encode as uncompressed image (according to ISO "
         "23001-17) (EXPERIMENTAL)\n"
      << "      --unci-compression METHOD  choose one of these methods: none, deflate, zlib, "
         "brotli.\n"
      << "      --list-encoders         list all available encoders for all compression formats\n"
      << "  -e, --encoder ID            select encoder to use (the IDs can be listed with "
         "--list-encoders)\n"
      << "      --plugin-directory DIR  load all codec plugins in the directory\n"
      << "  --matrix_coefficients     nclx profile: color conversion matrix coefficients, "
         "default=6 (see h.273)\n"
      << "  --colour_primaries        nclx profile: color primaries (see h.273)\n"
      << "  --transfer_characteristic nclx profile: transfer characteristics (see h.273)\n"
      << "  --full_range_flag         nclx profile: full range flag, default: 1\n"
      << "  --enable-two-colr-boxes   will write both an ICC and an nclx color profile if both "
         "are present\n"
      << "  --premultiplied-alpha     input image has premultiplied alpha\n"
      << "  -C,--chroma-downsampling ALGO   force chroma downsampling algorithm (nn = "
         "nearest-neighbor / average / sharp-yuv)\n"
      << "                                  (sharp-yuv makes edges look sharper when using YUV420 "
         "with bilinear chroma upsampling)\n"
      << "  --benchmark               measure encoding time, PSNR, and output file size\n"
      << "  --pitm-description TEXT   (experimental) set user description for primary image\n"
      << "\n"
      << "tiling:\n"
      << "  --cut-tiles #             cuts the input image into square tiles of the given width\n"
      << "  -T,--tiled-input          input is a set of tile images (only provide one filename "
         "with two tile position numbers).\n"
      << "                            For example, 'tile-01-05.jpg' would be a valid input "
         "filename.\n"
      << "                            You only have to provide the filename of one tile as input, "
         "orvi-enc will scan the directory\n"
      << "                            for the other tiles and determine the range of tiles "
         "automatically.\n"
      << "  --tiled-image-width #     override image width of tiled image\n"
      << "  --tiled-image-height #    override image height of tiled image\n"
      << "  --tiled-input-x-y         usually, the first number in the input tile filename should "
         "be the y position.\n"
      << "                            With this option, this can be swapped so that the first "
         "number is x, the second number y.\n"
      << "  --tiling-method METHOD    choose one of these methods: grid, unci. The default is "
         "'grid'.\n"
      << "\n"
      << "sequences:\n"
      << "  -S, --sequence            encode input images as sequence (input filenames with a "
         "number will pull in all files with this pattern).\n"
      << "      --timebase #          set clock ticks/second for sequence\n"
      << "      --duration #          set frame duration (default: 1)\n"
      << "      --fps #               set timebase and duration based on fps\n";
}

// The IDs printed here are what -e is compared with. The first entry is marked as default because
// run takes descriptors[0] when no ID is given.
void show_list_of_encoders(const orvi_encoder_descriptor* const* descriptors, int count) {
  for (int i = 0; i < count; i++) {
    std::cout << "- " << text_or_empty(orvi_encoder_descriptor_get_id_name(descriptors[i])) << " = "
              << text_or_empty(orvi_encoder_descriptor_get_name(descriptors[i]));
    if (i == 0) std::cout << " [default]";
    std::cout << "\n";
  }
}

// The descriptors of a format, at most kMaxDescriptors, however many the
// library counts.
int get_descriptors(orvi_compression_format format, const orvi_encoder_descriptor** out) {
  // The count is clamped because callers use it as the limit for their arrays of kMaxDescriptors:
  // 12 becomes 10, and a negative result becomes 0.
  int n = orvi_get_encoder_descriptors(format, nullptr, out, kMaxDescriptors);
  return std::clamp(n, 0, kMaxDescriptors);
}

void show_list_of_all_encoders() {
  struct Heading {
    orvi_compression_format format;
    const char* name;
  };
  constexpr Heading headings[] = {
      {orvi_compression_AVC, "AVC"},
      {orvi_compression_AV1, "AVIF"},
      {orvi_compression_HEVC, "HEIC"},
      {orvi_compression_JPEG, "JPEG"},
      {orvi_compression_JPEG2000, "JPEG 2000"},
      {orvi_compression_HTJ2K, "JPEG 2000 (HT)"},
      {orvi_compression_uncompressed, "Uncompressed"},
      {orvi_compression_VVC, "VVIC"},
  };
  // Needs no context or encoder, only the descriptors. A format without encoders still prints its
  // heading, with an empty list.
  for (const Heading& h : headings) {
    std::cout << h.name << " encoders:\n";
    const orvi_encoder_descriptor* descriptors[kMaxDescriptors] = {};
    int n = get_descriptors(h.format, descriptors);
    show_list_of_encoders(descriptors, n);
  }
}

void list_encoder_parameters(orvi_encoder* encoder) {
  std::cerr << "Parameters for encoder `" << text_or_empty(orvi_encoder_get_name(encoder))
            << "`:\n";

  const orvi_encoder_parameter* const* params = orvi_encoder_list_parameters(encoder);
  // The list ends with a null entry; a null list prints the title alone.
  for (int i = 0; params && params[i]; i++) {
    const char* name = orvi_encoder_parameter_get_name(params[i]);
    if (!name) continue;
    const bool has_default = orvi_encoder_has_default(encoder, name) != 0;

    switch (orvi_encoder_parameter_get_type(params[i])) {
      // Builds one line piece by piece, such as "  level, default=4, [0;9], {0, 4, 9}"; parts the
      // encoder doesn't report are left out.
      case orvi_encoder_parameter_type_integer: {
        std::cerr << "  " << name;
        int value = 0;
        if (has_default &&
            orvi_encoder_get_parameter_integer(encoder, name, &value).code == orvi_error_Ok) {
          std::cerr << ", default=" << value;
        }
        int have_minimum = 0, have_maximum = 0, minimum = 0, maximum = 0, num_valid = 0;
        const int* valid = nullptr;
        orvi_error err = orvi_encoder_parameter_integer_valid_values(
            encoder, name, &have_minimum, &have_maximum, &minimum, &maximum, &num_valid, &valid);
        if (err.code == orvi_error_Ok) {
          if (have_minimum || have_maximum) std::cerr << ", [" << minimum << ";" << maximum << "]";
          if (num_valid > 0 && valid) {
            std::cerr << ", {";
            for (int k = 0; k < num_valid; k++) std::cerr << (k ? ", " : "") << valid[k];
            std::cerr << "}";
          }
        }
        std::cerr << "\n";
        break;
      }
      case orvi_encoder_parameter_type_boolean: {
        std::cerr << "  " << name;
        int value = 0;
        if (has_default &&
            orvi_encoder_get_parameter_boolean(encoder, name, &value).code == orvi_error_Ok) {
          std::cerr << ", default=" << (value ? "true" : "false");
        }
        std::cerr << "\n";
        break;
      }
      case orvi_encoder_parameter_type_string: {
        std::cerr << "  " << name;
        // A zeroed buffer, read only when the call says it was written.
        char value[50] = {};
        if (has_default &&
            orvi_encoder_get_parameter_string(encoder, name, value, sizeof(value)).code ==
                orvi_error_Ok) {
          // Holds the text to 49 characters and a terminator even if the call filled all 50 bytes.
          value[sizeof(value) - 1] = '\0';
          std::cerr << ", default=" << value;
        }
        const char* const* valid = nullptr;
        orvi_error err = orvi_encoder_parameter_string_valid_values(encoder, name, &valid);
        if (err.code == orvi_error_Ok && valid) {
          std::cerr << ", { ";
          // Unlike the integer values, which come with a count, the strings end with a null
          // pointer.
          for (int k = 0; valid[k]; k++) std::cerr << (k ? "," : "") << valid[k];
          std::cerr << " }";
        }
        std::cerr << "\n";
        break;
      }
      // Types other than these three print nothing, not even the name, because each case prints
      // its own.
      default:
        break;
    }
  }
}

// The processors this process may run on (its CPU affinity), at least 1.
int affinity_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Process 0 means the caller itself. The call fails when the kernel's mask is larger than the
  // fixed set, for instance, and one processor is then assumed.
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

// An encoder with a "threads" parameter (x265, aom) runs on the processors
// of this process by default, within the parameter's range; -p threads=N
// sets it afterwards.
void default_to_affinity_threads(orvi_encoder* encoder) {
  int have_minimum = 0, have_maximum = 0, minimum = 0, maximum = 0, num_valid = 0;
  const int* valid = nullptr;
  // Doubles as the test for the parameter: when the call reports an error for "threads", the
  // encoder is left as it is.
  if (orvi_encoder_parameter_integer_valid_values(encoder, "threads", &have_minimum, &have_maximum,
                                                  &minimum, &maximum, &num_valid, &valid)
          .code != orvi_error_Ok) {
    return;
  }
  int threads = affinity_processors();
  // Limits apply only where the encoder reports them. With 32 processors and a maximum of 16 the
  // result is 16; the minimum is applied last and so has the final say.
  if (have_maximum) threads = std::min(threads, maximum);
  if (have_minimum) threads = std::max(threads, minimum);
  (void)orvi_encoder_set_parameter_integer(encoder, "threads", threads);
}

// Applies the -p list. 0, or 5 after a message.
int set_params(orvi_encoder* encoder, const std::vector<std::string>& params) {
  // Applied in command-line order; the first bad entry ends the loop, with the earlier ones
  // already set.
  for (const std::string& p : params) {
    // Splits at the first '=', so the value may hold more of them: "a=b=c" sets a to "b=c". An
    // empty name ("=64") or an empty value ("ctu=") is refused.
    const size_t eq = p.find('=');
    if (eq == std::string::npos || eq == 0 || eq == p.size() - 1) {
      std::cerr << "Encoder parameter must be in the format 'name=value'\n";
      return 5;
    }
    const std::string name = p.substr(0, eq);
    const std::string value = p.substr(eq + 1);
    orvi_error err = orvi_encoder_set_parameter(encoder, name.c_str(), value.c_str());
    if (err.code != orvi_error_Ok) {
      std::cerr << "Error: " << text_or_empty(err.message) << "\n";
      return 5;
    }
  }
  return 0;
}

// This deleter and the two below hand library objects back when their unique_ptr goes, which lets
// run return from any point without clean-up code. unique_ptr doesn't call them for null.
struct ContextOwner {
  void operator()(orvi_context* c) const { orvi_context_free(c); }
};
struct EncoderOwner {
  void operator()(orvi_encoder* e) const { orvi_encoder_release(e); }
};
struct OptionsOwner {
  void operator()(orvi_encoding_options* o) const { orvi_encoding_options_free(o); }
};

// Everything after orvi_init: the exit code of the run.
int run(int argc, char** argv) {
  // The -p entries wait here in order, since the encoder they belong to is created only after all
  // options are read.
  std::vector<std::string> raw_params;

  while (true) {
    int option_index = 0;
    // A colon marks a short option with an argument, so P and p differ: P shows the parameters, p
    // takes NAME=VALUE. The letters have to agree with the codes in long_options, as both forms
    // share a case below.
    int c = getopt_long(argc, argv, "hq:Lo:vPp:t:b:Ae:C:TSU", long_options, &option_index);
    if (c == -1) break;

    switch (c) {
      case 'h':
        show_help(argv[0]);
        return 0;
      case 'v':
        orvi_examples::show_version();
        return 0;
      case 'q':
        settings.quality = parse_decimal(optarg);
        break;
      case 'L':
        settings.lossless = true;
        break;
      case 'o':
        settings.output_filename = optarg;
        break;
      case OPTION_VERBOSE:
        settings.logging_level++;
        break;
      case 'P':
        settings.option_show_parameters = true;
        break;
      case 'p':
        raw_params.emplace_back(optarg);
        break;
      case 't':
        settings.thumbnail_bbox_size = parse_decimal(optarg);
        break;
      case 'e':
        // Kept as a pointer into argv, which lasts as long as the program; null later means that
        // no ID was asked for.
        settings.encoderId = optarg;
        break;
      case 'b':
        settings.output_bit_depth = parse_decimal(optarg);
        break;
      case 'A':
        settings.force_enc_av1f = true;
        break;
      case 'U':
        settings.force_enc_uncompressed = true;
        break;
      case OPTION_USE_VVC:
        settings.force_enc_vvc = true;
        break;
      case OPTION_USE_JPEG:
        settings.force_enc_jpeg = true;
        break;
      case OPTION_USE_JPEG2000:
        settings.force_enc_jpeg2000 = true;
        break;
      case OPTION_USE_HTJ2K:
        settings.force_enc_htj2k = true;
        break;
      case OPTION_UNCI_COMPRESSION: {
        const std::string method = optarg;
        if (method == "none") {
          settings.unci_compression = orvi_metadata_compression_off;
        } else if (method == "deflate") {
          settings.unci_compression = orvi_metadata_compression_deflate;
        } else if (method == "zlib") {
          settings.unci_compression = orvi_metadata_compression_zlib;
        } else if (method == "brotli") {
          settings.unci_compression = orvi_metadata_compression_brotli;
        } else {
          std::cerr << "Invalid unci compression method '" << method << "'\n";
          return 5;
        }
        break;
      }
      case OPTION_NCLX_MATRIX_COEFFICIENTS:
        settings.nclx_matrix_coefficients = parse_u16_any_base(optarg);
        break;
      case OPTION_NCLX_COLOUR_PRIMARIES:
        settings.nclx_colour_primaries = parse_u16_any_base(optarg);
        break;
      case OPTION_NCLX_TRANSFER_CHARACTERISTIC:
        settings.nclx_transfer_characteristic = parse_u16_any_base(optarg);
        break;
      case OPTION_NCLX_FULL_RANGE_FLAG:
        settings.nclx_full_range = parse_decimal(optarg);
        break;
      case OPTION_PLUGIN_DIRECTORY: {
        int count = 0;
        // Loaded while parsing, so that the plugins are in place when descriptors are looked up.
        // The message below goes by the --verbose count so far, so --verbose has to stand before
        // this option to bring it out.
        orvi_error err = orvi_load_plugins(optarg, nullptr, &count, 0);
        if (err.code != orvi_error_Ok) {
          std::cerr << "Error loading liborvi plugins.\n";
          return 1;
        }
        if (settings.logging_level > 0) {
          std::cout << count << " plugins loaded from directory " << optarg << "\n";
        }
        break;
      }
      case OPTION_PITM_DESCRIPTION:
        settings.property_pitm_description = optarg;
        break;
      case 'C': {
        const std::string algo = optarg;
        // The short form is stored as the long one, so that the code that fills the encoding
        // options has a single spelling to compare.
        if (algo == "nn") {
          settings.chroma_downsampling = "nearest-neighbor";
        } else if (algo == "nearest-neighbor" || algo == "average" || algo == "sharp-yuv") {
          settings.chroma_downsampling = algo;
        } else {
          std::cerr << "Undefined chroma downsampling algorithm.\n";
          return 5;
        }
        break;
      }
      case OPTION_CUT_TILES:
        settings.cut_tiles = parse_decimal(optarg);
        break;
      case 'T':
        settings.use_tiling = true;
        break;
      case OPTION_TILED_IMAGE_WIDTH:
        settings.tiled_image_width = parse_int_any_base(optarg);
        break;
      case OPTION_TILED_IMAGE_HEIGHT:
        settings.tiled_image_height = parse_int_any_base(optarg);
        break;
      case OPTION_TILING_METHOD: {
        const std::string method = optarg;
        if (method != "grid" && method != "unci") {
          std::cerr << "Invalid tiling method '" << method << "'\n";
          return 5;
        }
        settings.tiling_method = method;
        break;
      }
      case 'S':
        settings.encode_sequence = true;
        break;
      case OPTION_SEQUENCES_TIMEBASE:
        settings.sequence_timebase = parse_decimal(optarg);
        break;
      case OPTION_SEQUENCES_DURATIONS:
        settings.sequence_durations = parse_decimal(optarg);
        break;
      case OPTION_SEQUENCES_FPS:
        // Sets both timebase and duration, so with --timebase or --duration on the same command
        // line the later option wins.
        set_fps(optarg);
        break;
      // Flag options also land here, with code 0, after getopt_long has stored their value. An
      // unknown option doesn't end the run.
      default:
        // Unknown options and missing arguments: getopt_long has said so.
        break;
    }
  }

  if (g_no_alpha_flag) settings.master_alpha = 0;
  if (g_no_thumb_alpha_flag) settings.thumb_alpha = 0;

  // Checks of the settings, in this order.
  if (settings.quality < 0 || settings.quality > 100) {
    std::cerr << "Invalid quality factor. Must be between 0 and 100.\n";
    return 5;
  }
  if (int(settings.force_enc_av1f) + int(settings.force_enc_vvc) +
          int(settings.force_enc_uncompressed) + int(settings.force_enc_jpeg) +
          int(settings.force_enc_jpeg2000) >
      1) {
    std::cerr << "Choose at most one output compression format.\n";
    return 5;
  }
  if (settings.encode_sequence && (settings.use_tiling || settings.cut_tiles != 0)) {
    std::cerr << "Image sequences cannot be used together with tiling.\n";
    return 5;
  }
  // Rates and durations below 0 are refused like 0: neither can be stored.
  if (settings.sequence_timebase <= 0) {
    std::cerr << "Sequence clock tick rate cannot be zero.\n";
    return 5;
  }
  // This is where a bad --fps ends, since set_fps leaves 0 for it: "--fps abc" gets this message.
  // Both sequence checks apply to still images too.
  if (settings.sequence_durations <= 0) {
    std::cerr << "Sequence frame durations cannot be zero.\n";
    return 5;
  }

  if (settings.logging_level > 0) {
    // One --verbose gives level 3, two or more give 4, and none stays at 0.
    settings.logging_level = std::min(settings.logging_level + 2, 4);
  }

  // Comes after the checks, so wrong settings still give 5, but before anything that needs an
  // input file.
  if (settings.list_encoders) {
    show_list_of_all_encoders();
    return 0;
  }

  orvi_compression_format format;
  // An explicit format option beats the suffix: --avif with -o a.heic encodes AV1. Only without
  // such an option is the name asked, and HEVC is the fallback.
  if (settings.force_enc_av1f) {
    format = orvi_compression_AV1;
  } else if (settings.force_enc_vvc) {
    format = orvi_compression_VVC;
  } else if (settings.force_enc_uncompressed) {
    format = orvi_compression_uncompressed;
  } else if (settings.force_enc_jpeg) {
    format = orvi_compression_JPEG;
  } else if (settings.force_enc_jpeg2000) {
    format = orvi_compression_JPEG2000;
  } else if (settings.force_enc_htj2k) {
    format = orvi_compression_HTJ2K;
  } else {
    format = guess_compression_format_from_filename(settings.output_filename);
    if (format == orvi_compression_undefined) format = orvi_compression_HEVC;
  }

  // Locals are destroyed in reverse order, so the options and the encoder go before the context.
  // An object that depends on the context has to be declared after it.
  std::unique_ptr<orvi_context, ContextOwner> context(orvi_context_alloc());
  if (!context) {
    std::cerr << "Could not create context object\n";
    return 1;
  }

  const orvi_encoder_descriptor* descriptors[kMaxDescriptors] = {};
  const int n = get_descriptors(format, descriptors);
  if (n < 1) {
    std::cerr << "No " << get_compression_format_name(format) << " encoder available.\n";
    return 5;
  }

  const orvi_encoder_descriptor* chosen = nullptr;
  if (settings.encoderId) {
    // Only encoders of the chosen format are searched, so the ID of an encoder for another format
    // is reported as unknown. The list printed then is the one searched.
    for (int i = 0; i < n; i++) {
      const char* id = orvi_encoder_descriptor_get_id_name(descriptors[i]);
      if (id && std::strcmp(id, settings.encoderId) == 0) {
        chosen = descriptors[i];
        break;
      }
    }
    if (!chosen) {
      std::cerr << "Unknown encoder ID. Choose one from the list below.\n";
      show_list_of_encoders(descriptors, n);
      return 5;
    }
  } else {
    // descriptors[0] exists here because fewer than one descriptor has already ended the run.
    chosen = descriptors[0];
  }

  orvi_encoder* raw_encoder = nullptr;
  orvi_error err = orvi_context_get_encoder(context.get(), chosen, &raw_encoder);
  if (err.code != orvi_error_Ok) {
    std::cerr << text_or_empty(err.message) << "\n";
    return 5;
  }
  std::unique_ptr<orvi_encoder, EncoderOwner> encoder(raw_encoder);
  // Has to come before set_params, or the processor count would overwrite a thread number given
  // with -p.
  default_to_affinity_threads(encoder.get());

  // Placed between creating the encoder, whose parameters are listed, and the input check, as
  // --params works without an input.
  if (settings.option_show_parameters) {
    list_encoder_parameters(encoder.get());
    return 0;
  }

  if (optind >= argc) {
    show_help(argv[0]);
    return 0;
  }

  // Lossless is dropped before the quality is set further down, because that step is skipped while
  // lossless is on; in the other order the encoder would get no quality.
  if (settings.lossless && !orvi_encoder_descriptor_supports_lossless_compression(chosen)) {
    std::cerr << "Warning: the selected encoder does not support lossless encoding. Encoding in "
                 "lossy mode.\n";
    settings.lossless = false;
  }

  // getopt_long has moved the inputs behind the options, so the last
  // argument is the last input.
  int last_input = argc;
  // Without -o, a last argument with a known suffix is the output: "a.png b.heic" reads a.png and
  // writes b.heic, while "a.png b.png" has two inputs. The optind test above makes sure that this
  // argument isn't an option.
  if (settings.output_filename.empty() && argc > 1 &&
      guess_compression_format_from_filename(argv[argc - 1]) != orvi_compression_undefined) {
    settings.output_filename = argv[argc - 1];
    last_input = argc - 1;
  }

  std::vector<std::string> inputs(argv + optind, argv + std::max(optind, last_input));
  // Happens when the only argument was taken as the output, as with a single "b.heic".
  if (inputs.empty()) {
    show_help(argv[0]);
    return 0;
  }

  if (!settings.lossless) orvi_encoder_set_lossy_quality(encoder.get(), settings.quality);
  orvi_encoder_set_logging_level(encoder.get(), settings.logging_level);
  // Comes after the quality and the thread default, so that -p entries can override them.
  if (int code = set_params(encoder.get(), raw_params)) return code;

  std::unique_ptr<orvi_encoding_options, OptionsOwner> options(orvi_encoding_options_alloc());
  if (!options) {
    std::cerr << "Could not allocate the encoding options\n";
    return 1;
  }
  options->write_two_colr_boxes = static_cast<uint8_t>(settings.two_colr_boxes);
  // With an empty name the library's defaults stay. Nearest-neighbor needs no test below, because
  // it is the one other value that option parsing lets through.
  if (!settings.chroma_downsampling.empty()) {
    orvi_chroma_downsampling_algorithm algo = orvi_chroma_downsampling_nearest_neighbor;
    if (settings.chroma_downsampling == "average") {
      algo = orvi_chroma_downsampling_average;
    } else if (settings.chroma_downsampling == "sharp-yuv") {
      algo = orvi_chroma_downsampling_sharp_yuv;
    }
    options->color_conversion_options.chroma_downsampling = algo;
    options->color_conversion_options.only_preferred_chroma_algorithm = 1;
  }

  // Needs inputs[0], which the test for an empty list has made certain. The output lands beside
  // the first input: pics/cat.png as AV1 becomes pics/cat.avif.
  if (settings.output_filename.empty()) {
    // Only the suffix of the file name goes: a dot in a folder name stays.
    settings.output_filename =
        orvi_examples::path_without_suffix(inputs[0]) + "." + suffix_for_compression_format(format);
  }

  orvi_enc::BenchmarkInput benchmark;
  int code;
  // Both functions work on the context; the file is written in one step below, and a code other
  // than 0 ends the run before that step.
  if (settings.encode_sequence) {
    code = orvi_enc::do_encode_sequence(context.get(), encoder.get(), options.get(), inputs);
  } else {
    code =
        orvi_enc::do_encode_images(context.get(), encoder.get(), options.get(), inputs, &benchmark);
  }
  if (code != 0) return code;

  err = orvi_context_write_to_file(context.get(), settings.output_filename.c_str());
  if (err.code != orvi_error_Ok) {
    std::cerr << text_or_empty(err.message) << "\n";
    return 5;
  }

  if (settings.run_benchmark && benchmark.ran) {
    const timeval& t0 = settings.time_encoding_start;
    const timeval& t1 = settings.time_encoding_end;
    // The microsecond difference may be negative and is evened out by the seconds: from 10.9 s to
    // 12.1 s it is -0.8 + 2 = 1.2.
    const double seconds = static_cast<double>(t1.tv_usec - t0.tv_usec) / 1000000.0 +
                           static_cast<double>(t1.tv_sec - t0.tv_sec);

    // Opened at its end, so tellg gives the file size; -1 stands for a file that can't be opened.
    std::ifstream f(settings.output_filename, std::ios::binary | std::ios::ate);
    const long long size = f ? static_cast<long long>(f.tellg()) : -1;

    std::cout << std::fixed;
    if (benchmark.primary) {
      // Works from the name of the written file, so it has to follow orvi_context_write_to_file.
      // With std::fixed set, the precision counts decimals: 41.2345 prints as 41.23.
      const double psnr =
          orvi_examples::compute_psnr(benchmark.primary.get(), settings.output_filename);
      std::cout << "PSNR: " << std::setprecision(2) << psnr << " ";
    }
    std::cout << "time: " << std::setprecision(1) << seconds << " "
              << "size: " << size << "\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  orvi_init(nullptr);
  // As run is a function of its own, its context, encoder and options are gone before orvi_deinit,
  // and each of its returns still leads there.
  const int code = run(argc, argv);
  orvi_deinit();
  return code;
}
