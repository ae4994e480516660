// A small, independent writer of sequence files (tracks in a movie box) for
// tests. Every box is laid out here from ISO/IEC 14496-12 itself, nothing of
// the library is used. The layout differs from the library's writer on
// purpose: the media data comes first, the movie box last.
//
//   track_builder::Track t;
//   t.sample_entry = track_builder::uncv_entry(8, 8, {uncC, cmpd});
//   t.samples = {{frame0, 1}, {frame1, 1}};
//   t.samples_per_chunk = {1, 1};   // two chunks
//   Bytes file = track_builder::build({{t}});
#ifndef ORVI_TESTS_SUPPORT_TRACK_BUILDER_H
#define ORVI_TESTS_SUPPORT_TRACK_BUILDER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/heif_builder.h"

namespace track_builder {

using heif_builder::Bytes;

struct Sample {
  Bytes data;
  uint32_t duration = 1;
};

// Sample auxiliary information of one type, one entry per sample (an empty
// entry: the sample has none). Stored after the track's samples.
struct AuxInfo {
  std::string type;  // "stai", "suid", ...
  uint32_t parameter = 0;
  std::vector<Bytes> per_sample;
  // Wrong on purpose: the offset written into saio, the count into saiz.
  std::optional<uint64_t> offset_override = std::nullopt;
  std::optional<uint32_t> count_override = std::nullopt;
};

struct Track {
  uint32_t id = 1;
  std::string handler = "vide";
  uint32_t timescale = 30;
  uint16_t width = 0, height = 0;  // tkhd
  Bytes sample_entry;              // one complete sample entry box
  std::vector<Sample> samples;

  // Chunk layout: samples per chunk, in order (sum = sample count); empty:
  // one chunk. Runs of equal counts become one stsc entry.
  std::vector<uint32_t> samples_per_chunk;
  bool co64 = false;
  // 0: stsz; 4, 8 or 16: stz2 of that field size.
  int stz2_field_size = 0;
  // Composition offsets per sample (empty: no ctts).
  std::vector<int32_t> composition_offsets;
  std::vector<AuxInfo> aux_infos;
  // Track references: type and referenced track ids.
  std::vector<std::pair<std::string, std::vector<uint32_t>>> references;
  // An edit list of one entry (segment duration, media time), when set.
  std::optional<std::pair<uint32_t, int32_t>> edit;
  // Complete boxes put at the end of the 'trak' box.
  std::vector<Bytes> extra_trak_boxes;

  // Boxes that replace the built ones (for tables that are wrong on
  // purpose): complete boxes, or empty to keep the built box.
  Bytes stts_override, stsc_override, stsz_override, stco_override;
};

struct File {
  std::string major_brand = "msf1";
  std::vector<std::string> compatible_brands = {"msf1", "iso8"};
  uint32_t movie_timescale = 1000;
  std::vector<Track> tracks;
  // A still-image part (ftyp is taken from here when set, then meta, then
  // the tracks' mdat and moov).
  std::optional<heif_builder::File> still;
};

Bytes build(const File& file);

// Sample entries.
// A VisualSampleEntry of the type with the child boxes.
Bytes visual_entry(const std::string& type, uint16_t width, uint16_t height,
                   const std::vector<Bytes>& children);
Bytes uncv_entry(uint16_t width, uint16_t height, const std::vector<Bytes>& children);
// 'urim' with its 'uri ' box.
Bytes urim_entry(const std::string& uri);

// ISO/IEC 23001-17 records: the clock information box (for a sample entry)
// and a timestamp packet (the 'stai' auxiliary information of a sample).
Bytes taic(uint64_t time_uncertainty, uint32_t clock_resolution, int32_t clock_drift_rate,
           uint8_t clock_type);
Bytes tai_timestamp_packet(uint64_t timestamp, bool synchronization_state, bool generation_failure,
                           bool is_modified);

// The content id of a track: a 'uuid' box (for the end of the 'trak' box)
// of the given extended type, holding `body` (normally a NUL-terminated
// text) as it is.
extern const Bytes kTrackContentIdType;
Bytes track_content_id_box(const Bytes& extended_type, const Bytes& body);

}  // namespace track_builder

#endif
