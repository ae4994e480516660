// Bases of the codec decoder and encoder objects.
#ifndef LIBORVI_CORE_CODEC_H
#define LIBORVI_CORE_CODEC_H

#include <cstdint>
#include <memory>
#include <vector>

#include "core/boxes/box.h"
#include "core/boxes/sample_entry_boxes.h"
#include "core/data_extent.h"
#include "core/error.h"
#include "core/pixelimage.h"
#include "core/plugin_registry.h"
#include "liborvi/orvi.h"
#include "liborvi/orvi_plugin.h"

namespace orvi {

// Within its lifetime, the plug-in decodes on this thread keep the decoder
// instances that they made and reuse them, reset, for the next image of the
// same plug-in (records of version 6), so that a codec context with its
// memory and threads serves many tiles. The outermost scope of a thread
// frees them at its end.
class DecoderReuse {
 public:
  DecoderReuse();
  ~DecoderReuse();
  DecoderReuse(const DecoderReuse&) = delete;
  DecoderReuse& operator=(const DecoderReuse&) = delete;

 private:
  void* m_owned = nullptr;
};

// Tells a plug-in decoder of record version 6 how many threads it may use:
// the codec threads of this thread (core/thread_budget.h), and for a small
// picture of `pixels` (0: not known) fewer, one for every 256 x 256 pixels:
// a thumbnail-sized picture gives threads nothing to share, and starting
// them would cost many times its decode.
void set_plugin_decoding_threads(const orvi_decoder_plugin* plugin, void* decoder, uint64_t pixels);

// Planes that the plug-in handed over in a decoded image (its codec's
// memory): kept, with `hold` keeping the plug-in's library loaded until the
// last of them is released, for records of version 8; copied into the
// library's own memory for older ones.
Error keep_handed_over_planes(const orvi_decoder_plugin* plugin, const PluginHold& hold,
                              OrviPixelImage& image, const orvi_security_limits* limits);

class Decoder {
 public:
  virtual ~Decoder() = default;

  virtual orvi_compression_format get_compression_format() const = 0;

  // -1 when undefined
  virtual int get_luma_bits_per_pixel() const = 0;
  virtual int get_chroma_bits_per_pixel() const = 0;

  virtual Error get_coded_image_colorspace(orvi_colorspace*, orvi_chroma*) const = 0;

  // Codec configuration that precedes the coded data (e.g. parameter sets).
  virtual Result<std::vector<uint8_t>> read_bitstream_configuration_data() const = 0;

  // Decodes the data extent. By default through the registry's decoder
  // plug-in for the format (the one named by options.decoder_id when set).
  // When the chosen plug-in cannot make a decoder, the other plug-ins of the
  // format are tried, best first (not when a decoder is named).
  virtual Result<std::shared_ptr<OrviPixelImage>> decode_single_frame_from_compressed_data(
      const orvi_decoding_options& options, const orvi_security_limits* limits);

  // The plug-in that decodes this object's data: the registry's for the
  // format, or the one named by options.decoder_id. `hold` receives what
  // keeps its library loaded; whatever uses the plug-in keeps it with it.
  virtual Result<const orvi_decoder_plugin*> find_plugin(const orvi_decoding_options& options,
                                                         PluginHold* hold) const;

  // The coded image data handed to the plug-in after the configuration
  // data. By default the data extent as stored.
  virtual Result<std::vector<uint8_t>> read_image_data() const;

  void set_data_extent(DataExtent extent) { m_data_extent = std::move(extent); }
  const DataExtent& get_data_extent() const { return m_data_extent; }

  // The size that the item announces (its ispe); 0 when unknown. A decoded
  // image of another size is refused.
  void set_expected_size(uint32_t width, uint32_t height) {
    m_expected_width = width;
    m_expected_height = height;
  }
  uint64_t get_expected_pixels() const { return uint64_t{m_expected_width} * m_expected_height; }

  // Checks, before the codec is called, that the size that the codec's own
  // header (parameter sets, sequence header, frame header) gives to the
  // decoded picture is the size the item announces, so that a small item
  // cannot make the codec decode a far larger picture. `configuration` and
  // `data` are what the plug-in would be given. By default nothing is read.
  // A mismatch is (Invalid_input, Invalid_image_size).
  virtual Error check_coded_size(const std::vector<uint8_t>& configuration,
                                 const std::vector<uint8_t>& data) const;

  // The error of check_coded_size for a header of the codec (`what`) that
  // gives `width` x `height`; Ok when that is the announced size or no size
  // is announced. With `at_most`, the header gives only the largest picture
  // (each frame may code a smaller one), and any size from the announced one
  // up is accepted.
  Error coded_size_error(const char* what, uint32_t width, uint32_t height,
                         bool at_most = false) const;

  // What the item chooses of a coded image of several layers: the
  // operating point and the layer to output (-1: the highest). `refusal`
  // is the error for a plug-in that cannot choose (record version 7 with
  // select_layer), Ok when the plug-in may then decode as it likes.
  void set_layer_selection(int operating_point, int layer, Error refusal);
  bool has_layer_selection() const { return m_layer_selection.chosen; }

  // Passes the choice to a new or reset plug-in decoder before any data;
  // nothing when the item makes none.
  Error apply_layer_selection(const orvi_decoder_plugin* plugin, void* instance) const;

