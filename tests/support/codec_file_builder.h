// HEIC, AVIF, JPEG-in-HEIF and JPEG 2000-in-HEIF test files built from the
// bitstreams of other encoders (the x265 and aomenc commands, cjpeg,
// opj_compress). Independent of the library: the few header fields a
// configuration box needs are parsed here, and every box is laid out with
// heif_builder from the file format itself.
#ifndef ORVI_TESTS_SUPPORT_CODEC_FILE_BUILDER_H
#define ORVI_TESTS_SUPPORT_CODEC_FILE_BUILDER_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/heif_builder.h"

namespace codec_files {

using Bytes = heif_builder::Bytes;

// --- HEVC ---

// NAL units of an Annex B stream (start codes removed).
std::vector<Bytes> split_annexb(const Bytes& stream);
int hevc_nal_type(const Bytes& nal);

// Writes bits most significant first, with Exp-Golomb codes, for parameter
// sets made by hand. The last byte is padded with zero bits.
class BitWriter {
 public:
  void bits(uint64_t v, int n);
  void ue(uint32_t v);
  void se(int v);
  Bytes bytes;

 private:
  size_t m_bits = 0;
};

// The unit with emulation prevention bytes (00 00 0x -> 00 00 03 0x, x <= 3).
Bytes with_emulation_prevention(const Bytes& rbsp_bytes);

// What the generator reads from a sequence parameter set.
struct HevcSps {
  uint8_t profile_space = 0, tier = 0, profile_idc = 0, level_idc = 0;
  uint32_t compatibility_flags = 0;
  uint64_t constraint_flags = 0;  // 48 bits
  uint32_t chroma_format_idc = 0;
  uint32_t width = 0, height = 0;  // conformance window applied
  uint32_t bit_depth_luma = 8, bit_depth_chroma = 8;
};
// false when the unit is not an SPS or is cut short.
bool parse_hevc_sps(const Bytes& nal, HevcSps* out);

// The hvcC payload for these parameter sets (VPS, SPS, PPS in that order).
Bytes hvcC(const HevcSps& sps, const std::vector<Bytes>& parameter_sets, int length_size);

// The SPS with another coded picture size (pic_width_in_luma_samples,
// pic_height_in_luma_samples); every other field as it was.
Bytes hevc_sps_with_size(const Bytes& sps_nal, uint32_t width, uint32_t height);
// The SPS with another sps_seq_parameter_set_id (-1: as it was) and coded
// picture size (0 x 0: as it was).
Bytes hevc_sps_with(const Bytes& sps_nal, int id, uint32_t width, uint32_t height);
// An AVC SPS with another seq_parameter_set_id.
Bytes avc_sps_with_id(const Bytes& sps_nal, uint32_t id);

// The pictures of an Annex B stream as the samples of a track, in decoding
// order: each picture's slices behind 4-byte lengths (a slice that starts a
// picture starts a sample); the parameter sets before the first picture go
// to *parameter_sets and the SPS is read into *sps; other units are dropped.
std::vector<Bytes> hevc_samples(const Bytes& annexb, std::vector<Bytes>* parameter_sets,
                                HevcSps* sps);

struct HeicOptions {
  int length_size = 4;  // 1, 2 or 4 bytes before each NAL of the item data
  bool with_pixi = true;
  bool with_colr = true;
  // The ispe size; 0 x 0: the SPS's size after its conformance window.
  uint32_t ispe_width = 0, ispe_height = 0;
};
// A HEIC file of one hvc1 item from an Annex B stream of one picture.
Bytes heic_from_annexb(const Bytes& annexb, const HeicOptions& options = {});
// The same with more properties of the item after the others, each with its
// essential flag.
Bytes heic_from_annexb(const Bytes& annexb, const HeicOptions& options,
                       const std::vector<std::pair<Bytes, bool>>& more_properties);

// Makes `item` an hvc1 item of the picture of an Annex B stream: its hvcC
// and ispe go into the file's properties, its slices into the item's data.
void hevc_item_from_annexb(const Bytes& annexb, heif_builder::File& f, heif_builder::Item& item);

// A HEIC file whose primary item is a 'grid' of rows x columns hvc1 tiles
// (hidden items, each with the hvcC of its own stream), in row order, cut to
// the output size.
Bytes heic_grid_from_annexb(const std::vector<Bytes>& tiles, uint32_t rows, uint32_t columns,
                            uint32_t output_width, uint32_t output_height);
// The same with an alpha grid of the same layout (hidden, item 2 + tiles,
// its tiles the items after it), coded from `alpha_tiles`.
Bytes heic_grid_with_alpha_from_annexb(const std::vector<Bytes>& tiles,
                                       const std::vector<Bytes>& alpha_tiles, uint32_t rows,
                                       uint32_t columns, uint32_t output_width,
                                       uint32_t output_height);

// --- AV1 ---

struct Obu {
  int type = 0;
  Bytes bytes;  // the whole OBU, header and obu_size included
  size_t payload_offset = 0;
};
// OBUs of a low-overhead stream; false when one is cut short.
bool split_obus(const Bytes& stream, std::vector<Obu>* out);
// The first frame of an IVF file.
bool ivf_first_frame(const Bytes& ivf, Bytes* frame);
// An IVF file of one frame: the OBUs of a temporal unit, such as
// codec_streams::aomenc_stream gives them.
Bytes ivf_of(const Bytes& obus, int width, int height);

struct Av1SequenceHeader {
  uint8_t seq_profile = 0, seq_level_idx_0 = 0, seq_tier_0 = 0;
  uint8_t high_bitdepth = 0, twelve_bit = 0, mono_chrome = 0;
  uint8_t subsampling_x = 1, subsampling_y = 1, chroma_sample_position = 0;
  uint32_t max_width = 0, max_height = 0;
  int bit_depth() const { return twelve_bit ? 12 : high_bitdepth ? 10 : 8; }
};
bool parse_av1_sequence_header(const Bytes& payload, Av1SequenceHeader* out);

// The av1C payload (marker, version, fields, the sequence header OBU).
Bytes av1C(const Av1SequenceHeader& sh, const Bytes& sequence_header_obu);

struct AvifOptions {
  // The sequence header OBU also in av1C's configOBUs (it is in the item data
  // in any case); many writers leave configOBUs empty.
  bool config_obus = true;
};
// An AVIF file of one av01 item from the first temporal unit of an IVF file
// (temporal delimiters and padding dropped).
Bytes avif_from_ivf(const Bytes& ivf, const AvifOptions& options = {});

// An AVIF file whose primary item is a 'grid' of rows x columns av01 tiles
// (hidden items, each with the av1C of its own stream, from the first frame
// of each IVF file), in row order, cut to the output size.
Bytes avif_grid_from_ivf(const std::vector<Bytes>& tiles, uint32_t rows, uint32_t columns,
                         uint32_t output_width, uint32_t output_height);
// The same with an alpha grid, as heic_grid_with_alpha_from_annexb.
Bytes avif_grid_with_alpha_from_ivf(const std::vector<Bytes>& tiles,
                                    const std::vector<Bytes>& alpha_tiles, uint32_t rows,
                                    uint32_t columns, uint32_t output_width,
                                    uint32_t output_height);

// --- Layered AV1 and predicted images ---

// The layer properties of an av01 item.
struct LayerProperties {
  int a1op = -1;  // the operating point; -1: no a1op
  int lsel = -1;  // the layer_id, 0xFFFF included; -1: no lsel
  bool essential = true;
};
// An AVIF file of one av01 item whose data is the OBUs of the layers of a
// temporal unit, in order (the sequence header in the first), with those
// properties and an a1lx giving the size of the first layer.
Bytes avif_layered(const std::vector<Bytes>& layers, const LayerProperties& properties);
// A 'grid' of rows x columns such items (each tile given by its layers),
// every tile with the same layer properties, cut to the output size.
Bytes avif_layered_grid(const std::vector<std::vector<Bytes>>& tiles, uint32_t rows,
                        uint32_t columns, uint32_t output_width, uint32_t output_height,
                        const LayerProperties& properties);

// A HEIC file of an Annex B stream of several pictures: each picture an hvc1
// item (ids 1 on, with the stream's hvcC and ispe), the last the primary
// image, predicted from all the others: 'pred' references to them in
// decoding order, and an essential rref naming 'pred'. The pictures before
// it are hidden. The options make broken files.
struct PredictedOptions {
  std::string rref_type = "pred";
  // The items that the 'pred' references name instead (none: no reference).
  std::optional<std::vector<uint32_t>> references;
};
Bytes heic_predicted_from_annexb(const Bytes& annexb, const PredictedOptions& options = {});
// A 'grid' of one row of `columns` such predicted images (hidden tiles, each
// predicted from its own copies of the pictures before the last).
Bytes heic_predicted_grid_from_annexb(const Bytes& annexb, uint32_t columns);
// The same for an H.264 stream of the baseline or main profile, one slice
// for each picture (avc1 items).
Bytes avc_predicted_from_annexb(const Bytes& annexb, uint32_t width, uint32_t height,
                                const PredictedOptions& options = {});
// The same for the temporal units of an IVF file (av01 items; the av1C of
// the first unit's sequence header).
Bytes avif_predicted_from_ivf(const Bytes& ivf, const PredictedOptions& options = {});

// --- JPEG and JPEG 2000 ---

// Size and components from a JPEG's SOF marker.
bool jpeg_size(const Bytes& jpeg, uint32_t* width, uint32_t* height, int* components);
Bytes jpeg_heif(const Bytes& jpeg);

// Size from the SIZ marker of a J2K codestream.
bool j2k_size(const Bytes& codestream, uint32_t* width, uint32_t* height, int* components,
              int* depth);
Bytes j2k_heif(const Bytes& codestream);

// --- Hostile configuration boxes (for the fuzz corpora) ---

// A HEIC file whose hvc1 item carries this hvcC payload as is, with the
// given item data.
Bytes heic_with_raw_hvcC(const Bytes& hvcC_payload, const Bytes& item_data, uint32_t width,
                         uint32_t height);
Bytes avif_with_raw_av1C(const Bytes& av1C_payload, const Bytes& item_data, uint32_t width,
                         uint32_t height);

}  // namespace codec_files

#endif
