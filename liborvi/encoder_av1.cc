/*
 * Sorts the pieces of an AV1 encoder plug-in into one sequence header and a run of frame OBUs,
 * checks both and joins them into the item data. The checks come before the first write to the
 * CodedImageData, so a failed call leaves it as it was. The parsed sequence header serves twice:
 * for the av1C fields and for judging whether the frames are a sync sample or intra only.
 */
#include "encoder_av1.h"

#include <memory>
#include <string>

#include "av1_sequence_header.h"
#include "core/boxes/box_av1C.h"

namespace orvi {

namespace {

Error plugin_output_error(const std::string& what) {
  return Error(orvi_error_Encoder_plugin_error, orvi_suberror_Unspecified,
               "AV1 encoder plugin " + what);
}

}  // namespace

Error Encoder_AV1::assemble(const std::vector<Piece>& pieces, CodedImageData* coded) const {
  const std::vector<uint8_t>* sequence_header = nullptr;
  std::vector<uint8_t> frames;

  for (const Piece& piece : pieces) {
    if (piece.data.empty()) continue;
    if (piece.type == orvi_encoded_data_type_HEVC_header) {
      if (sequence_header) return plugin_output_error("returned two sequence headers");
      // Points into `pieces`; the bytes are copied only when the item data is put together.
      sequence_header = &piece.data;
      continue;
    }
    // Temporal delimiters and padding have no place in an image item.
    size_t pos = 0;
    // One piece may hold several OBUs back to back, so each one's total size leads to the next.
    while (pos < piece.data.size()) {
      auto obu = read_av1_obu(piece.data.data() + pos, piece.data.size() - pos);
      if (!obu) return plugin_output_error("returned broken OBUs: " + obu.error().message);
      if (obu->type != kAv1ObuTemporalDelimiter && obu->type != kAv1ObuPadding) {
        frames.insert(frames.end(), piece.data.begin() + static_cast<long>(pos),
                      piece.data.begin() + static_cast<long>(pos + obu->total_size()));
      }
      pos += obu->total_size();
    }
  }

  if (!sequence_header) return plugin_output_error("returned no sequence header OBU");
  if (frames.empty()) return plugin_output_error("returned no frame OBUs");
  const uint8_t* sh_data = sequence_header->data();
  // Bit 0x02 is obu_has_size_field. Without a size the OBU would extend to the end of the data and
  // swallow the frames appended behind it.
  if ((sh_data[0] & 0x02) == 0) {
    return plugin_output_error("returned a sequence header OBU without obu_size");
  }
  auto obu = read_av1_obu(sh_data, sequence_header->size());
  if (!obu) return obu.error();
  // An OBU of 12 bytes in a piece of 15 is refused here: the 3 bytes left over would end up
  // between header and frames.
  if (obu->total_size() != sequence_header->size()) {
    return plugin_output_error("returned more than one OBU as the sequence header");
  }
  auto parsed = parse_av1_sequence_header(sh_data, sequence_header->size());
  if (!parsed) return parsed.error();

  auto av1C = std::make_shared<Box_av1C>();
  Box_av1C::configuration config;
  set_av1C_configuration_from_sequence_header(*parsed, &config);
  av1C->set_configuration(config);
  // The sequence header travels in the item data; AVIF asks that av1C does
  // not repeat it, so configOBUs stay empty.

  coded->bitstream = *sequence_header;
  coded->bitstream.insert(coded->bitstream.end(), frames.begin(), frames.end());
  coded->properties.push_back(av1C);
  const Av1TemporalUnitCoding coding =
      av1_temporal_unit_coding(*parsed, frames.data(), frames.size());
  coded->is_sync_sample = coding.sync;
  coded->is_intra_only = coding.intra_only;
  return Error::Ok;
}

}  // namespace orvi
