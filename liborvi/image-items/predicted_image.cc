/*
 * Finds the items that an image is predicted from and decodes them together with it through a
 * single decoder stream. prediction_inputs reads the references from the file, and its result is
 * what decode_predicted_image expects as its inputs. That function checks the inputs and collects
 * their decoder objects before it starts the plug-in, then pushes their data in reference order
 * and the item's own data last. Pictures are taken out after each push and after the flush, each
 * replacing the one before.
 */
#include "image-items/predicted_image.h"

#include <string>
#include <utility>

#include "core/api_structs.h"
#include "core/boxes/box_helpers.h"
#include "core/boxes/box_rref.h"
#include "core/codec_stream.h"
#include "core/context.h"
#include "core/file.h"

namespace orvi {

namespace {

constexpr uint32_t kPred = fourcc("pred");

Error prediction_error(orvi_suberror_code sub, orvi_item_id id, const std::string& text) {
  return Error(orvi_error_Invalid_input, sub, "Predicted image " + std::to_string(id) + text);
}

// The picture stream gives out every picture it has now; the last one is
// kept.
Error drain(DecoderStream& stream, const orvi_security_limits* limits,
            std::shared_ptr<OrviPixelImage>* last) {
  for (;;) {
    auto picture = stream.next(limits);
    if (!picture) return picture.error();
    // Success without an image means that the stream has nothing to give for now, which is not an
    // error. `last` then keeps its earlier picture.
    if (!picture->image) return Error::Ok;
    *last = std::move(picture->image);
  }
}

// Reads the data that the decoder object gives to the plug-in after the
// configuration, checked against the size that its item announces.
Result<std::vector<uint8_t>> checked_unit(const Decoder& decoder) {
  // The configuration is read only for the size check; the returned unit holds the image data
  // alone.
  auto config = decoder.read_bitstream_configuration_data();
  if (!config) return config.error();
  auto data = decoder.read_image_data();
  if (!data) return data.error();
  if (Error err = decoder.check_coded_size(*config, *data)) return err;
  return data;
}

}  // namespace

Result<std::vector<orvi_item_id>> prediction_inputs(const OrviFile& file, orvi_item_id id) {
  std::vector<std::shared_ptr<Box>> properties;
  if (Error err = file.get_properties(id, properties)) return err;
  bool predicted = false;
  for (const auto& p : properties) {
    auto rref = std::dynamic_pointer_cast<Box_rref>(p);
    if (rref && rref->lists(kPred)) predicted = true;
  }
  // 'pred' references that no rref property requires are ignored, and the item is treated as coded
  // on its own.
  if (!predicted) return std::vector<orvi_item_id>{};
  std::vector<orvi_item_id> inputs;
  if (auto iref = file.get_iref_box()) inputs = iref->get_references(id, kPred);
  if (inputs.empty()) {
    return prediction_error(orvi_suberror_Unspecified, id,
                            " requires 'pred' references but has none");
  }
  return inputs;
}

uint64_t prediction_decodes(const OrviFile& file, orvi_item_id id) {
  auto inputs = prediction_inputs(file, id);
  // Errors count as 0 here; a caller that needs the reason has to call prediction_inputs.
  return inputs ? inputs->size() : 0;
}

Result<std::shared_ptr<OrviPixelImage>> decode_predicted_image(
    const ImageItem& item, const Decoder& decoder, const std::vector<orvi_item_id>& inputs,
    const orvi_decoding_options& options) {
  OrviContext* ctx = item.get_context();
  if (!ctx) return usage_error("Item belongs to no file");
  const orvi_security_limits* limits = ctx->get_security_limits();

  // Every input is a decode of its own: they count as a grid's tiles do.
  if (limits && limits->max_number_of_tiles != 0 && inputs.size() > limits->max_number_of_tiles) {
    return Error(orvi_error_Memory_allocation_error, orvi_suberror_Security_limit_exceeded,
                 "Predicted image " + std::to_string(item.get_id()) + " makes " +
                     std::to_string(inputs.size()) +
                     " image decodes through its 'pred' references, more than the limit of " +
                     std::to_string(limits->max_number_of_tiles) + " tiles");
  }

  // The decoders of the inputs give their data, each as one unit.
  std::vector<std::shared_ptr<Decoder>> input_decoders;
  input_decoders.reserve(inputs.size());
  for (orvi_item_id id : inputs) {
    auto input = ctx->get_image(id);
    // An item that names itself is refused along with a missing one.
    if (!input || id == item.get_id()) {
      return prediction_error(
          orvi_suberror_Nonexisting_item_referenced, item.get_id(),
          " is predicted from item " + std::to_string(id) + ", which is not another image");
    }
    if (Error err = input->get_item_error()) return err;
    auto input_decoder = input->get_decoder();
    if (!input_decoder) return input_decoder.error();
    // One decoder takes all the data, so an input in another format, or one without a decoder
    // object, cannot be used.
    if (!*input_decoder ||
        (*input_decoder)->get_compression_format() != decoder.get_compression_format()) {
      return prediction_error(orvi_suberror_Unspecified, item.get_id(),
                              " is predicted from item " + std::to_string(id) +
                                  ", which is not coded in the same format");
    }
    input_decoders.push_back(std::move(*input_decoder));
  }

  // Filled by find_plugin and then moved into the stream, which holds it from there on.
  PluginHold hold;
  auto plugin = decoder.find_plugin(options, &hold);
  if (!plugin) return plugin.error();
  if (!DecoderStream::is_supported_by(*plugin)) {
    return Error(orvi_error_Unsupported_feature, orvi_suberror_Unsupported_codec,
                 "Decoder plugin cannot decode images predicted from other images");
  }
  // The stream is set up from the item's own decoder object, not from those of the inputs.
  auto stream = DecoderStream::start(*plugin, std::move(hold), &decoder, options);
  if (!stream) return stream.error();

  std::shared_ptr<OrviPixelImage> last;
  // Numbers the pushed units from 0: with two inputs, these get 0 and 1 and the item itself gets
  // 2.
  uintptr_t tag = 0;
  auto feed = [&](const Decoder& unit_decoder) -> Error {
    auto unit = checked_unit(unit_decoder);
    if (!unit) return unit.error();
    // Taking the pictures out after each push means that those of the inputs are dropped as soon
    // as a newer one arrives.
    if (Error err = (*stream)->push(*unit, tag++)) return err;
    return drain(**stream, limits, &last);
  };
  for (const auto& input_decoder : input_decoders) {
    if (Error err = feed(*input_decoder)) return err;
  }
  // Must follow all the inputs, because the last picture to come out is returned as the image.
  if (Error err = feed(decoder)) return err;
  // A decoder may hold pictures back until it knows that no more data follows, so the stream is
  // drained once more after the flush.
  if (Error err = (*stream)->flush()) return err;
  if (Error err = drain(**stream, limits, &last)) return err;

  if (!last) {
    return Error(
        orvi_error_Decoder_plugin_error, orvi_suberror_Decoder_returned_no_image,
        "Decoder plugin returned no image for predicted image " + std::to_string(item.get_id()));
  }
  return last;
}

}  // namespace orvi
