// Writes the seed files of sequence_fuzzer into the current directory, built
// with the independent test generators:
//   g++ -std=c++20 -I../../tests make_sequence_seeds.cc ../../tests/support/heif_builder.cc \
//       ../../tests/support/track_builder.cc ../../tests/support/unci_builder.cc
//   cd sequence && ../a.out
// The inter_*.bin seeds are the tracks of predicted frames that
// tests/api/sequence_inter_apitest.cc builds from x265, x264 and aomenc
// streams (written to its temporary folder as <name>.mp4).
#include <fstream>
#include <string>

#include "support/heif_builder.h"
#include "support/track_builder.h"
#include "support/unci_builder.h"

namespace hb = heif_builder;
namespace tb = track_builder;

namespace {

void save(const std::string& name, const hb::Bytes& bytes) {
  std::ofstream out(name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

tb::Track mono(int w, int h, int frames) {
  tb::Track t;
  t.width = static_cast<uint16_t>(w);
  t.height = static_cast<uint16_t>(h);
  t.sample_entry = tb::uncv_entry(
      t.width, t.height,
      {unci_builder::cmpd({0}), unci_builder::uncC(unci_builder::header(w, h, {0}))});
  for (int n = 0; n < frames; n++) {
    hb::Bytes d(static_cast<size_t>(w * h));
    for (size_t i = 0; i < d.size(); i++) d[i] = static_cast<uint8_t>(i * 3 + n);
    t.samples.push_back({d, static_cast<uint32_t>(n + 1)});
  }
  return t;
}

hb::Bytes words(const char* type, const std::vector<uint32_t>& w) {
  hb::Bytes p;
  for (uint32_t v : w) hb::put32(p, v);
  return hb::full_box(type, 0, 0, p);
}

}  // namespace

int main() {
  {
    tb::File f;
    auto t = mono(4, 3, 5);
    t.samples_per_chunk = {2, 2, 1};
    f.tracks.push_back(t);
    save("chunks.bin", tb::build(f));
  }
  {
    tb::File f;
    auto t = mono(3, 3, 4);
    t.co64 = true;
    t.stz2_field_size = 16;
    t.composition_offsets = {0, 2, -1, 1};
    t.edit = std::make_pair(uint32_t{10}, int32_t{0});
    f.tracks.push_back(t);
    save("co64_stz2_ctts.bin", tb::build(f));
  }
  {
    tb::File f;
    auto t = mono(2, 2, 2);
    t.aux_infos.push_back({"stai", 0, {tb::tai_timestamp_packet(5, true, false, false), {}}});
    t.aux_infos.push_back({"suid", 0, {{'a', 0}, {'b', 'c', 0}}});
    // The track's content id: a 'uuid' box of its extended type.
    t.extra_trak_boxes.push_back(
        hb::box("uuid", {0x26, 0x1e, 0xf3, 0x74, 0x1d, 0x97, 0x5b, 0xba, 0xac, 0xbd,
                         0x9d, 0x2c, 0x8e, 0xa7, 0x35, 0x22, 't',  'r',  'k',  0}));
    f.tracks.push_back(t);
    tb::Track meta;
    meta.id = 2;
    meta.handler = "meta";
    meta.sample_entry = tb::urim_entry("urn:example:seed");
    meta.samples = {{{1, 2, 3}, 5}, {{}, 5}};
    meta.references = {{"cdsc", {1}}};
    f.tracks.push_back(meta);
    save("metadata_aux.bin", tb::build(f));
  }
  {
    tb::File f;
    auto t = mono(2, 2, 3);
    t.samples_per_chunk = {1, 1, 1};
    t.stsc_override = words("stsc", {2, 1, 1, 1, 3, 0xFFFFFFF, 1});
    f.tracks.push_back(t);
    save("hostile_stsc.bin", tb::build(f));
  }
  {
    tb::File f;
    auto t = mono(2, 2, 2);
    t.stts_override = words("stts", {2, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF});
    t.stsz_override = words("stsz", {4, 0xFFFFFFFF});
    f.tracks.push_back(t);
    save("hostile_stts_stsz.bin", tb::build(f));
  }
  return 0;
}