  // Checks a decoded image against what this object announces: size, the
  // luma and chroma depths and the chroma format, where they are known. A
  // mismatch is (Decoder_plugin_error, Unsupported_codec_configuration).
  // With `format_differences`, a chroma format or depth other than the
  // announced one is added there instead; only the size is refused.
  Error check_decoded_image(const OrviPixelImage& image,
                            std::vector<Error>* format_differences = nullptr) const;

  // For a single coded image, the chroma format and depths of the decoded
  // picture win over those that the configuration misstates: the picture is
  // returned as decoded, with a decoding warning that names the difference.
  void set_decoded_format_wins(bool wins) { m_decoded_format_wins = wins; }

 protected:
  // Pushes the configuration data and the coded data into a new decoder of
  // the plug-in and takes its image. Plug-in errors are passed on.
  // `*not_made` (when given) is set when the plug-in could not make a
  // decoder, so that the caller may try another plug-in. `hold` is the
  // plug-in's, from the registry.
  Result<std::shared_ptr<OrviPixelImage>> decode_with_plugin(const orvi_decoder_plugin* plugin,
                                                             const PluginHold& hold,
                                                             const orvi_decoding_options& options,
                                                             const orvi_security_limits* limits,
                                                             bool* not_made = nullptr) const;

  DataExtent m_data_extent;
  struct LayerSelection {
    bool chosen = false;
    int operating_point = 0;
    int layer = -1;
    Error refusal;
  } m_layer_selection;
  uint32_t m_expected_width = 0;
  uint32_t m_expected_height = 0;
  bool m_decoded_format_wins = false;
};

// Decodes through a plug-in record: pushes the configuration data and the
// coded data, then takes the decoded image.
class Decoder_plugin : public Decoder {
 public:
  Decoder_plugin(const orvi_decoder_plugin* plugin, orvi_compression_format format)
      : m_plugin(plugin), m_format(format) {}

  orvi_compression_format get_compression_format() const override { return m_format; }
  int get_luma_bits_per_pixel() const override { return -1; }
  int get_chroma_bits_per_pixel() const override { return -1; }
  Error get_coded_image_colorspace(orvi_colorspace* cs, orvi_chroma* ch) const override {
    *cs = orvi_colorspace_undefined;
    *ch = orvi_chroma_undefined;
    return Error::Ok;
  }
  Result<std::vector<uint8_t>> read_bitstream_configuration_data() const override {
    return m_configuration;
  }
  void set_configuration_data(std::vector<uint8_t> data) { m_configuration = std::move(data); }

  Result<std::shared_ptr<OrviPixelImage>> decode_single_frame_from_compressed_data(
      const orvi_decoding_options& options, const orvi_security_limits* limits) override;
  // The plug-in chosen when the object was made, as long as it is registered.
  Result<const orvi_decoder_plugin*> find_plugin(const orvi_decoding_options& options,
                                                 PluginHold* hold) const override;

 private:
  const orvi_decoder_plugin* m_plugin;
  orvi_compression_format m_format;
  std::vector<uint8_t> m_configuration;
};

class Encoder {
 public:
  virtual ~Encoder() = default;

  struct CodedImageData {
    // Properties of the coded image, in the order they are to be stored.
    std::vector<std::shared_ptr<Box>> properties;
    std::vector<uint8_t> bitstream;

    // Encoded size when it differs from the input image (0: the input's).
    uint32_t encoded_image_width = 0;
    uint32_t encoded_image_height = 0;

    // What the coded picture needs of other pictures, as far as its data
    // shows (a sequence track records it); what is not known counts as
    // depending on them.
    bool is_sync_sample = false;  // decodable without any earlier picture
    bool is_intra_only = false;   // predicted from no other picture

    void append(const uint8_t* data, size_t size) {
      bitstream.insert(bitstream.end(), data, data + size);
    }
  };

  // A profile the coded image always carries, or null.
  virtual std::shared_ptr<const color_profile_nclx> get_forced_output_nclx() const {
    return nullptr;
  }

  virtual Result<CodedImageData> encode(const std::shared_ptr<OrviPixelImage>& image,
                                        orvi_encoder* encoder, const orvi_encoding_options& options,
                                        orvi_image_input_class input_class) = 0;

  // Sample entry of a sequence track for the coded data.
  virtual std::shared_ptr<Box_VisualSampleEntry> get_sample_description_box(
      const CodedImageData&) const {
    return nullptr;
  }
};

// Encodes through a plug-in record (the orvi_encoder's own when none is
// given).
class Encoder_plugin : public Encoder {
 public:
  explicit Encoder_plugin(const orvi_encoder_plugin* plugin) : m_plugin(plugin) {}

  // One piece of the plug-in's output, as get_compressed_data gave it.
  struct Piece {
    orvi_encoded_data_type type;
    std::vector<uint8_t> data;
  };

  // Runs the plug-in and hands its pieces to assemble(). A plug-in that
  // gives no data at all is an error.
  Result<CodedImageData> encode(const std::shared_ptr<OrviPixelImage>& image, orvi_encoder* encoder,
                                const orvi_encoding_options& options,
                                orvi_image_input_class input_class) override;

 protected:
  // Turns the pieces into the coded properties and the item data. Here the
  // pieces are concatenated; the codecs put header pieces into their
  // configuration box.
  virtual Error assemble(const std::vector<Piece>& pieces, CodedImageData* coded) const;

 private:
  const orvi_encoder_plugin* m_plugin;
};

}  // namespace orvi

#endif
