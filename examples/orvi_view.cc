// orvi-view: plays the image sequence of a file in a window, at the pace of
// its frame durations, and prints per-frame and metadata-track information
// on request.
#include <getopt.h>

#include <SDL.h>

#include <cstdint>
#include <iostream>
#include <optional>
#include <string>

#include "common.h"
#include "liborvi/orvi.h"
#include "liborvi/orvi_metadata_properties.h"
#include "liborvi/orvi_sequences.h"
#include "orvi_view_display.h"
#include "orvi_view_playback.h"

namespace {

// Plays an image sequence by decoding one frame at a time, waiting until it is due, showing it and
// printing the requested details. main() stores the command line in the option variables here,
// checks the input file and calls play(), which reads those variables. Inside play() a Playback
// object holds the library objects and the window for the whole run, while each frame's image
// lives for one pass of the loop. Metadata samples run on a clock of their own, which is compared
// with the playback time at each frame.
double option_speedup = 1.0;
bool option_show_sai = false;
bool option_show_frame_duration = false;
bool option_show_track_metadata = false;
int option_metadata_output = 0;  // 1: as text, 2: as hex bytes
// getopt_long writes this one directly through the pointer in long_options, which is why it is an
// int and not a bool.
int option_list_decoders = 0;
bool option_show_frame_number = false;
// Points into argv, so it stays valid for the whole program; null when no decoder was chosen.
const char* option_decoder_id = nullptr;

// Options without a short letter use values from 1000 up, which cannot collide with a character
// code.
const option long_options[] = {{"decoder", required_argument, nullptr, 'd'},
                               {"list-decoders", no_argument, &option_list_decoders, 1},
                               {"help", no_argument, nullptr, 'h'},
                               {"version", no_argument, nullptr, 'v'},
                               {"speedup", required_argument, nullptr, 1000},
                               {"show-sai", no_argument, nullptr, 1001},
                               {"show-frame-duration", no_argument, nullptr, 1002},
                               {"show-track-metadata", no_argument, nullptr, 1003},
                               {"show-all", no_argument, nullptr, 1004},
                               {"show-metadata-text", no_argument, nullptr, 1005},
                               {"show-metadata-hex", no_argument, nullptr, 1006},
                               {nullptr, 0, nullptr, 0}};

void show_help(const char* argv0) {
  std::cerr
      << " " << argv0 << "  liborvi version: " << orvi_get_version() << "\n"
      << "---------------------------------------\n"
      << "Usage: " << argv0 << " [options]  <input-file>\n"
      << "\n"
      << "Options:\n"
      << "  -h, --help                     show help\n"
      << "  -v, --version                  show version\n"
      << "      --list-decoders            list all available decoders (built-in and plugins)\n"
      << "  -d, --decoder ID               use a specific decoder (see --list-decoders)\n"
      << "      --speedup FACTOR           increase playback speed by FACTOR\n"
      << "      --show-sai                 show sample auxiliary information\n"
      << "      --show-frame-duration      show each frame duration in milliseconds\n"
      << "      --show-track-metadata      show metadata attached to the track (e.g. TAI "
         "config)\n"
      << "      --show-metadata-text       show data in metadata track as text\n"
      << "      --show-metadata-hex        show data in metadata track as hex bytes\n"
      << "      --show-all                 show all extra information\n";
}

// Everything the playback holds, given back on every way out.
struct Playback {
  // The pointers start as null, so that the destructor can tell what was obtained when play()
  // returns early.
  orvi_context* context = nullptr;
  orvi_track* track = nullptr;
  orvi_track* metadata_track = nullptr;
  orvi_decoding_options* options = nullptr;
  orvi_raw_sequence_sample* metadata_sample = nullptr;
  SDL_YUV_Display display;

