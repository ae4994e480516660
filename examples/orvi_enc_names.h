// orvi-enc: numbered input names (tiles with two numbers, sequence frames
// with one) and the scan of their folder for the rest of the set.
#ifndef ORVI_EXAMPLES_ORVI_ENC_NAMES_H
#define ORVI_EXAMPLES_ORVI_ENC_NAMES_H

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>

namespace orvi_enc {

// The numbers found for one position of a name.
struct NumberRange {
  uint32_t min = UINT32_MAX;
  uint32_t max = 0;
  // The shortest run of digits found: the width to which numbers are filled
  // with leading zeros.
  uint32_t digits = UINT32_MAX;

  bool empty() const { return max < min; }
  uint64_t count() const { return empty() ? 0 : uint64_t{max} - min + 1; }
  void add(uint32_t value, size_t digit_count);
};

// A tile name: head, first number, separator, second number, suffix. The
// numbers are the last two runs of digits that stand right before an
// extension ("tile-01-05.jpg": head "tile-", separator "-", suffix ".jpg"),
// both in the last path component; the folder part belongs to the head.
struct TileName {
  std::string head;       // everything before the first number (may be empty)
  std::string prefix;     // the last path component of the head
  std::string separator;  // the non-digits between the numbers
  std::string suffix;     // from the '.' of the extension on
};

std::optional<TileName> split_tile_name(const std::string& filename);

// A frame name: head, number, suffix ("frames/f_007.png": head
// "frames/f_", suffix ".png"). The number lies in the last path component.
struct FrameName {
  std::string head;
  std::string prefix;
  std::string suffix;
};

std::optional<FrameName> split_frame_name(const std::string& filename);

// The folder that the head names (the current one for an empty head) and
// the head's last path component, the prefix of the names in it.
std::filesystem::path folder_of(const std::string& head, std::string* prefix, std::error_code* ec);

// The number written in decimal, filled with leading zeros to `digits`
// characters (longer numbers are written whole).
std::string padded_number(uint32_t value, uint32_t digits);

// Scans the folder for the tile files of the name (regular files, links
// followed). False with a message in *error when the folder cannot be read or
// a number does not fit into 32 bits.
bool scan_tile_folder(const std::filesystem::path& folder, const TileName& name, NumberRange* first,
                      NumberRange* second, std::string* error);

// Scans the folder for the frames of the name: number -> file name (of the
// file with the fewest digits where several give one number). False with a
// message in *error when a number does not fit into 32 bits or there are more
// frames than `max_frames` (0: no limit).
bool scan_frame_folder(const std::filesystem::path& folder, const FrameName& name,
                       uint64_t max_frames, NumberRange* range,
                       std::map<uint32_t, std::string>* frames, std::string* error);

}  // namespace orvi_enc

#endif
