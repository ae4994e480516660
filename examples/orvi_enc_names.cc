// orvi-enc: numbered input names and the scan of their folder.
#include "orvi_enc_names.h"

#include <algorithm>
#include <vector>

namespace fs = std::filesystem;

namespace orvi_enc {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Half-open, so end - start is the digit count and end is the index of the first character after
// the run.
struct Run {
  size_t start, end;  // [start, end)
};

// The maximal runs of digits in the last path component of the name, in
// order: digits and dots of folder names ("v1.2/frame.png") are no number
// of the file.
std::vector<Run> digit_runs(const std::string& s) {
  std::vector<Run> runs;
  const size_t slash = s.find_last_of('/');
  for (size_t i = slash == std::string::npos ? 0 : slash + 1; i < s.size();) {
    if (!is_digit(s[i])) {
      i++;
      continue;
    }
    size_t j = i;
    while (j < s.size() && is_digit(s[j])) j++;
    runs.push_back({i, j});
    i = j;
  }
  return runs;
}

// A run that an extension follows: a '.' and at least one character more.
bool extension_follows(const std::string& s, const Run& r) {
  // "7.p" passes, while "7." and "7" do not; the size test comes first, so s[r.end] is read only
  // inside the string.
  return r.end + 1 < s.size() && s[r.end] == '.';
}

// Names with line breaks are not taken as numbered names.
bool has_line_break(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// An empty range is refused, so a name with nothing where its number belongs does not match.
bool all_digits(const std::string& s, size_t from, size_t to) {
  if (from >= to) return false;
  for (size_t i = from; i < to; i++) {
    if (!is_digit(s[i])) return false;
  }
  return true;
}

// The decimal value of a run of digits, or none when it exceeds 32 bits.
std::optional<uint32_t> number_of(const std::string& s, size_t from, size_t to) {
  uint64_t v = 0;
  for (size_t i = from; i < to; i++) {
    v = v * 10 + static_cast<uint64_t>(s[i] - '0');
    // Checked after each digit, so v is at most UINT32_MAX before the next multiplication and the
    // 64-bit sum cannot wrap, however long the run. 4294967295 is accepted, 4294967296 is not;
    // leading zeros do no harm.
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

// Calls f(file name) for every regular file of the folder (links followed).
template <typename F>
bool for_each_file(const fs::path& folder, F&& f, std::string* error) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    *error = "Cannot read the folder '" + folder.string() + "': " + ec.message() + "\n";
    return false;
  }
  for (const fs::directory_entry& entry : it) {
    std::error_code type_ec;
    // An entry whose type cannot be read is skipped like a folder and does not end the scan.
    if (!entry.is_regular_file(type_ec) || type_ec) continue;
    // A false from f ends the scan as a failure. No message is written here, so f must have set
    // the error itself.
    if (!f(entry.path().filename().string())) return false;
  }
  return true;
}

// The size test keeps prefix and suffix from sharing characters ("aba" does not match "ab" plus
// "ba"). The scans rely on it for begin <= end.
bool starts_and_ends_with(const std::string& s, const std::string& prefix,
                          const std::string& suffix) {
  return s.size() >= prefix.size() + suffix.size() && s.compare(0, prefix.size(), prefix) == 0 &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

void NumberRange::add(uint32_t value, size_t digit_count) {
  min = std::min(min, value);
  max = std::max(max, value);
  // Keeps the smallest digit count seen: "099" and "1000" give 3, and padding to 3 reproduces
  // both.
  digits = static_cast<uint32_t>(std::min<size_t>(digits, digit_count));
}

// Tries neighbouring runs from the right. In "tile_1_2.mp4" the pair 2, 4 fails because nothing
// follows the 4; the pair 1, 2 gives head "tile_", separator "_" and suffix ".mp4". The separator
// is never empty and holds no digit, since runs are maximal.
std::optional<TileName> split_tile_name(const std::string& filename) {
  if (has_line_break(filename)) return std::nullopt;
  const std::vector<Run> runs = digit_runs(filename);
  // The head is as long as it can be: the last pair of runs that fits.
  for (size_t i = runs.size(); i >= 2; i--) {
    const Run& first = runs[i - 2];
    const Run& second = runs[i - 1];
    if (!extension_follows(filename, second)) continue;
    TileName name;
    name.head = filename.substr(0, first.start);
    name.separator = filename.substr(first.end, second.start - first.end);
    name.suffix = filename.substr(second.end);
    return name;
  }
  return std::nullopt;
}

// The last run with an extension wins: "shot2_0010.jp2" gives head "shot2_" and suffix ".jp2",
// passing over the final 2.
std::optional<FrameName> split_frame_name(const std::string& filename) {
  if (has_line_break(filename)) return std::nullopt;
  const std::vector<Run> runs = digit_runs(filename);
  for (size_t i = runs.size(); i >= 1; i--) {
    const Run& run = runs[i - 1];
    if (!extension_follows(filename, run)) continue;
    FrameName name;
    name.head = filename.substr(0, run.start);
    name.suffix = filename.substr(run.end);
    return name;
  }
  return std::nullopt;
}

// Splits a head into the folder to scan and the start of the file names in it: "in/tile_" gives
// the absolute path of "in" and the prefix "tile_". With "in/" the prefix is empty. The caller
// must check ec before using the result.
fs::path folder_of(const std::string& head, std::string* prefix, std::error_code* ec) {
  ec->clear();
  // A name that starts with its number, such as "0001.png", has an empty head: the current folder
  // is meant, with no prefix.
  if (head.empty()) {
    prefix->clear();
    return fs::current_path(*ec);
  }
  const fs::path absolute = fs::absolute(head, *ec);
  if (*ec) return {};
  *prefix = absolute.filename().string();
  return absolute.parent_path();
}

std::string padded_number(uint32_t value, uint32_t digits) {
  std::string s = std::to_string(value);
  // UINT32_MAX means that no width is known, so nothing is padded. Numbers longer than the width
  // are never cut.
  if (digits != UINT32_MAX && s.size() < digits) s.insert(0, digits - s.size(), '0');
  return s;
}

// Needs name.prefix, which split_tile_name does not fill. With prefix "tile_", "tile_03_12.png"
// gives begin 5, d1 7, d2 8 and end 10, so 3 and 12 are added with two digits each.
bool scan_tile_folder(const fs::path& folder, const TileName& name, NumberRange* first,
                      NumberRange* second, std::string* error) {
  return for_each_file(
      folder,
      [&](const std::string& file) {
        if (!starts_and_ends_with(file, name.prefix, name.suffix)) return true;
        const size_t begin = name.prefix.size();
        const size_t end = file.size() - name.suffix.size();
        size_t d1 = begin;
        while (d1 < end && is_digit(file[d1])) d1++;
        if (d1 == begin || file.compare(d1, name.separator.size(), name.separator) != 0) {
          return true;
        }
        const size_t d2 = d1 + name.separator.size();
        // The separator was compared against the whole file name, so it may have matched into the
        // suffix; d2 > end rules that out.
        if (d2 > end || !all_digits(file, d2, end)) return true;

        std::optional<uint32_t> a = number_of(file, begin, d1);
        std::optional<uint32_t> b = number_of(file, d2, end);
        // Both numbers are checked before either range changes, but files seen earlier have
        // already been added when the scan fails.
        if (!a || !b) {
          *error = "The tile number in '" + file + "' is too large.\n";
          return false;
        }
        first->add(*a, d1 - begin);
        second->add(*b, end - d2);
        return true;
      },
      error);
}

bool scan_frame_folder(const fs::path& folder, const FrameName& name, uint64_t max_frames,
                       NumberRange* range, std::map<uint32_t, std::string>* frames,
                       std::string* error) {
  return for_each_file(
      folder,
      [&](const std::string& file) {
        if (!starts_and_ends_with(file, name.prefix, name.suffix)) return true;
        const size_t begin = name.prefix.size();
        const size_t end = file.size() - name.suffix.size();
        if (!all_digits(file, begin, end)) return true;

        std::optional<uint32_t> n = number_of(file, begin, end);
        if (!n) {
          *error = "The frame number in '" + file + "' is too large.\n";
          return false;
        }
        range->add(*n, end - begin);
        auto [it, added] = frames->emplace(*n, file);
        // "7.png" and "007.png" are the same frame; the shorter name is kept, so the result does
        // not depend on the order in which the folder is listed.
        if (!added && file.size() < it->second.size()) it->second = file;
        // Counts distinct frame numbers, not files, and 0 means no limit. Checking inside the scan
        // stops the map from growing past max_frames + 1 entries.
        if (max_frames != 0 && frames->size() > max_frames) {
          *error = "More than " + std::to_string(max_frames) +
                   " sequence images: more than the security limit allows.\n";
          return false;
        }
        return true;
      },
      error);
}

}  // namespace orvi_enc