  // Goes from the dependent objects to what they came from: the window first, then the pending
  // sample, its track, the image track, and the context last.
  ~Playback() {
    display.close();
    orvi_raw_sequence_sample_release(metadata_sample);
    if (metadata_track != nullptr) orvi_track_release(metadata_track);
    if (track != nullptr) orvi_track_release(track);
    orvi_decoding_options_free(options);
    if (context != nullptr) orvi_context_free(context);
  }
};

void print_error_message(const orvi_error& err) {
  std::cerr << (err.message != nullptr ? err.message : "") << "\n";
}

// Fetches the next sample of the metadata track into `sample`; none after
// the last. A failure is printed and false returned.
bool fetch_metadata_sample(orvi_track* track, orvi_raw_sequence_sample** sample) {
  *sample = nullptr;
  const orvi_error err = orvi_track_get_next_raw_sequence_sample(track, sample);
  // The end counts as success: callers recognise it by the null sample, while false is kept for
  // real failures.
  if (err.code == orvi_error_End_of_sequence) {
    orvi_raw_sequence_sample_release(*sample);
    *sample = nullptr;
    return true;
  }
  if (err.code != orvi_error_Ok) {
    orvi_raw_sequence_sample_release(*sample);
    *sample = nullptr;
    print_error_message(err);
    return false;
  }
  return true;
}

// Returns 0 at the end of the sequence or when the user quits. Failures give 1, or 10 when they
// concern the metadata track, the window or a TAI timestamp.
int play(const char* input_filename) {
  Playback p;

  p.context = orvi_context_alloc();
  if (p.context == nullptr) {
    std::cerr << "Could not create context object\n";
    return 1;
  }
  orvi_error err = orvi_context_read_from_file(p.context, input_filename, nullptr);
  if (err.code != orvi_error_Ok) {
    std::cerr << "Could not read HEIF/AVIF file: " << (err.message ? err.message : "") << "\n";
    return 1;
  }
  if (!orvi_context_has_sequence(p.context)) {
    std::cerr << "File contains no image sequence\n";
    return 1;
  }

  p.track = orvi_context_get_track(p.context, 0);
  if (p.track == nullptr) {
    std::cerr << "File contains no visual track\n";
    return 1;
  }
  uint16_t width = 0, height = 0;
  err = orvi_track_get_image_resolution(p.track, &width, &height);
  if (err.code != orvi_error_Ok) {
    print_error_message(err);
    return 1;
  }
  const uint32_t timescale = orvi_track_get_timescale(p.track);
  // Durations are counted in ticks of 1/timescale second, so 1500 ticks at 30000 are 50 ms; with a
  // timescale of 0 they would have no length.
  if (timescale == 0) {
    std::cerr << "The image track has a timescale of 0\n";
    return 1;
  }

  if (option_show_track_metadata) {
    if (const char* id = orvi_track_get_gimi_track_content_id(p.track)) {
      std::cout << "track content ID: " << id << "\n";
      // The string belongs to the caller and is given back once printed.
      orvi_string_release(id);
    }
    const orvi_tai_clock_info* taic = orvi_track_get_tai_clock_info_of_first_cluster(p.track);
    if (taic != nullptr) {
      std::cout << "track taic: " << taic->time_uncertainty << " / " << taic->clock_resolution
                << " / " << taic->clock_drift_rate << " / " << static_cast<int>(taic->clock_type)
                << "\n";
    }
  }

  uint32_t metadata_timescale = 0;
  if (option_metadata_output != 0) {
    uint32_t id = 0;
    // The reference points from the metadata track to the track it describes, so the search runs
    // backwards from the image track. Without a match the track pointer stays null and playback
    // goes on without metadata output.
    if (orvi_track_find_referring_tracks(p.track, 0x63647363 /* 'cdsc' */, &id, 1) == 1) {
      p.metadata_track = orvi_context_get_track(p.context, id);
    }
    if (p.metadata_track != nullptr) {
      metadata_timescale = orvi_track_get_timescale(p.metadata_track);
      if (metadata_timescale == 0) {
        std::cerr << "The metadata track has a timescale of 0\n";
        return 10;
      }
    }
  }

  // The window's 4:2:0 layout has to agree with the chroma requested from the decoder and with
  // frame_planes_420() in the loop.
  if (!p.display.init(width, height, SDL_YUV_Display::SDL_Chroma::C420, "orvi-view")) {
    std::cerr << "Cannot open output window\n";
    return 10;
  }

  p.options = orvi_decoding_options_alloc();
  if (p.options == nullptr) {
    std::cerr << "Could not create decoding options\n";
    return 1;
  }
  p.options->writer_hint = 1;
  p.options->decoder_id = option_decoder_id;

  orvi_view::FramePacer pacer(option_speedup);
  uint64_t start_time = 0;
  // Media time in milliseconds at which the pending metadata sample starts: the sum of the
  // durations of the samples before it.
  uint64_t metadata_sample_display_time = 0;
  // A null sample can mean "not fetched yet" or "no more"; this flag separates the two, so the
  // track is not asked again at each frame after its end.
  bool metadata_ended = false;

  for (uint64_t frame_number = 1;; frame_number++) {
    orvi_image* image = nullptr;
    err = orvi_track_decode_next_image(p.track, &image, orvi_colorspace_YCbCr, orvi_chroma_420,
                                       p.options);
    // Has to be tested before the general error check, since the end of the sequence is also a
    // code other than Ok.
    if (err.code == orvi_error_End_of_sequence) {
      orvi_image_release(image);
      break;
    }
    if (err.code != orvi_error_Ok) {
      orvi_image_release(image);
      print_error_message(err);
      return 1;
    }
    // From here on the image is released at the end of each pass and on every break or return, so
    // the code below has no release calls for it.
    struct ImageOwner {
      orvi_image* image;
      ~ImageOwner() { orvi_image_release(image); }
    } image_owner{image};

    const uint32_t duration = orvi_image_get_duration(image);
    // A duration that cannot be converted counts as 0 ms and does not stop playback.
    const uint64_t duration_ms = orvi_view::duration_in_ms(duration, timescale).value_or(0);
    if (option_show_frame_duration) {
      std::cout << "sample duration " << duration << " = " << duration_ms << " ms\n";
    }

    // The clock starts once the first frame is decoded, so opening the window and that first
    // decoding do not count as playback time.
    if (frame_number == 1) start_time = SDL_GetTicks64();
    const uint64_t elapsed = SDL_GetTicks64() - start_time;
    // The wait is asked for before this frame's own duration is added, so a duration of 40 ms on
    // frame 1 bears on frame 2, not on frame 1 itself.
    uint64_t wait = pacer.wait_for_frame(elapsed);
    while (wait > 0) {
      // SDL_Delay takes 32 bits, so a longer wait is split: 0x100000000 ms becomes one step of
      // 0xFFFFFFFF and one of 1. A plain cast would turn it into 0.
      const uint32_t step = wait > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(wait);
      SDL_Delay(step);
      wait -= step;
    }
    pacer.advance(duration_ms);

    const std::optional<orvi_view::Frame> frame = orvi_view::frame_planes_420(image);
    if (!frame) {
      std::cerr << "Frame " << frame_number << " has no YCbCr 4:2:0 planes\n";
      return 1;
    }
    p.display.display(*frame);

    if (option_show_frame_number) std::cout << "--- frame " << frame_number << "\n";

    if (option_show_sai) {
      if (const char* content_id = orvi_image_get_gimi_sample_content_id(image)) {
        std::cout << "GIMI content id: " << content_id << "\n";
        orvi_string_release(content_id);
      }
      orvi_tai_timestamp_packet* packet = nullptr;
      err = orvi_image_get_tai_timestamp(image, &packet);
      if (err.code != orvi_error_Ok) {
        orvi_tai_timestamp_packet_release(packet);
        print_error_message(err);
        return 10;
      }
      // A call that succeeds may still leave no packet; such a frame just gets no timestamp line.
      if (packet != nullptr) {
        std::cout << "TAI timestamp: " << packet->tai_timestamp << "\n";
        orvi_tai_timestamp_packet_release(packet);
      }
    }

    if (p.metadata_track != nullptr) {
      // Does only the first fetch; later ones happen in the loop below. A sample that is not due
      // yet stays in p.metadata_sample for the following frames.
      if (p.metadata_sample == nullptr && !metadata_ended) {
        if (!fetch_metadata_sample(p.metadata_track, &p.metadata_sample)) return 10;
        metadata_ended = p.metadata_sample == nullptr;
      }
      // A loop, because several samples can fall within one frame: with samples of 40 ms and
      // frames of 100 ms, those starting at 0, 40 and 80 ms all belong to the first frame's span.
      while (
          p.metadata_sample != nullptr &&
          orvi_view::metadata_sample_due(elapsed, metadata_sample_display_time, option_speedup)) {
        size_t size = 0;
        const uint8_t* data = orvi_raw_sequence_sample_get_data(p.metadata_sample, &size);
        // Divided as a double to keep the fraction: 1500 ms prints as 1.5sec.
        std::cout << "timestamp: " << static_cast<double>(metadata_sample_display_time) / 1000
                  << "sec\n";
        // The track is opened only when an output form was chosen, so the else branch stands for
        // hex.
        if (option_metadata_output == 1) {
          std::cout << orvi_view::sample_text(data, size) << "\n";
        } else {
          orvi_view::output_hex(std::cout, data, size);
          std::cout << "\n";
        }
        // The duration must be read before the sample is released, and is converted with the
        // metadata track's own timescale, which may differ from that of the images.
        const uint64_t sample_ms =
            orvi_view::duration_in_ms(orvi_raw_sequence_sample_get_duration(p.metadata_sample),
                                      metadata_timescale)
                .value_or(0);
        metadata_sample_display_time += sample_ms;
        orvi_raw_sequence_sample_release(p.metadata_sample);
        // Cleared so that the Playback destructor cannot release the same sample a second time.
        p.metadata_sample = nullptr;
        if (!fetch_metadata_sample(p.metadata_track, &p.metadata_sample)) return 10;
        metadata_ended = p.metadata_sample == nullptr;
      }
    }

    // Each frame's lines are out while the frame is on screen, also when the
    // output goes to a pipe.
    std::cout.flush();
    // Checked once per frame, after its output; quitting leaves the loop like a normal end and
    // returns 0.
    if (p.display.doQuit()) break;
  }
  std::cout.flush();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  orvi_init(nullptr);
  // main() returns from many places, and this destructor covers them all. play() has destroyed its
  // Playback by then, so the library is shut down after its objects are gone.
  struct Deinit {
    ~Deinit() { orvi_deinit(); }
  } deinit;

  while (true) {
    int option_index = 0;
    const int c = getopt_long(argc, argv, "hvd:", long_options, &option_index);
    if (c == -1) break;
    switch (c) {
      case 0:
        break;  // --list-decoders sets its flag
      case 'd':
        option_decoder_id = optarg;
        break;
      case 'h':
        show_help(argv[0]);
        return 0;
      case 'v':
        orvi_examples::show_version();
        return 0;
      case 1000: {
        // An empty result means the factor was not accepted; the program then ends with code 5
        // before any file is opened.
        const std::optional<double> speedup = orvi_view::parse_speedup(optarg);
        if (!speedup) {
          std::cerr << "Speedup must be positive.\n";
          return 5;
        }
        option_speedup = *speedup;
        break;
      }
      case 1001:
        option_show_sai = true;
        // The frame number is switched on along with the details, so that the printed lines can be
        // matched to a frame.
        option_show_frame_number = true;
        break;
      case 1002:
        option_show_frame_duration = true;
        option_show_frame_number = true;
        break;
      case 1003:
        option_show_track_metadata = true;
        option_show_frame_number = true;
        break;
      case 1004:
        option_show_sai = true;
        option_show_frame_duration = true;
        option_show_track_metadata = true;
        option_show_frame_number = true;
        break;
      case 1005:
        // Text and hex share one variable, so the later of the two options on the command line
        // wins.
        option_metadata_output = 1;
        break;
      case 1006:
        option_metadata_output = 2;
        break;
      default:
        break;  // getopt_long has said what is wrong
    }
  }

  // Handled before the file name check, so --list-decoders works without an input file.
  if (option_list_decoders) {
    orvi_examples::list_all_decoders();
    return 0;
  }

  // Exactly one file name must remain after the options.
  if (optind + 1 != argc) {
    show_help(argv[0]);
    return 5;
  }
  const char* input_filename = argv[optind];
  const int check = orvi_examples::check_for_valid_input_HEIF_file(input_filename);
  // A non-zero result of the check becomes the program's exit code, and no window is opened.
  if (check != 0) return check;

  return play(input_filename);
}
