// The library context: one file, its items and its security limits.
#ifndef LIBORVI_CORE_CONTEXT_H
#define LIBORVI_CORE_CONTEXT_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "core/error.h"
#include "core/file.h"
#include "core/image_item.h"
#include "core/pixelimage.h"
#include "core/track.h"
#include "liborvi/orvi.h"

namespace orvi {

// Adds the rotation and mirror properties that show the image in the
// orientation (EXIF numbering).
Error add_orientation_properties(ImageItem& item, orvi_orientation orientation);

class OrviContext : public ErrorBuffer {
 public:
  OrviContext();
  ~OrviContext() override;

  OrviContext(const OrviContext&) = delete;
  OrviContext& operator=(const OrviContext&) = delete;

  // Reading replaces whatever the context held.
  Error read_from_file(const char* filename);
  Error read_from_memory(const void* data, size_t size, bool copy);

  // Starts an empty file for writing.
  void reset_to_empty_heif();

  // See OrviFile::write.
  Error write(StreamWriter& writer, std::vector<Box_iloc::DataSpan>* tail = nullptr);

  std::shared_ptr<OrviFile> get_file() const { return m_heif_file; }

  // Security limits of this context (given to the file, the box parsers and
  // the image allocators).
  const orvi_security_limits* get_security_limits() const { return &m_limits; }
  orvi_security_limits* get_security_limits_writable() { return &m_limits; }
  void set_security_limits(const orvi_security_limits* limits);

  // --- items ---
  std::shared_ptr<ImageItem> get_image(orvi_item_id id, bool return_error_images = true) const;
  const std::map<orvi_item_id, std::shared_ptr<ImageItem>>& get_all_images() const {
    return m_all_images;
  }
  // Registers a new item under its id (an existing entry is kept). It becomes
  // a top-level image, and the primary image when there is none yet.
  void insert_image_item(orvi_item_id id, const std::shared_ptr<ImageItem>& item);

  std::vector<std::shared_ptr<ImageItem>> get_top_level_images() const {
    return m_top_level_images;
  }
  std::shared_ptr<ImageItem> get_primary_image() const { return m_primary_image; }
  bool is_image(orvi_item_id id) const { return m_all_images.count(id) != 0; }
  void set_primary_image(const std::shared_ptr<ImageItem>& image);
  // Marks the item hidden and takes it off the top-level images (tiles,
  // alpha and thumbnail images made while writing).
  void hide_image_item(orvi_item_id id);
  // Takes an image that was just added out of the context and the file
  // again (its alpha image is not followed).
  void remove_image_item(orvi_item_id id);

  // --- decoding ---
  // Decodes the item (whole or one tile) and converts it to the colourspace
  // and chroma (undefined: keep the stored form).
  Result<std::shared_ptr<OrviPixelImage>> decode_image(orvi_item_id id,
                                                       orvi_colorspace out_colorspace,
                                                       orvi_chroma out_chroma,
                                                       const orvi_decoding_options& options,
                                                       bool decode_tile_only, uint32_t tile_x0,
                                                       uint32_t tile_y0) const;

  // --- encoding ---
  Result<std::shared_ptr<ImageItem>> encode_image(const std::shared_ptr<OrviPixelImage>& image,
                                                  orvi_encoder* encoder,
                                                  const orvi_encoding_options& options,
                                                  orvi_image_input_class input_class);

  Error add_image_tile(const std::shared_ptr<ImageItem>& tiled_image, uint32_t tile_x,
                       uint32_t tile_y, const std::shared_ptr<OrviPixelImage>& image,
                       orvi_encoder* encoder);

  // The image in the colourspace and chroma that the encoder takes.
  Result<std::shared_ptr<OrviPixelImage>> convert_for_encoder(
      const std::shared_ptr<OrviPixelImage>& image, orvi_encoder* encoder,
      const orvi_encoding_options& options) const;

  // A decoded image converted to what the caller asks (undefined keeps the
  // stored form), with the options' bit-depth hints.
  Result<std::shared_ptr<OrviPixelImage>> convert_for_output(
      const std::shared_ptr<OrviPixelImage>& image, orvi_colorspace out_colorspace,
      orvi_chroma out_chroma, const orvi_decoding_options& options) const;

  // --- sequences (context_tracks.cc) ---
  bool has_sequence() const { return !m_tracks.empty(); }
  // In file order.
  std::vector<uint32_t> get_track_ids() const;
  // Track id 0: the first visual track. Null when there is none.
  std::shared_ptr<Track> get_track(uint32_t id) const;
  const std::vector<std::shared_ptr<Track>>& get_tracks() const { return m_tracks; }

  // The movie timescale (mvhd); 0 until set or read.
  uint32_t get_sequence_timescale() const { return m_sequence_timescale; }
  void set_sequence_timescale(uint32_t timescale) { m_sequence_timescale = timescale; }
  // The movie duration in the sequence timescale.
  uint64_t get_sequence_duration() const;

  Result<std::shared_ptr<Track>> add_track(uint32_t handler_type, uint16_t width, uint16_t height,
                                           uint32_t timescale);

 private:
  // Reads a new file with `read`, then interprets it; on failure the
  // context is left empty.
  // Encodes the alpha as a hidden auxiliary image of the master.
  Error add_alpha_image(const std::shared_ptr<ImageItem>& master,
                        const std::shared_ptr<OrviPixelImage>& alpha, bool premultiplied,
                        orvi_encoder* encoder, const orvi_encoding_options& options);

  Error read_with(const std::function<Error(OrviFile&)>& read);
  Error interpret_heif_file();
  // The primary item, or the alternative shown in its place.
  orvi_item_id choose_primary_image_ID() const;
  Error read_tracks();
  // moov and the mdat of the track samples, after the still-image part.
  Error write_tracks(StreamWriter& writer);
  void reset();

  std::shared_ptr<OrviFile> m_heif_file;
  orvi_security_limits m_limits;

  std::map<orvi_item_id, std::shared_ptr<ImageItem>> m_all_images;
  std::vector<std::shared_ptr<ImageItem>> m_top_level_images;
  std::shared_ptr<ImageItem> m_primary_image;

  std::vector<std::shared_ptr<Track>> m_tracks;
  uint32_t m_sequence_timescale = 0;
  uint64_t m_sequence_duration = 0;  // as read from mvhd
};

}  // namespace orvi

#endif
