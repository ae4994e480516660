/*
 * Makes whole files in memory that each depart in one chosen way from a plain layout, out of
 * computed pictures or coded AV1 and HEVC streams. Coded streams are cut into OBUs or NAL units,
 * which are filtered, reordered or paired with another configuration, and then wrapped by
 * coded_file as a file of one item. heif_builder::build, or track_builder::build for the sequence,
 * turns the description into bytes. A stream that cannot be split, or that lacks units a file is
 * built from, raises std::runtime_error instead of giving a file.
 */
#include "support/foreign_files.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "support/codec_file_builder.h"
#include "support/derived_builder.h"
#include "support/track_builder.h"
#include "support/undecodable_files.h"

namespace foreign_files {

namespace hb = heif_builder;
namespace db = derived_builder;
namespace cf = codec_files;

namespace {

const std::vector<uint16_t> kRGB = {4, 5, 6};

db::Picture picture_of(int n) {
  // Captures n by value, so the returned function may outlive this call.
  return [n](uint32_t x, uint32_t y, int c) { return undecodable_files::picture(n, x, y, c); };
}

// The sequence header, and its fields, of a stream.
Bytes first_sequence_header(const Bytes& obus, cf::Av1SequenceHeader* sh) {
  std::vector<cf::Obu> list;
  if (!cf::split_obus(obus, &list)) throw std::runtime_error("cut OBU in the AV1 stream");
  for (const cf::Obu& obu : list) {
    // OBU type 1 is the sequence header.
    if (obu.type != 1) continue;
    // Parsing needs the payload alone, but the OBU is returned whole, header included, so that it
    // can be stored as it is.
    const Bytes payload(obu.bytes.begin() + static_cast<long>(obu.payload_offset), obu.bytes.end());
    // An unreadable first sequence header ends the search; later ones are not tried, and the throw
    // below follows.
    if (!cf::parse_av1_sequence_header(payload, sh)) break;
    return obu.bytes;
  }
  throw std::runtime_error("no readable sequence header in the AV1 stream");
}

// Item 1 of the type and data, with its configuration box (essential) and
// ispe.
hb::File coded_file(const std::string& type, const Bytes& configuration_box, const Bytes& data,
                    uint32_t width, uint32_t height) {
  hb::File f;
  f.properties = {configuration_box, hb::ispe(width, height)};
  hb::Item item;
  item.id = 1;
  item.type = type;
  item.data = data;
  // These are fixed 1-based indices into the two properties set above, so further properties must
  // be added after them.
  item.properties = {{1, true}, {2, false}};
  f.items.push_back(item);
  return f;
}

hb::File av1_file(const Bytes& av1C, const Bytes& data, uint32_t width, uint32_t height) {
  hb::File f = coded_file("av01", hb::box("av1C", av1C), data, width, height);
  f.major_brand = "avif";
  f.compatible_brands = {"avif", "mif1", "miaf"};
  return f;
}

}  // namespace

Bytes iinf_of_version(uint8_t version) {
  hb::File f;
  f.iinf_version = version;
  f.items.push_back(db::unci_item(f, 1, picture_of(0), kRGB, 8, 6, false));
  f.items.push_back(db::unci_item(f, 2, picture_of(1), kRGB, 8, 6, false));
  return hb::build(f);
}

Bytes gain_map_primary(bool with_alternatives) {
  hb::File f;
  f.primary_item = 10;
  f.items.push_back(db::unci_item(f, 1, picture_of(0), kRGB, 8, 6, false));
  f.items.push_back(db::unci_item(f, 2, picture_of(1), kRGB, 4, 3, true));
  hb::Item refused = db::unci_item(f, 3, picture_of(2), kRGB, 8, 6, false);
  // An essential property that a reader does not know obliges it to leave the item alone, which is
  // what sets this item apart from item 1.
  refused.properties.push_back({hb::add_property(f, hb::box("zzzz", {1, 2, 3})), true});
  f.items.push_back(refused);
  // A tone-map record: version 0 and a few fields.
  hb::Item tmap = hb::hidden_item(10, "tmap", {0, 0, 1, 0, 0, 0, 0, 0});
  // hidden_item marks the item as hidden, which the primary item should not be.
  tmap.hidden = false;
  tmap.properties = {{hb::add_property(f, hb::ispe(8, 6)), false}};
  f.items.push_back(tmap);
  f.items.push_back(hb::hidden_item(11, "zxqv", {1, 2, 3, 4}));
  // The order counts: the base image comes first, then the gain map.
  f.references.push_back({"dimg", 10, {1, 2}});

  if (with_alternatives) {
    // grpl with one EntityToGroupBox 'altr': group_id, count, entity ids.
    Bytes altr;
    hb::put32(altr, 100);
    hb::put32(altr, 4);
    // The order of the ids is the order of preference, and the first three are the tone map, the
    // unknown type and the item with the unknown essential property, so item 1 is the last choice.
    for (uint32_t id : {10u, 11u, 3u, 1u}) hb::put32(altr, id);
    f.extra_meta_boxes.push_back(hb::box("grpl", hb::full_box("altr", 0, 0, altr)));
  }
  return hb::build(f);
}

const Bytes& short_tail() {
  static const Bytes tail = {0, 0, 0, 0};
  return tail;
}

const Bytes& tail_claiming_box_past_end() {
  // The size field 0x0D000000 claims 218,103,808 bytes, while the tail has 12: the 8-byte header
  // and 4 bytes of content.
  static const Bytes tail = {0x0D, 0x00, 0x00, 0x00, 'j', 'u', 'n', 'k', 1, 2, 3, 4};
  return tail;
}

Bytes with_tail(Bytes file, const Bytes& tail) {
  hb::append(file, tail);
  return file;
}

namespace {

// The OBUs of a stream but those of the types given.
Bytes av1_obus_without(const Bytes& obus, const std::vector<int>& types) {
  std::vector<cf::Obu> list;
  if (!cf::split_obus(obus, &list)) throw std::runtime_error("cut OBU in the AV1 stream");
  Bytes out;
  for (const cf::Obu& obu : list) {
    // OBUs that stay are copied whole and in their order, with their own headers and size fields.
    if (std::find(types.begin(), types.end(), obu.type) == types.end()) {
      hb::append(out, obu.bytes);
    }
  }
  return out;
}

}  // namespace

// Type 2 is the temporal delimiter and 15 is padding. Sequence headers stay in.
Bytes av1_obus_of_frame(const Bytes& obus) { return av1_obus_without(obus, {2, 15}); }

Bytes av1_obus_without_sequence_header(const Bytes& obus) {
  return av1_obus_without(obus, {1, 2, 15});
}

HevcUnits hevc_units(const Bytes& annexb) {
  HevcUnits units;
  // Types 32, 33 and 34 are VPS, SPS and PPS; those below 32 are slice data, and those above 34,
  // such as SEI, are dropped. Of several sets of one kind the last is kept, while slices are all
  // kept in order. A stream without a VPS is accepted and leaves `vps` empty.
  for (const Bytes& nal : cf::split_annexb(annexb)) {
    const int type = cf::hevc_nal_type(nal);
    if (type == 32) units.vps = nal;
    if (type == 33) units.sps = nal;
    if (type == 34) units.pps = nal;
    if (type < 32) units.slices.push_back(nal);
  }
  if (units.sps.empty() || units.pps.empty() || units.slices.empty()) {
    throw std::runtime_error("no SPS, PPS or slice in the HEVC stream");
  }
  return units;
}

Bytes av1_sequence_header_obu(const Bytes& obus) {
  cf::Av1SequenceHeader sh;
  return first_sequence_header(obus, &sh);
}

Bytes av1_sequence_without(const Bytes& obus, uint16_t width, uint16_t height, bool pitm,
                           bool iloc) {
  cf::Av1SequenceHeader sh;
  const Bytes sequence_header = first_sequence_header(obus, &sh);
  const Bytes sample = av1_obus_of_frame(obus);
  const Bytes config = cf::av1C(sh, sequence_header);

  track_builder::File file;
  file.major_brand = "avis";
  file.compatible_brands = {"avis", "avif", "msf1", "miaf", "mif1", "iso8"};
  hb::File still = av1_file(config, sample, width, height);
  still.with_pitm = pitm;
  still.with_iloc = iloc;
  // av1_file set the brands of a still image; the still part takes over those of the sequence.
  still.major_brand = file.major_brand;
  still.compatible_brands = file.compatible_brands;
  file.still = still;

  track_builder::Track t;
  t.handler = "pict";
  t.width = width;
  t.height = height;
  t.sample_entry = track_builder::visual_entry("av01", width, height, {hb::box("av1C", config)});
  // The track's only sample is the same frame that the still item holds.
  t.samples = {{sample, 1}};
  file.tracks = {t};
  return track_builder::build(file);
}

Bytes av1_with_announced_subsampling(const Bytes& obus, uint32_t width, uint32_t height,
                                     uint8_t subsampling_x, uint8_t subsampling_y) {
  cf::Av1SequenceHeader sh;
  const Bytes sequence_header = first_sequence_header(obus, &sh);
  // Only this copy of the parsed fields is altered. The sequence header OBU and the item data keep
  // the subsampling that was really coded, so the two disagree whenever other values are passed.
  cf::Av1SequenceHeader announced = sh;
  announced.subsampling_x = subsampling_x;
  announced.subsampling_y = subsampling_y;
  return hb::build(
      av1_file(cf::av1C(announced, sequence_header), av1_obus_of_frame(obus), width, height));
}

Bytes av1_with_sequence_headers(const Bytes& config, const Bytes& first, const Bytes& second,
                                uint32_t width, uint32_t height) {
  cf::Av1SequenceHeader sh;
  const Bytes config_header = first_sequence_header(config, &sh);
  Bytes data = av1_sequence_header_obu(first);
  // av1_obus_of_frame keeps the sequence header of `second`, so the data carries that of `first`,
  // then that of `second`, then the frame.
  hb::append(data, av1_obus_of_frame(second));
  return hb::build(av1_file(cf::av1C(sh, config_header), data, width, height));
}

Bytes hevc_with_units(const std::vector<Bytes>& configuration, const std::vector<Bytes>& data,
                      uint32_t width, uint32_t height) {
  cf::HevcSps sps;
  bool have_sps = false;
  for (const Bytes& nal : configuration) {
    // The first SPS that parses supplies the fields of hvcC, so the order of `configuration`
    // matters.
    if (!have_sps && cf::hevc_nal_type(nal) == 33) have_sps = cf::parse_hevc_sps(nal, &sps);
  }
  if (!have_sps) throw std::runtime_error("no readable SPS among the units");
  Bytes item_data;
  for (const Bytes& nal : data) {
    // The 4-byte length must agree with the length size of 4 given to hvcC below.
    hb::put32(item_data, static_cast<uint32_t>(nal.size()));
    hb::append(item_data, nal);
  }
  hb::File f = coded_file("hvc1", hb::box("hvcC", cf::hvcC(sps, configuration, 4)), item_data,
                          width, height);
  f.major_brand = "heic";
  f.compatible_brands = {"mif1", "heic"};
  return hb::build(f);
}

Bytes hevc_with_second_sps(const HevcUnits& units, uint32_t width, uint32_t height,
                           bool governing_of_other_size) {
  const Bytes small_id_1 = cf::hevc_sps_with(units.sps, 1, 32, 16);
  if (!governing_of_other_size) {
    return hevc_with_units({units.vps, units.sps, small_id_1, units.pps}, units.slices, width,
                           height);
  }
  // The SPS of id 0 stays in front, so the hvcC fields come from the 32 x 16 one, while ispe still
  // gives the picture's size.
  return hevc_with_units({units.vps, cf::hevc_sps_with(units.sps, 0, 32, 16),
                          cf::hevc_sps_with(units.sps, 1, 0, 0), units.pps},
                         units.slices, width, height);
}

}  // namespace foreign_files
