// The sample table of a track (ISO/IEC 14496-12, 8.5 to 8.8): stbl, stsd,
// stts, ctts, stsc, stsz/stz2, stco/co64, stss, sbgp, saiz, saio; the
// sample entries of coded video (hvc1, hev1, av01, avc1) and of URI metadata
// (urim with uri and uriI).
#ifndef LIBORVI_CORE_BOXES_SAMPLE_TABLE_BOXES_H
#define LIBORVI_CORE_BOXES_SAMPLE_TABLE_BOXES_H

#include <cstdint>
#include <string>
#include <vector>

#include "core/boxes/box.h"
#include "core/boxes/sample_entry_boxes.h"
#include "core/boxes/track_boxes.h"

namespace orvi {

// Refuses a table of `count` entries of `entry_bytes` each when the box does
// not hold them, and when `count` entries of `memory_bytes` in memory pass
// the security limit. Called before any table is allocated.
Error check_table_count(const BitstreamRange& range, uint64_t count, uint64_t entry_bytes,
                        uint64_t memory_bytes, const char* box, const orvi_security_limits* limits);

class Box_stbl : public Box_container {
 public:
  Box_stbl() : Box_container(fourcc("stbl")) {}
};

// 8.5.2: sample descriptions; each entry is a child box.
class Box_stsd : public FullBox {
 public:
  Box_stsd() { set_short_type(fourcc("stsd")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

  // 1-based index, as in stsc; null when there is none.
  std::shared_ptr<Box> get_sample_entry(uint32_t index) const;

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;
};

// 8.6.1.2: decoding time to sample.
class Box_stts : public FullBox {
 public:
  Box_stts() { set_short_type(fourcc("stts")); }
  struct Entry {
    uint32_t sample_count;
    uint32_t sample_delta;
  };
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

  // Appends one sample's duration (merged with the last run when equal).
  void append_sample_duration(uint32_t duration);

  std::vector<Entry> entries;

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;
};

// 8.6.1.3: composition time to sample. Version 1 offsets are signed.
class Box_ctts : public FullBox {
 public:
  Box_ctts() { set_short_type(fourcc("ctts")); }
  struct Entry {
    uint32_t sample_count;
    int64_t sample_offset;
  };
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;
  void derive_box_version() override;

  std::vector<Entry> entries;

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;
};

// 8.7.4: sample to chunk.
class Box_stsc : public FullBox {
 public:
  Box_stsc() { set_short_type(fourcc("stsc")); }
  struct Entry {
    uint32_t first_chunk;
    uint32_t samples_per_chunk;
    uint32_t sample_description_index;
  };
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

  std::vector<Entry> entries;

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;
};

// Sizes of the samples, from stsz or stz2.
class Box_sample_sizes : public FullBox {
 public:
  uint32_t get_sample_count() const { return m_sample_count; }
  uint32_t get_sample_size(uint32_t index) const {
    return m_sizes.empty() ? m_constant_size : m_sizes[index];
  }

 protected:
  uint32_t m_constant_size = 0;
  uint32_t m_sample_count = 0;
  std::vector<uint32_t> m_sizes;  // empty when every sample has m_constant_size
};

// 8.7.3.2: sample sizes.
class Box_stsz : public Box_sample_sizes {
 public:
  Box_stsz() { set_short_type(fourcc("stsz")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

  void append_sample_size(uint32_t size) {
    m_sizes.push_back(size);
    m_sample_count++;
  }

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;
};

// 8.7.3.3: compact sample sizes (4, 8 or 16 bits).
class Box_stz2 : public Box_sample_sizes {
 public:
  Box_stz2() { set_short_type(fourcc("stz2")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

  uint8_t field_size = 16;

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;
};

// 8.7.5: chunk offsets, 32-bit (stco) or 64-bit (co64).
class Box_chunk_offsets : public FullBox {
 public:
  explicit Box_chunk_offsets(bool large) {
    set_short_type(large ? fourcc("co64") : fourcc("stco"));
  }
  bool is_large() const { return get_short_type() == fourcc("co64"); }

  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

  std::vector<uint64_t> offsets;

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;
};

class Box_stco : public Box_chunk_offsets {
 public:
  Box_stco() : Box_chunk_offsets(false) {}
};

class Box_co64 : public Box_chunk_offsets {
 public:
  Box_co64() : Box_chunk_offsets(true) {}
};

// 8.6.2: sync samples (1-based sample numbers).
class Box_stss : public FullBox {
 public:
  Box_stss() { set_short_type(fourcc("stss")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

  std::vector<uint32_t> sample_numbers;

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;
};

// 8.9.2: sample to group.
class Box_sbgp : public FullBox {
 public:
  Box_sbgp() { set_short_type(fourcc("sbgp")); }
  struct Entry {
    uint32_t sample_count;
    uint32_t group_description_index;
  };
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

  uint32_t grouping_type = 0;
  uint32_t grouping_type_parameter = 0;  // version 1
  std::vector<Entry> entries;

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;
};

// 8.7.8: sample auxiliary information sizes.
class Box_saiz : public FullBox {
 public:
  Box_saiz() { set_short_type(fourcc("saiz")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

  void set_aux_info_type(uint32_t type, uint32_t parameter) {
    aux_info_type = type;
    aux_info_type_parameter = parameter;
    set_flags(1);
  }
  bool has_aux_info_type() const { return (get_flags() & 1) != 0; }
  uint32_t get_sample_count() const { return m_sample_count; }
  uint8_t get_sample_size(uint32_t index) const {
    return m_default_size != 0 ? m_default_size : m_sizes[index];
  }
  void append_sample_size(uint8_t size);

  uint32_t aux_info_type = 0;
  uint32_t aux_info_type_parameter = 0;

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;

 private:
  uint8_t m_default_size = 0;
  uint32_t m_sample_count = 0;
  std::vector<uint8_t> m_sizes;  // empty when m_default_size is not 0
};

// 8.7.9: sample auxiliary information offsets (one per chunk, or one for
// all samples).
class Box_saio : public FullBox {
 public:
  Box_saio() { set_short_type(fourcc("saio")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;
  void derive_box_version() override;

  void set_aux_info_type(uint32_t type, uint32_t parameter) {
    aux_info_type = type;
    aux_info_type_parameter = parameter;
    set_flags(1);
  }
  bool has_aux_info_type() const { return (get_flags() & 1) != 0; }

  uint32_t aux_info_type = 0;
  uint32_t aux_info_type_parameter = 0;
  std::vector<uint64_t> offsets;

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;
};

// The visual sample entries of coded video: 'hvc1', 'hev1' (ISO/IEC
// 14496-15, 8.4.1), 'av01' (AV1 in ISOBMFF, 2.2) and 'avc1' (ISO/IEC
// 14496-15, 5.4.2). The configuration box is a child.
class Box_coded_sample_entry : public Box_VisualSampleEntry {
 public:
  explicit Box_coded_sample_entry(uint32_t type) { set_short_type(type); }
};

// ISO/IEC 23008-12, 7.2.3.2: coding constraints of the samples of a visual
// sample entry.
class Box_ccst : public FullBox {
 public:
  Box_ccst() { set_short_type(fourcc("ccst")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

  bool all_ref_pics_intra = false;
  bool intra_pred_used = true;
  uint8_t max_ref_per_pic = 15;  // 4 bits; 15: any number

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;
};

// ISO/IEC 14496-12, 12.3.3: URI metadata sample entry.
class Box_urim : public Box {
 public:
  Box_urim() { set_short_type(fourcc("urim")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

  uint16_t data_reference_index = 1;

  // The text of the 'uri ' child; empty when there is none.
  std::string get_uri() const;

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;
};

// ISO/IEC 14496-12, 12.3.3.2: the URI that names the sample format.
class Box_uri : public FullBox {
 public:
  Box_uri() { set_short_type(fourcc("uri ")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

  std::string uri;

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;
};

}  // namespace orvi

#endif
