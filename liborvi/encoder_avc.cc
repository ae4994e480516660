/*
 * Splits the NAL units of an AVC encoder plug-in by piece type: parameter sets are collected in an
 * avcC box, the rest is appended to the item data. The first SPS then supplies the avcC fields,
 * and the slice types counted on the way decide the sync and intra flags. The item data grows
 * during the loop, so an error can leave it partly filled.
 */
#include "encoder_avc.h"

#include <memory>
#include <string>

#include "avc_parameter_sets.h"
#include "core/boxes/box_avcC.h"
#include "core/boxes/box_helpers.h"

namespace orvi {

namespace {

Error plugin_output_error(const std::string& what) {
  return Error(orvi_error_Encoder_plugin_error, orvi_suberror_Unspecified,
               "AVC encoder plugin " + what);
}

}  // namespace

Error Encoder_AVC::assemble(const std::vector<Piece>& pieces, CodedImageData* coded) const {
  auto avcC = std::make_shared<Box_avcC>();
  const std::vector<uint8_t>* sps = nullptr;
  // Slices (types 1 to 5) and those of them of an IDR picture (type 5).
  int slices = 0, idr_slices = 0;

  for (const Piece& piece : pieces) {
    const std::vector<uint8_t>& nal = piece.data;
    if (nal.empty()) continue;
    // A zero first byte means the unspecified type 0; a start code (00 00 01) begins this way too,
    // so units must come without one.
    if (nal[0] == 0) {
      return plugin_output_error("returned a piece that is no NAL unit (" +
                                 std::to_string(nal.size()) + " bytes)");
    }
    if (piece.type == orvi_encoded_data_type_HEVC_header) {
      switch (avc_nal_unit_type(nal.data(), nal.size())) {
        case kAvcNalTypeSps:
          avcC->add_sequence_parameter_set(nal);
          // Further SPS are stored as well, but only the first one is parsed for the
          // configuration.
          if (!sps) sps = &nal;
          break;
        case kAvcNalTypePps:
          avcC->add_picture_parameter_set(nal);
          break;
        case kAvcNalTypeSpsExt:
          avcC->add_sequence_parameter_set_ext(nal);
          break;
        default:
          return plugin_output_error("returned header data that is no parameter set");
      }
    } else {
      append_with_length32(coded->bitstream, nal);
      const int type = avc_nal_unit_type(nal.data(), nal.size());
      if (type >= 1 && type <= 5) {
        slices++;
        if (type == 5) idr_slices++;
      }
    }
  }

  if (!sps || avcC->get_picture_parameter_sets().empty()) {
    return plugin_output_error("returned no SPS and PPS as header data");
  }
  if (coded->bitstream.empty()) return plugin_output_error("returned no image NAL units");

  auto parsed = parse_avc_sps(sps->data(), sps->size());
  if (!parsed) return parsed.error();
  Box_avcC::configuration config;
  set_avcC_configuration_from_sps(*parsed, &config);
  // Must match the 4-byte lengths that append_with_length32 writes, or readers would split the
  // item data wrongly.
  config.length_size = 4;
  avcC->set_configuration(config);

  coded->properties.push_back(avcC);
  // An IDR picture has intra slices only. Other pictures may have them too,
  // which is not looked into.
  coded->is_sync_sample = slices > 0 && idr_slices == slices;
  // Two slices of type 5 set both flags; one of type 5 and one of type 1 set neither.
  coded->is_intra_only = coded->is_sync_sample;
  return Error::Ok;
}

}  // namespace orvi
