/*
 * Splits the NAL units of an HEVC encoder plug-in by piece type: header units are collected in an
 * hvcC box, the rest is appended to the item data. The first SPS supplies the hvcC fields and the
 * encoded image size, and the counted unit types decide the sync and intra flags. The parameter
 * sets are judged only after the loop, so they may come in any order.
 */
#include "encoder_hevc.h"

#include <memory>
#include <string>

#include "core/boxes/box_helpers.h"
#include "core/boxes/box_hvcC.h"
#include "hevc_parameter_sets.h"

namespace orvi {

namespace {

Error plugin_output_error(const std::string& what) {
  return Error(orvi_error_Encoder_plugin_error, orvi_suberror_Unspecified,
               "HEVC encoder plugin " + what);
}

}  // namespace

Error Encoder_HEVC::assemble(const std::vector<Piece>& pieces, CodedImageData* coded) const {
  auto hvcC = std::make_shared<Box_hvcC>();
  const std::vector<uint8_t>* vps = nullptr;
  const std::vector<uint8_t>* sps = nullptr;
  bool have_pps = false;
  // VCL NAL units (types 0 to 31) and those of them that belong to an
  // intra random access point picture (types 16 to 23).
  int vcl_units = 0, irap_units = 0;

  for (const Piece& piece : pieces) {
    const std::vector<uint8_t>& nal = piece.data;
    if (nal.empty()) continue;
    const int type = hevc_nal_unit_type(nal.data(), nal.size());
    // The type is -1 below 2 bytes, so nal[1] exists when it is read. A valid second header byte
    // is never 0 in its low three bits (temporal id plus 1), hence 00 00 is a start code or a
    // length, not a header.
    if (type < 0 || (nal[0] == 0 && nal[1] == 0)) {
      return plugin_output_error("returned a piece that is no NAL unit (" +
                                 std::to_string(nal.size()) + " bytes)");
    }
    if (piece.type == orvi_encoded_data_type_HEVC_header) {
      // hvcC stores the length of each header unit in 16 bits.
      if (nal.size() > 0xFFFF) return plugin_output_error("returned a header NAL unit too large");
      hvcC->append_nal_unit(nal);
      if (type == static_cast<int>(HevcNalType::VPS) && !vps) vps = &nal;
      if (type == static_cast<int>(HevcNalType::SPS) && !sps) sps = &nal;
      if (type == static_cast<int>(HevcNalType::PPS)) have_pps = true;
    } else {
      append_with_length32(coded->bitstream, nal);
      if (type < 32) {
        vcl_units++;
        if (type >= 16 && type <= 23) irap_units++;
      }
    }
  }

  if (!vps || !sps || !have_pps) {
    return plugin_output_error("returned no VPS, SPS and PPS as header data");
  }
  if (coded->bitstream.empty()) return plugin_output_error("returned no image NAL units");

  // Only the check matters: the parsed values are dropped.
  if (auto parsed_vps = parse_hevc_vps(vps->data(), vps->size()); !parsed_vps) {
    return parsed_vps.error();
  }
  auto parsed_sps = parse_hevc_sps(sps->data(), sps->size());
  if (!parsed_sps) return parsed_sps.error();

  Box_hvcC::configuration config;
  set_hvcC_configuration_from_sps(*parsed_sps, &config);
  // Must match the 4-byte lengths written by append_with_length32.
  config.length_size = 4;
  hvcC->set_configuration(config);

  coded->encoded_image_width = parsed_sps->output_width();
  coded->encoded_image_height = parsed_sps->output_height();
  coded->properties.push_back(hvcC);
  // An IRAP picture is coded with intra slices only.
  coded->is_sync_sample = vcl_units > 0 && irap_units == vcl_units;
  coded->is_intra_only = coded->is_sync_sample;
  return Error::Ok;
}

}  // namespace orvi
