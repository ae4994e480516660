// One track of an image sequence or of timed metadata: its sample table as
// read from a file or as built while encoding, the reading of its samples in
// order, the decoding of visual samples and the writing of its 'trak' box.
#ifndef LIBORVI_CORE_TRACK_H
#define LIBORVI_CORE_TRACK_H

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/boxes/sample_table_boxes.h"
#include "core/boxes/track_boxes.h"
#include "core/codec.h"
#include "core/codec_stream.h"
#include "core/error.h"
#include "core/pixelimage.h"
#include "liborvi/orvi.h"

namespace orvi {

class OrviContext;
class ImageItem;

// Sample auxiliary information type of the content id of a frame (GIMI):
// a NUL-terminated UTF-8 text.
constexpr uint32_t kContentIdAuxType = 0x73756964;  // 'suid'
// ISO/IEC 23001-17: the TAI timestamp packet of a sample.
constexpr uint32_t kTaiTimestampAuxType = 0x73746169;  // 'stai'

// The brand of sequences whose samples have this entry type, or 0.
uint32_t sequence_brand_for_sample_entry(uint32_t entry_type);

class Track {
 public:
  struct Sample {
    uint64_t offset;  // in the file, or in the track's own data when writing
    uint32_t size;
    uint32_t duration;
    uint32_t sample_description_index;  // 1-based
    uint32_t chunk = 0;                 // 0-based
    bool sync = true;                   // tracks being written
  };

  // Sample auxiliary information of one type: where each sample's lies in
  // the file (size 0: the sample has none).
  struct AuxInfo {
    uint32_t type;
    uint32_t parameter;
    std::vector<std::pair<uint64_t, uint32_t>> per_sample;  // offset, size
  };

  struct RawSample {
    std::vector<uint8_t> data;
    uint32_t duration = 0;
  };

  // The decoder of the run of samples of one sample description being read.
  struct DecodingStream {
    uint32_t sample_description_index = 0;
    std::shared_ptr<Decoder> decoder;
    std::unique_ptr<DecoderStream> stream;
    std::set<size_t> waiting;  // samples pushed whose frame has not come out
  };

  // Where one reader of the track stands: its next sample, its decoders and
  // the stream being decoded. Each reader goes through the whole track on
  // its own; readers of one track may be used from different threads at
  // once, each reader from one thread at a time.
  struct Reader {
    size_t next_sample = 0;
    // Decoders per sample description index, with the items that hold their
    // configuration.
    std::map<uint32_t, std::shared_ptr<ImageItem>> decoder_items;
    std::unique_ptr<DecodingStream> stream;
  };

  // A track of a file that was read. Its sample table is checked here: a
  // table that does not describe the samples consistently, or that points
  // outside the file, becomes the track's error, returned when its samples
  // are read.
  static Result<std::shared_ptr<Track>> from_trak(OrviContext* context,
                                                  const std::shared_ptr<Box_trak>& trak);

  // A new track for writing.
  Track(OrviContext* context, uint32_t id, uint32_t handler_type, uint16_t width, uint16_t height,
        uint32_t timescale);

  uint32_t get_id() const { return m_id; }
  uint32_t get_handler_type() const { return m_handler_type; }
  bool is_visual() const;
  uint16_t get_width() const { return m_width; }
  uint16_t get_height() const { return m_height; }
  uint32_t get_timescale() const { return m_timescale; }
  // Sum of the sample durations, in the track's timescale.
  uint64_t get_duration() const { return m_duration; }
  size_t get_number_of_samples() const { return m_samples.size(); }

  // The sample entry of the first sample (or the first in stsd), or null.
  std::shared_ptr<Box> get_first_sample_entry() const;
  uint32_t get_sample_entry_type_of_first_cluster() const;

  const std::vector<Box_tref::Reference>& get_references() const { return m_references; }

  // The track's content id (GIMI); empty when it has none.
  const std::string& get_content_id() const { return m_content_id; }
  void set_content_id(const std::string& id) { m_content_id = id; }

  // (aux_info_type, aux_info_type_parameter) of each 'saiz' box.
  const std::vector<std::pair<uint32_t, uint32_t>>& get_sample_aux_info_types() const {
    return m_aux_info_types;
  }

  // The auxiliary information of the type for the sample (0-based), or an
  // empty vector when it has none. Information outside the file is an error.
  Result<std::vector<uint8_t>> get_sample_aux_info(uint32_t type, size_t sample) const;
  void add_reference(uint32_t type, uint32_t to_track_id);

  // Next sample's bytes and duration; (End_of_sequence) after the last one.
  // A sample outside the file is an error for that sample; the next call
  // goes on with the one after it.
  Result<RawSample> get_next_raw_sample(Reader& reader) const;

