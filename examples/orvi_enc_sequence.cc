// orvi-enc: image sequences. The inputs become the frames of one visual
// track; one numbered name stands for its whole numbered series.
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common.h"
#include "liborvi/orvi.h"
#include "orvi_enc.h"
#include "orvi_enc_names.h"

namespace fs = std::filesystem;

namespace orvi_enc {

namespace {

using orvi_examples::text_or_empty;

// These deleters let the function below leave from any return without an explicit release call.
// unique_ptr skips its deleter for a null pointer, so an owner that was never filled needs no
// special handling.
struct TrackOwner {
  void operator()(orvi_track* t) const { orvi_track_release(t); }
};
struct TrackOptionsOwner {
  void operator()(orvi_track_options* o) const { orvi_track_options_release(o); }
};
struct NclxOwner {
  void operator()(orvi_color_profile_nclx* p) const { orvi_nclx_color_profile_free(p); }
};

// The series that a numbered name stands for: the files of its folder that
// differ from it only in the number, in increasing order of the number. A
// name without a number stands for itself. False after a printed failure:
// no file found, a gap in the numbers, a number too large, too many files.
bool deflate_input_filenames(const std::string& filename, std::vector<std::string>* out) {
  // On a gap in the numbers, *out already holds the files before the gap, so it is meaningful only
  // when the result is true. The caller drops the list on false.
  out->clear();
  std::optional<FrameName> name = split_frame_name(filename);
  if (!name) {
    out->push_back(filename);
    return true;
  }

  std::error_code ec;
  // folder_of also writes the last path component of the head into name->prefix. It has to run
  // before the scan, which gets the whole name, and before the message about a missing file, which
  // is built from the prefix.
  const fs::path folder = folder_of(name->head, &name->prefix, &ec);
  NumberRange range;
  std::map<uint32_t, std::string> frames;
  std::string error;
  // A folder that does not exist holds no frames.
  if (!ec && fs::is_directory(folder, ec) && !ec) {
    // The series is capped by the library's global limit on the number of tiles. A limit of 0
    // turns the cap off in scan_frame_folder.
    const uint64_t limit = orvi_get_global_security_limits()->max_number_of_tiles;
    if (!scan_frame_folder(folder, *name, limit, &range, &frames, &error)) {
      std::cerr << error;
      return false;
    }
  }
  if (frames.empty()) {
    std::cerr << "No sequence images found for '" << filename << "'\n";
    return false;
  }

  // The map iterates in increasing order, so a gap shows up as the first key that differs from the
  // running number. With files 007, 008 and 010, range.min is 7 and range.digits is 3; at key 10
  // the expected number is 9, and the message names the file with "009".
  uint32_t expected = range.min;
  for (const auto& [number, file] : frames) {
    if (number != expected) {
      const std::string missing =
          (folder / (name->prefix + padded_number(expected, range.digits) + name->suffix)).string();
      std::cerr << "Sequence image '" << missing << "' is missing\n";
      return false;
    }
    out->push_back((folder / file).string());
    expected++;  // cannot wrap: the last number ends the loop
  }
  return true;
}

}  // namespace

int do_encode_sequence(orvi_context* ctx, orvi_encoder* encoder, orvi_encoding_options*,
                       std::vector<std::string> inputs) {
  // Only a lone input is expanded into its numbered series. Several inputs are encoded as given
  // and in the given order, even if their names carry numbers.
  if (inputs.size() == 1) {
    std::vector<std::string> series;
    if (!deflate_input_filenames(inputs[0], &series)) return 1;
    inputs = std::move(series);
  }

  // The track is created inside the loop because its size comes from the first loaded image. A
  // null track therefore marks the first pass, and the two sizes below are valid only once it is
  // set.
  std::unique_ptr<orvi_track, TrackOwner> track;
  uint16_t first_width = 0, first_height = 0;

  for (size_t i = 0; i < inputs.size(); i++) {
    const std::string& name = inputs[i];
    std::cout << "\rencoding sequence image " << i + 1 << "/" << inputs.size() << std::flush;

    std::optional<InputImage> input = load_image(name, settings.output_bit_depth);
    if (!input) return 1;
    // This pointer is borrowed from `input`, which must stay alive until the image has been
    // encoded at the end of the pass.
    orvi_image* image = input->image.get();

    const int w = orvi_image_get_primary_width(image);
    const int h = orvi_image_get_primary_height(image);
    // The track takes its size as 16-bit numbers. This test has to come before the casts below,
    // where a width of 65536 would become 0.
    if (w > 65535 || h > 65535) {
      std::cerr << "maximum image size of 65535x65535 exceeded\n";
      return 5;
    }
    if (w < 1 || h < 1) {
      std::cerr << "Could not read input image size correctly\n";
      return 1;
    }

    if (!track) {
      std::unique_ptr<orvi_track_options, TrackOptionsOwner> track_options(
          orvi_track_options_alloc());
      if (!track_options) {
        std::cerr << "Cannot allocate the track options\n";
        return 5;
      }
      orvi_track_options_set_timescale(track_options.get(),
                                       static_cast<uint32_t>(settings.sequence_timebase));
      orvi_context_set_sequence_timescale(ctx, static_cast<uint32_t>(settings.sequence_timebase));

      orvi_track* raw = nullptr;
      orvi_error err = orvi_context_add_visual_sequence_track(
          ctx, static_cast<uint16_t>(w), static_cast<uint16_t>(h), orvi_track_type_video,
          track_options.get(), nullptr, &raw);
      // The owner takes the pointer before the error is looked at, so a track handed back together
      // with an error is released too. The test below also treats success without a track as a
      // failure.
      track.reset(raw);
      if (err.code != orvi_error_Ok || !track) {
        std::cerr << "Cannot create the sequence track: "
                  << (err.code != orvi_error_Ok ? text_or_empty(err.message) : "no track") << "\n";
        return 5;
      }
      first_width = static_cast<uint16_t>(w);
      first_height = static_cast<uint16_t>(h);
    } else if (w != first_width || h != first_height) {
      std::cerr << "image '" << name << "' has size " << w << "x" << h
                << " which is different from the first image size " << first_width << "x"
                << first_height << "\n";
      return 5;
    }

    orvi_color_profile_nclx* raw_nclx = nullptr;
    int profile_exit = 0;
    orvi_error err = create_output_nclx_profile_and_configure_encoder(
        encoder, &raw_nclx, image, settings.lossless, &profile_exit);
    // Ownership is taken before either result is tested, so the profile is freed on both early
    // returns. A non-zero profile_exit goes first and is returned as it is, without a further
    // message here.
    std::unique_ptr<orvi_color_profile_nclx, NclxOwner> nclx(raw_nclx);
    if (profile_exit != 0) return profile_exit;
    if (err.code != orvi_error_Ok) {
      std::cerr << text_or_empty(err.message) << "\n";
      return 5;
    }

    // The duration is stored on the image itself, so it has to be set before the image is passed
    // to the encoding call.
    orvi_image_set_duration(image, static_cast<uint32_t>(settings.sequence_durations));

    err = orvi_track_encode_sequence_image(track.get(), image, encoder, nullptr);
    if (err.code != orvi_error_Ok) {
      std::cerr << "Cannot encode sequence image: " << text_or_empty(err.message) << "\n";
      return 5;
    }
  }

  // The progress text goes back to the start of its line with a carriage return, so the line is
  // ended here, after the last image.
  std::cout << "\n";
  return 0;
}

}  // namespace orvi_enc
