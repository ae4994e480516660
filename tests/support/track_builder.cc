/*
 * Builds whole ISO media files with tracks in memory: a still image file or a bare ftyp first,
 * then one mdat, then moov. The media data goes before moov, so build knows each chunk's file
 * offset by the time the sample tables are written. It records those offsets in one Placed per
 * track and hands them through trak to stbl. The override fields of a track replace computed boxes
 * or values unchecked, so the tables can disagree with the data. The functions after build make
 * sample entries, boxes and packets as plain bytes.
 */
#include "support/track_builder.h"

#include <algorithm>
#include <stdexcept>

namespace track_builder {

using namespace heif_builder;

namespace {

// The identity matrix. The first two diagonal values are 16.16 fixed point, but the last is 2.30,
// so 0x40000000 also means 1.0.
Bytes matrix() {
  Bytes b;
  const uint32_t m[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
  for (uint32_t v : m) put32(b, v);
  return b;
}

// The sum is in the track's own timescale; callers convert it where a box wants movie units.
uint64_t track_duration(const Track& t) {
  uint64_t d = 0;
  for (const auto& s : t.samples) d += s.duration;
  return d;
}

// Both build and stbl take the layout from here, which keeps the chunk offsets and stsc in step.
// Without an explicit layout all samples form one chunk, even when there are none.
std::vector<uint32_t> chunk_layout(const Track& t) {
  if (!t.samples_per_chunk.empty()) return t.samples_per_chunk;
  return {static_cast<uint32_t>(t.samples.size())};
}

// The track's bytes in mdat: its chunks, then its auxiliary information.
struct Placed {
  // Offsets count from the start of the file, not of mdat.
  std::vector<uint64_t> chunk_offsets;
  std::vector<uint64_t> aux_offsets;  // per AuxInfo
};

// Needs an entry in placed.aux_offsets for each of the track's aux_infos, in the same order.
Bytes stbl(const Track& t, const Placed& placed) {
  Bytes stbl_payload;

  Bytes stsd;
  put32(stsd, 1);
  append(stsd, t.sample_entry);
  append(stbl_payload, full_box("stsd", 0, 0, stsd));

  // An override goes in as it is, so it must bring its own box header.
  if (!t.stts_override.empty()) {
    append(stbl_payload, t.stts_override);
  } else {
    // Neighbouring equal durations share an entry: 10, 10, 20 becomes (2, 10), (1, 20).
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    for (const auto& s : t.samples) {
      if (!runs.empty() && runs.back().second == s.duration) {
        runs.back().first++;
      } else {
        runs.push_back({1, s.duration});
      }
    }
    Bytes p;
    put32(p, static_cast<uint32_t>(runs.size()));
    for (auto [count, delta] : runs) {
      put32(p, count);
      put32(p, delta);
    }
    append(stbl_payload, full_box("stts", 0, 0, p));
  }

  // Each offset gets its own entry with a count of 1; equal neighbours are not merged. One
  // negative offset switches the box to version 1, where readers take the values as signed.
  if (!t.composition_offsets.empty()) {
    Bytes p;
    put32(p, static_cast<uint32_t>(t.composition_offsets.size()));
    bool negative = false;
    for (int32_t o : t.composition_offsets) {
      put32(p, 1);
      put32(p, static_cast<uint32_t>(o));
      negative = negative || o < 0;
    }
    append(stbl_payload, full_box("ctts", negative ? 1 : 0, 0, p));
  }

  if (!t.stsc_override.empty()) {
    append(stbl_payload, t.stsc_override);
  } else {
    // An entry is written only where the count changes, and chunks are numbered from 1: a layout
    // of 3, 3, 2 gives (1, 3), (3, 2). The constant 1 written after each pair picks the single
    // sample entry in stsd.
    const auto layout = chunk_layout(t);
    std::vector<std::pair<uint32_t, uint32_t>> runs;  // first chunk, samples per chunk
    for (size_t c = 0; c < layout.size(); c++) {
      if (runs.empty() || runs.back().second != layout[c]) {
        runs.push_back({static_cast<uint32_t>(c + 1), layout[c]});
      }
    }
    Bytes p;
    put32(p, static_cast<uint32_t>(runs.size()));
    for (auto [first, count] : runs) {
      put32(p, first);
      put32(p, count);
      put32(p, 1);
    }
    append(stbl_payload, full_box("stsc", 0, 0, p));
  }

  if (!t.stsz_override.empty()) {
    append(stbl_payload, t.stsz_override);
  } else if (t.stz2_field_size != 0) {
    Bytes p;
    put24(p, 0);
    put8(p, static_cast<uint32_t>(t.stz2_field_size));
    put32(p, static_cast<uint32_t>(t.samples.size()));
    for (size_t i = 0; i < t.samples.size(); i++) {
      const uint32_t s = static_cast<uint32_t>(t.samples[i].data.size());
      // Two sizes share a byte, the earlier one in the high half: 3 and 5 give 0x35. An odd last
      // sample leaves the low half zero, and the extra i++ skips the size already packed.
      if (t.stz2_field_size == 4) {
        const uint32_t next = i + 1 < t.samples.size() ? t.samples[i + 1].data.size() : 0;
        if (s > 15 || next > 15) throw std::invalid_argument("sample too large for stz2/4");
        put8(p, (s << 4) | next);
        i++;
      } else if (t.stz2_field_size == 8) {
        if (s > 255) throw std::invalid_argument("sample too large for stz2/8");
        put8(p, s);
      } else {
        if (s > 65535) throw std::invalid_argument("sample too large for stz2/16");
        put16(p, s);
      }
    }
    append(stbl_payload, full_box("stz2", 0, 0, p));
  } else {
    Bytes p;
    // A common size of zero tells readers that a size for each sample follows.
    put32(p, 0);
    put32(p, static_cast<uint32_t>(t.samples.size()));
    for (const auto& s : t.samples) put32(p, static_cast<uint32_t>(s.data.size()));
    append(stbl_payload, full_box("stsz", 0, 0, p));
  }

  if (!t.stco_override.empty()) {
    append(stbl_payload, t.stco_override);
  } else {
    Bytes p;
    put32(p, static_cast<uint32_t>(placed.chunk_offsets.size()));
    for (uint64_t o : placed.chunk_offsets) {
      // stco entries hold 32 bits, so offsets from 4 GiB up need co64.
      if (t.co64) {
        put64(p, o);
      } else {
        put32(p, static_cast<uint32_t>(o));
      }
    }
    append(stbl_payload, full_box(t.co64 ? "co64" : "stco", 0, 0, p));
  }

  for (size_t a = 0; a < t.aux_infos.size(); a++) {
    const AuxInfo& info = t.aux_infos[a];
    Bytes z;
    put_fourcc(z, info.type);
    put32(z, info.parameter);
    put8(z, 0);  // sizes per sample
    // The override changes only the stated count; the size table below still has one entry per
    // element of per_sample.
    put32(z, info.count_override ? *info.count_override
                                 : static_cast<uint32_t>(info.per_sample.size()));
    for (const auto& b : info.per_sample) put8(z, static_cast<uint32_t>(b.size()));
    append(stbl_payload, full_box("saiz", 0, 1, z));
    Bytes o;
    put_fourcc(o, info.type);
    put32(o, info.parameter);
    // One offset is enough because build writes the track's information for this type without
    // gaps. Version 1 of the box makes that offset 64 bits wide.
    put32(o, 1);
    put64(o, info.offset_override ? *info.offset_override : placed.aux_offsets[a]);
    append(stbl_payload, full_box("saio", 1, 1, o));
  }
  return box("stbl", stbl_payload);
}

Bytes trak(const Track& t, uint32_t movie_timescale, const Placed& placed) {
  const uint64_t duration = track_duration(t);
  Bytes trak_payload;

  Bytes tkhd;
  put32(tkhd, 0);
  put32(tkhd, 0);
  put32(tkhd, t.id);
  put32(tkhd, 0);
  // Converts media units to movie units, rounding down: 3000 at timescale 1000 is 1800 at movie
  // timescale 600. The track's timescale must not be zero.
  put32(tkhd, static_cast<uint32_t>(duration * movie_timescale / t.timescale));
  put64(tkhd, 0);
  put16(tkhd, 0);  // layer
  put16(tkhd, 0);  // alternate group
  put16(tkhd, 0);  // volume
  put16(tkhd, 0);
  append(tkhd, matrix());
  put32(tkhd, uint32_t{t.width} << 16);
  put32(tkhd, uint32_t{t.height} << 16);
  append(trak_payload, full_box("tkhd", 0, 3, tkhd));

  if (!t.references.empty()) {
    Bytes tref;
    for (const auto& [type, ids] : t.references) {
      Bytes p;
      for (uint32_t id : ids) put32(p, id);
      append(tref, box(type, p));
    }
    append(trak_payload, box("tref", tref));
  }

  // Writes a single edit: its length in movie units, then the media start time. A start of -1 is
  // stored as 0xFFFFFFFF, which marks an empty edit. The last two fields are a rate of 1.0.
  if (t.edit) {
    Bytes elst;
    put32(elst, 1);
    put32(elst, t.edit->first);
    put32(elst, static_cast<uint32_t>(t.edit->second));
    put16(elst, 1);
    put16(elst, 0);
    append(trak_payload, box("edts", full_box("elst", 0, 0, elst)));
  }

  Bytes mdia;
  Bytes mdhd;
  put32(mdhd, 0);
  put32(mdhd, 0);
  put32(mdhd, t.timescale);
  // Unlike tkhd, this duration stays in the track's own timescale.
  put32(mdhd, static_cast<uint32_t>(duration));
  put16(mdhd, 0x55C4);  // "und"
  put16(mdhd, 0);
  append(mdia, full_box("mdhd", 0, 0, mdhd));
  append(mdia, hdlr(t.handler));

  Bytes minf;
  const bool visual = t.handler == "vide" || t.handler == "pict" || t.handler == "auxv";
  if (visual) {
    Bytes vmhd;
    put16(vmhd, 0);
    put16(vmhd, 0);
    put16(vmhd, 0);
    put16(vmhd, 0);
    append(minf, full_box("vmhd", 0, 1, vmhd));
  } else {
    append(minf, full_box("nmhd", 0, 0, {}));
  }
  Bytes dref;
  put32(dref, 1);
  // Flag 1 says the media data is in this same file, so the box carries no location.
  append(dref, full_box("url ", 0, 1, {}));
  append(minf, box("dinf", full_box("dref", 0, 0, dref)));
  append(minf, stbl(t, placed));
  append(mdia, box("minf", minf));
  append(trak_payload, box("mdia", mdia));
  for (const Bytes& extra : t.extra_trak_boxes) append(trak_payload, extra);
  return box("trak", trak_payload);
}

}  // namespace

Bytes build(const File& file) {
  Bytes out;
  // A still file brings its own ftyp, so the brands in file are not used in that case.
  if (file.still) {
    out = heif_builder::build(*file.still);
  } else {
    out = ftyp(file.major_brand, 0, file.compatible_brands);
  }

  // mdat: each track's chunks, then its auxiliary information.
  std::vector<Placed> placed(file.tracks.size());
  Bytes payload;
  // The 8 bytes are the mdat header, size and type. After 24 bytes of output, the first chunk
  // starts at 32.
  const uint64_t payload_start = out.size() + 8;
  for (size_t i = 0; i < file.tracks.size(); i++) {
    const Track& t = file.tracks[i];
    size_t sample = 0;
    for (uint32_t count : chunk_layout(t)) {
      placed[i].chunk_offsets.push_back(payload_start + payload.size());
      // Stops at the last sample even if the layout promises more; samples beyond the layout's
      // total are not written.
      for (uint32_t s = 0; s < count && sample < t.samples.size(); s++) {
        append(payload, t.samples[sample++].data);
      }
    }
    for (const auto& info : t.aux_infos) {
      placed[i].aux_offsets.push_back(payload_start + payload.size());
      for (const auto& b : info.per_sample) append(payload, b);
    }
  }
  append(out, box("mdat", payload));

  Bytes moov;
  Bytes mvhd;
  uint64_t movie_duration = 0;
  uint32_t next_id = 1;
  for (const auto& t : file.tracks) {
    // The movie lasts as long as its longest track, measured in movie units.
    movie_duration =
        std::max(movie_duration, track_duration(t) * file.movie_timescale / t.timescale);
    // Stays above every track id in use: ids 1 and 4 give 5.
    next_id = std::max(next_id, t.id + 1);
  }
  put32(mvhd, 0);
  put32(mvhd, 0);
  put32(mvhd, file.movie_timescale);
  put32(mvhd, static_cast<uint32_t>(movie_duration));
  put32(mvhd, 0x00010000);
  put16(mvhd, 0x0100);
  put16(mvhd, 0);
  put64(mvhd, 0);
  append(mvhd, matrix());
  for (int i = 0; i < 6; i++) put32(mvhd, 0);
  put32(mvhd, next_id);
  append(moov, full_box("mvhd", 0, 0, mvhd));
  for (size_t i = 0; i < file.tracks.size(); i++) {
    append(moov, trak(file.tracks[i], file.movie_timescale, placed[i]));
  }
  append(out, box("moov", moov));
  return out;
}

// The fixed fields come first and the children, such as a codec configuration box, follow in the
// order given.
Bytes visual_entry(const std::string& type, uint16_t width, uint16_t height,
                   const std::vector<Bytes>& children) {
  Bytes p;
  for (int i = 0; i < 6; i++) put8(p, 0);
  put16(p, 1);  // data reference index
  put16(p, 0);
  put16(p, 0);
  for (int i = 0; i < 3; i++) put32(p, 0);
  put16(p, width);
  put16(p, height);
  // Horizontal and vertical resolution, 72 dpi in 16.16 fixed point.
  put32(p, 0x00480000);
  put32(p, 0x00480000);
  put32(p, 0);
  put16(p, 1);                              // frame count
  for (int i = 0; i < 32; i++) put8(p, 0);  // compressorname
  put16(p, 0x0018);
  put16(p, 0xFFFF);
  for (const auto& c : children) append(p, c);
  return box(type, p);
}

Bytes uncv_entry(uint16_t width, uint16_t height, const std::vector<Bytes>& children) {
  return visual_entry("uncv", width, height, children);
}

// A metadata sample entry: the common entry header, then the uri box, with none of the picture
// fields of visual_entry.
Bytes urim_entry(const std::string& uri) {
  Bytes p;
  for (int i = 0; i < 6; i++) put8(p, 0);
  put16(p, 1);
  Bytes u;
  put_string(u, uri);
  append(p, full_box("uri ", 0, 0, u));
  return box("urim", p);
}

Bytes taic(uint64_t time_uncertainty, uint32_t clock_resolution, int32_t clock_drift_rate,
           uint8_t clock_type) {
  Bytes p;
  put64(p, time_uncertainty);
  put32(p, clock_resolution);
  put32(p, static_cast<uint32_t>(clock_drift_rate));
  // The clock type fills the top two bits and the rest stay zero: type 1 is stored as 0x40. Higher
  // bits of the argument are dropped.
  put8(p, static_cast<uint32_t>(clock_type & 3) << 6);
  return full_box("taic", 0, 0, p);
}

const Bytes kTrackContentIdType = {0x26, 0x1e, 0xf3, 0x74, 0x1d, 0x97, 0x5b, 0xba,
                                   0xac, 0xbd, 0x9d, 0x2c, 0x8e, 0xa7, 0x35, 0x22};

// A uuid box starts with its extended type, which must be 16 bytes for readers to find the body;
// the length is not checked here.
Bytes track_content_id_box(const Bytes& extended_type, const Bytes& body) {
  Bytes payload = extended_type;
  payload.insert(payload.end(), body.begin(), body.end());
  return heif_builder::box("uuid", payload);
}

// Nine bytes without a box header: the timestamp, then the flags from the top bit down.
// Synchronized and modified together give 0xA0.
Bytes tai_timestamp_packet(uint64_t timestamp, bool synchronization_state, bool generation_failure,
                           bool is_modified) {
  Bytes p;
  put64(p, timestamp);
  put8(p, (synchronization_state ? 0x80 : 0) | (generation_failure ? 0x40 : 0) |
              (is_modified ? 0x20 : 0));
  return p;
}

}  // namespace track_builder