  // Decodes the next frame, in output order, and converts it (undefined:
  // keep the stored form). The image carries the duration, content id and
  // TAI timestamp of the sample it was coded in. With a plug-in that
  // decodes streams, the samples of one sample description go into one
  // decoder, so that frames may be predicted from others; else each sample
  // is decoded alone.
  Result<std::shared_ptr<OrviPixelImage>> decode_next_image(
      Reader& reader, orvi_colorspace colorspace, orvi_chroma chroma,
      const orvi_decoding_options& options) const;

  // Encodes a frame of the track's size and appends it. Nothing is added
  // when the frame is refused or its encoding fails.
  Error encode_image(const std::shared_ptr<OrviPixelImage>& image, orvi_encoder* encoder,
                     const orvi_encoding_options& options);

  // Appends a sample of a metadata track as it is.
  Error add_raw_sample(const uint8_t* data, size_t size, uint32_t duration);
  void set_sample_entry(const std::shared_ptr<Box>& entry) { m_sample_entry = entry; }

  // The TAI clock information ('taic') of the first sample entry, or null.
  std::shared_ptr<const Box> get_tai_clock_info_box() const;
  // A 'taic' box that the written sample entry carries.
  void set_tai_clock_info_box(const std::shared_ptr<Box>& taic) { m_taic = taic; }

  // --- writing ---
  // A track read from a file takes its samples into memory, so that it can
  // be written. Tracks being written are always ready.
  Error prepare_for_write();
  // The bytes of all samples, in order (one chunk), then their auxiliary
  // information.
  const std::vector<uint8_t>& get_sample_data() const { return m_data; }
  // The auxiliary information written after the samples.
  std::vector<uint8_t> get_aux_info_data() const;
  // The 'trak' box, its samples in one chunk at chunk_offset.
  Result<std::shared_ptr<Box_trak>> make_trak_box(uint32_t movie_timescale, uint64_t chunk_offset,
                                                  bool large_offsets) const;

 private:
  explicit Track(OrviContext* context) : m_context(context) {}
  Error read_sample_table(const std::shared_ptr<Box_stbl>& stbl);
  Error read_aux_infos(const std::shared_ptr<Box_stbl>& stbl);
  Result<std::shared_ptr<Decoder>> get_decoder(Reader& reader,
                                               uint32_t sample_description_index) const;
  Result<std::shared_ptr<OrviPixelImage>> decode_sample_alone(
      Reader& reader, const orvi_decoding_options& options) const;
  // Pushes the next sample into the reader's stream.
  Error push_next_sample(Reader& reader) const;
  // The decoded image of the sample, converted, with the sample's timing
  // and identification.
  Result<std::shared_ptr<OrviPixelImage>> finish_frame(const std::shared_ptr<OrviPixelImage>& img,
                                                       size_t index, orvi_colorspace colorspace,
                                                       orvi_chroma chroma,
                                                       const orvi_decoding_options& options) const;

  OrviContext* m_context;
  uint32_t m_id = 0;
  uint32_t m_handler_type = 0;
  uint16_t m_width = 0;
  uint16_t m_height = 0;
  uint32_t m_timescale = 0;
  uint64_t m_duration = 0;
  std::string m_content_id;

  std::shared_ptr<Box_stsd> m_stsd;     // read tracks
  std::shared_ptr<Box> m_sample_entry;  // tracks being written
  std::shared_ptr<Box> m_taic;          // tracks being written
  bool m_intra_only = true;             // tracks being written: every frame so far
  // Read tracks: boxes written back unchanged (ctts, stss, sample groups,
  // the edit list).
  std::vector<std::shared_ptr<Box>> m_kept_stbl_boxes;
  std::vector<std::shared_ptr<Box>> m_kept_trak_boxes;
  std::vector<Box_tref::Reference> m_references;
  std::vector<std::pair<uint32_t, uint32_t>> m_aux_info_types;
  std::vector<AuxInfo> m_aux_infos;
  // Tracks being written: the auxiliary information of each sample, by
  // type (an empty entry: the sample has none).
  struct WrittenAuxInfo {
    uint32_t type;
    std::vector<std::vector<uint8_t>> per_sample;
  };
  std::vector<WrittenAuxInfo> m_written_aux;
  void record_aux_info(uint32_t type, size_t sample, std::vector<uint8_t> bytes);

  std::vector<Sample> m_samples;
  Error m_table_error;

  std::vector<uint8_t> m_data;    // tracks being written
  bool m_data_in_memory = false;  // a read track prepared for writing
};

}  // namespace orvi

#endif
