// The boxes of the movie structure that holds tracks: moov, mvhd, trak,
// tkhd, tref, edts/elst, mdia, mdhd, minf, vmhd, nmhd, dinf, dref and url,
// and the content id of a track.
// The sample tables are in sample_table_boxes.h.
#ifndef LIBORVI_CORE_BOXES_TRACK_BOXES_H
#define LIBORVI_CORE_BOXES_TRACK_BOXES_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/boxes/box.h"

namespace orvi {

// A box that holds only child boxes.
class Box_container : public Box {
 public:
  explicit Box_container(uint32_t type) { set_short_type(type); }
  std::string dump(Indent&) const override;

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;
};

// ISO/IEC 14496-12, 8.2.1 (moov), 8.3.1 (trak), 8.4.1 (mdia), 8.4.4
// (minf), 8.7.1 (dinf), 8.6.5 (edts).
class Box_moov : public Box_container {
 public:
  Box_moov() : Box_container(fourcc("moov")) {}
};
class Box_trak : public Box_container {
 public:
  Box_trak() : Box_container(fourcc("trak")) {}
};
class Box_mdia : public Box_container {
 public:
  Box_mdia() : Box_container(fourcc("mdia")) {}
};
class Box_minf : public Box_container {
 public:
  Box_minf() : Box_container(fourcc("minf")) {}
};
class Box_dinf : public Box_container {
 public:
  Box_dinf() : Box_container(fourcc("dinf")) {}
};
class Box_edts : public Box_container {
 public:
  Box_edts() : Box_container(fourcc("edts")) {}
};

using Matrix = std::array<uint32_t, 9>;
constexpr Matrix kUnityMatrix = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};

// ISO/IEC 14496-12, 8.2.2: movie header.
class Box_mvhd : public FullBox {
 public:
  Box_mvhd() { set_short_type(fourcc("mvhd")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;
  void derive_box_version() override;

  uint64_t creation_time = 0;
  uint64_t modification_time = 0;
  uint32_t timescale = 1000;
  uint64_t duration = 0;
  uint32_t rate = 0x00010000;
  uint16_t volume = 0x0100;
  Matrix matrix = kUnityMatrix;
  uint32_t next_track_ID = 1;

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;
};

// ISO/IEC 14496-12, 8.3.2: track header.
class Box_tkhd : public FullBox {
 public:
  Box_tkhd() {
    set_short_type(fourcc("tkhd"));
    set_flags(kEnabled | kInMovie | kInPreview);
  }
  static constexpr uint32_t kEnabled = 1, kInMovie = 2, kInPreview = 4;

  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;
  void derive_box_version() override;

  uint64_t creation_time = 0;
  uint64_t modification_time = 0;
  uint32_t track_ID = 0;
  uint64_t duration = 0;
  int16_t layer = 0;
  int16_t alternate_group = 0;
  uint16_t volume = 0;
  Matrix matrix = kUnityMatrix;
  uint32_t width = 0;  // 16.16 fixed point
  uint32_t height = 0;

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;
};

// ISO/IEC 14496-12, 8.3.3: track references. Each child is a reference type
// with the referenced track ids up to its end.
class Box_tref : public Box {
 public:
  Box_tref() { set_short_type(fourcc("tref")); }

  struct Reference {
    uint32_t type;
    std::vector<uint32_t> to_track_ids;
  };

  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

  const std::vector<Reference>& get_references() const { return m_references; }
  void add_references(uint32_t type, const std::vector<uint32_t>& ids);

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;

 private:
  std::vector<Reference> m_references;
};

// ISO/IEC 14496-12, 8.6.6: edit list. Read and kept; not interpreted.
class Box_elst : public FullBox {
 public:
  Box_elst() { set_short_type(fourcc("elst")); }

  struct Entry {
    uint64_t segment_duration;
    int64_t media_time;
    int16_t media_rate_integer;
    int16_t media_rate_fraction;
  };

  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;
  void derive_box_version() override;

  std::vector<Entry> entries;

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;
};

// ISO/IEC 14496-12, 8.4.2: media header.
class Box_mdhd : public FullBox {
 public:
  Box_mdhd() { set_short_type(fourcc("mdhd")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;
  void derive_box_version() override;

  uint64_t creation_time = 0;
  uint64_t modification_time = 0;
  uint32_t timescale = 0;
  uint64_t duration = 0;
  uint16_t language = 0x55C4;  // packed "und"

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;
};

// ISO/IEC 14496-12, 12.1.2: video media header.
class Box_vmhd : public FullBox {
 public:
  Box_vmhd() {
    set_short_type(fourcc("vmhd"));
    set_flags(1);
  }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

  uint16_t graphicsmode = 0;
  uint16_t opcolor[3] = {0, 0, 0};

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;
};

// ISO/IEC 14496-12, 8.4.5.2: null media header (metadata tracks).
class Box_nmhd : public FullBox {
 public:
  Box_nmhd() { set_short_type(fourcc("nmhd")); }
  Error write(StreamWriter& writer) const override;

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;
};

// ISO/IEC 14496-12, 8.7.2: data reference; its entries are child boxes.
class Box_dref : public FullBox {
 public:
  Box_dref() { set_short_type(fourcc("dref")); }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;
};

// ISO/IEC 14496-12, 8.7.2: a data entry; flag 1 means "in this file".
class Box_url : public FullBox {
 public:
  Box_url() {
    set_short_type(fourcc("url "));
    set_flags(1);
  }
  std::string dump(Indent&) const override;
  Error write(StreamWriter& writer) const override;

  bool is_same_file() const { return (get_flags() & 1) != 0; }

  std::string location;

 protected:
  Error parse(BitstreamRange& range, const orvi_security_limits*) override;
};

// The content id of a track (GIMI): a 'uuid' box in the 'trak' box whose
// body is a NUL-terminated UTF-8 text. The body is kept as bytes too, so
// that the box also serves where raw 'uuid' boxes are handed out (item
// properties of the same extended type).
class Box_content_id : public Box_other {
 public:
  static const std::vector<uint8_t>& extended_type();

  Box_content_id();
  std::string dump(Indent&) const override;

  // The text up to the first NUL (or the end of the body).
  std::string get_content_id() const;
  void set_content_id(const std::string& id);
};

}  // namespace orvi

#endif
