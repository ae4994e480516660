// Files laid out the way other writers make them, which the library reads
// although they stray from what its own writer does: an item information
// box of a later version, a primary item that is no image the library shows
// but has alternatives, junk after the last box, sequences whose still part
// lacks the primary item or the item locations, a configuration that
// misstates the coded format, and coded data that carries more parameter
// sets than the one its picture uses. Made straight from picture
// definitions with heif_builder and track_builder, and from the streams of
// other encoders (aomenc, x265), independent of the library.
#ifndef ORVI_TESTS_SUPPORT_FOREIGN_FILES_H
#define ORVI_TESTS_SUPPORT_FOREIGN_FILES_H

#include <cstdint>
#include <vector>

#include "support/heif_builder.h"

namespace foreign_files {

using heif_builder::Bytes;

// Item 1, the primary image: 8 x 6 RGB (undecodable_files::picture 0);
// item 2: an 8 x 6 RGB image (picture 1); in an iinf of this version.
Bytes iinf_of_version(uint8_t version);

// Item 10, the primary item, a 'tmap' derived from item 1 (8 x 6 RGB,
// picture 0) and the hidden gain map item 2 (4 x 3, picture 1); item 11 of
// an unknown type 'zxqv'; item 3 (8 x 6, picture 2) with an essential
// property 'zzzz' of no known type. With alternatives, an 'altr' group
// lists 10, 11, 3 and 1, in that order.
Bytes gain_map_primary(bool with_alternatives);

// The tails put after the last box: four bytes, too few for a box header,
// and the header of a box of an unknown type, 218 MB long, of which only a
// few bytes follow.
const Bytes& short_tail();
const Bytes& tail_claiming_box_past_end();
Bytes with_tail(Bytes file, const Bytes& tail);

// An AVIF sequence: a track of one sample (the OBUs of one aomenc frame,
// w x h) and a still part whose meta has an av01 item of the same frame
// but no 'pitm' (or no 'iloc').
Bytes av1_sequence_without(const Bytes& obus, uint16_t width, uint16_t height, bool pitm,
                           bool iloc);

// An AVIF file of one av01 item of these OBUs (temporal delimiters
// dropped), with the av1C of its sequence header, but the chroma
// subsampling fields of av1C set to these.
Bytes av1_with_announced_subsampling(const Bytes& obus, uint32_t width, uint32_t height,
                                     uint8_t subsampling_x, uint8_t subsampling_y);

// An AVIF file of one av01 item (ispe width x height) whose data is the
// sequence header of `first` then the OBUs of `second`, with the av1C of
// `config`'s sequence header (each a stream of aomenc).
Bytes av1_with_sequence_headers(const Bytes& config, const Bytes& first, const Bytes& second,
                                uint32_t width, uint32_t height);

// The OBUs of a stream without temporal delimiters and padding.
Bytes av1_obus_of_frame(const Bytes& obus);
// The sequence header OBU of a stream.
Bytes av1_sequence_header_obu(const Bytes& obus);
// The OBUs of a stream without temporal delimiters, padding and sequence
// headers.
Bytes av1_obus_without_sequence_header(const Bytes& obus);

// The parameter sets and slices of an x265 stream of one picture.
struct HevcUnits {
  Bytes vps, sps, pps;
  std::vector<Bytes> slices;
};
HevcUnits hevc_units(const Bytes& annexb);

// A HEIC file of the picture (ispe width x height) whose hvcC holds a second
// SPS, of id 1 and 32 x 16, after the picture's own (id 0). With
// `governing_of_other_size`, the SPS of id 0, which the PPS names, says
// 32 x 16 and the one of id 1 has the picture's size.
Bytes hevc_with_second_sps(const HevcUnits& units, uint32_t width, uint32_t height,
                           bool governing_of_other_size);

// A HEIC file of one hvc1 item (ispe width x height, hvcC of the first SPS
// among them) whose hvcC holds `configuration` and whose data holds `data`
// (NAL units, behind 4-byte lengths).
Bytes hevc_with_units(const std::vector<Bytes>& configuration, const std::vector<Bytes>& data,
                      uint32_t width, uint32_t height);

}  // namespace foreign_files

#endif
