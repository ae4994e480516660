/*
 * Turns failures into codes plus text and hands them across the C interface as orvi_error structs,
 * whose message is a bare pointer. Inside the library an Error owns its text as a string;
 * error_struct() converts it and has to place the text somewhere that outlives the Error. That is
 * the caller's ErrorBuffer if there is one, else a process-wide set of texts shared by all
 * threads. The two get_error_string() tables supply the descriptions for errors without a message
 * and the fallback when that set is full.
 */
#include "core/error.h"

#include <set>

namespace orvi {

// Error holds a std::string and its constructor is not constexpr, so these two objects may be
// built only during dynamic initialization. Static initializers in other source files cannot count
// on them being ready.
const Error Error::Ok(orvi_error_Ok);
// Reported under the Unsupported_feature code. full_message() gives "Unsupported feature:
// Unspecified: Internal error", while error_struct() passes on just "Internal error".
const Error Error::InternalError(orvi_error_Unsupported_feature, orvi_suberror_Unspecified,
                                 "Internal error");
const char Error::kSuccess[] = "Success";

}  // namespace orvi

// Exported through their declarations in orvi_error.h (LIBORVI_API).
extern "C" {
// These structs consist of constants and addresses of static character arrays, so they are ready
// before any dynamic initialization and their messages never need freeing. The first two have the
// same content under two names.
const struct orvi_error orvi_error_ok = {orvi_error_Ok, orvi_suberror_Unspecified,
                                         orvi::Error::kSuccess};
const struct orvi_error orvi_error_success = {orvi_error_Ok, orvi_suberror_Unspecified,
                                              orvi::Error::kSuccess};
const struct orvi_error orvi_error_unsupported_parameter = {
    orvi_error_Usage_error, orvi_suberror_Unsupported_parameter, "Unsupported encoder parameter"};
const struct orvi_error orvi_error_invalid_parameter_value = {
    orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value, "Invalid parameter value"};
}

namespace orvi {

namespace {

// Texts of errors handed out without a context. Equal texts are kept once, so
// the set stays as small as the number of distinct messages; past a cap the
// generic description of the codes is used instead.
class StaticErrorTexts {
 public:
  // Returns a pointer that stays good after the lock is released: std::set never moves its
  // elements and nothing in this class erases one. Lookup and insertion share one lock, so threads
  // reporting at the same time cannot disturb the tree. The fallback is returned as passed, so it
  // must live as long as a kept text would; error_struct() passes a string literal.
  const char* keep(const std::string& text, const char* fallback) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_texts.find(text);
    if (it != m_texts.end()) return it->c_str();
    // Comes after the lookup, so texts already kept are still found when the set is full and only
    // new ones get the fallback.
    if (m_texts.size() >= kMaxTexts) return fallback;
    return m_texts.insert(text).first->c_str();
  }

 private:
  // Counts texts, not bytes. Messages with numbers in them, such as offsets or IDs, are distinct
  // texts and each take a place.
  static constexpr size_t kMaxTexts = 4096;
  std::mutex m_mutex;
  std::set<std::string> m_texts;
};

// The local static is built on the first call, and the language makes that thread-safe. Errors can
// therefore be converted even while other static objects are still being initialized.
StaticErrorTexts& static_error_texts() {
  static StaticErrorTexts texts;
  return texts;
}

}  // namespace

// Stores the text in the buffer and returns a pointer to the stored copy, under the lock because
// several threads may report through the same buffer. It is const so that error_struct() can call
// it through a pointer to a const holder.
const char* ErrorBuffer::keep_error_message(const std::string& text) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A context that reports the same failure over and over keeps one copy.
  for (auto it = m_texts.rbegin(); it != m_texts.rend(); ++it) {
    // The search runs from the newest text back, so a failure that repeats is found at the first
    // step. It compares contents, not addresses.
    if (**it == text) return (*it)->c_str();
  }
  // Each string has its own allocation: when the vector grows only the unique_ptrs move, and
  // pointers handed out earlier stay valid. Storing the strings directly would break that, above
  // all for short ones kept inside the string object.
  m_texts.push_back(std::make_unique<std::string>(text));
  return m_texts.back()->c_str();
}

Error::Error(orvi_error_code c, orvi_suberror_code sc, std::string msg)
    : error_code(c), sub_error_code(sc), message(std::move(msg)) {}

// Copies the text, so the Error does not depend on how long the struct's message lives. A null
// message becomes an empty string, since building a std::string from null is undefined. The codes
// are taken over unchecked.
Error Error::from_orvi_error(const orvi_error& err) {
  return Error(err.code, err.subcode, err.message ? std::string(err.message) : std::string());
}

// Joins both descriptions and the message with colons. Invalid_input with End_of_data and the
// message "x" gives "Invalid input: Unexpected end of file: x"; without a message the last part
// and its colon are left out.
std::string Error::full_message() const {
  if (error_code == orvi_error_Ok) return kSuccess;
  std::string text = get_error_string(error_code);
  text += ": ";
  // The argument's enum type selects the overload, here the table of suberrors. Passing a plain
  // integer would not compile.
  text += get_error_string(sub_error_code);
  if (!message.empty()) {
    text += ": ";
    text += message;
  }
  return text;
}

// The returned struct does not own its message. With a holder the pointer lasts as long as the
// holder keeps the text, otherwise it points into the process-wide set or to a literal.
orvi_error Error::error_struct(const ErrorBuffer* holder) const {
  orvi_error err;
  err.code = error_code;
  err.subcode = sub_error_code;

  // Success takes no lock and stores nothing, and a message set on an Ok error is not passed on.
  if (error_code == orvi_error_Ok) {
    err.message = kSuccess;
    return err;
  }

  // The message names the failure; without one the codes describe it.
  std::string text = message.empty() ? full_message() : message;
  // No pointer into the local text may leave this function, as the string dies on return; both
  // branches hand out a lasting copy. With No_ftyp_box and no message, the text is "Invalid input:
  // No 'ftyp' box", but the fallback of a full set is just "Invalid input".
  if (holder) {
    err.message = holder->keep_error_message(text);
  } else {
    err.message = static_error_texts().keep(text, get_error_string(error_code));
  }
  return err;
}

// Returns string literals, which stay valid for the whole run; error_struct() relies on that for
// its fallback. The switch has no default, so compilers that check enum switches can warn when a
// new code lacks a text.
const char* Error::get_error_string(orvi_error_code err) {
  switch (err) {
    case orvi_error_Ok:
      return "Success";
    case orvi_error_Input_does_not_exist:
      return "Input file does not exist";
    case orvi_error_Invalid_input:
      return "Invalid input";
    case orvi_error_Unsupported_filetype:
      return "Unsupported file-type";
    case orvi_error_Unsupported_feature:
      return "Unsupported feature";
    case orvi_error_Usage_error:
      return "Usage error";
    case orvi_error_Memory_allocation_error:
      return "Memory allocation error";
    case orvi_error_Decoder_plugin_error:
      return "Decoder plugin generated an error";
    case orvi_error_Encoder_plugin_error:
      return "Encoder plugin generated an error";
    case orvi_error_Encoding_error:
      return "Error during encoding or writing output file";
    case orvi_error_Color_profile_does_not_exist:
      return "Color profile does not exist";
    // Shares its name with a suberror but has a different text, so that both together read "Error
    // while loading plugin: Plugin file cannot be loaded".
    case orvi_error_Plugin_loading_error:
      return "Error while loading plugin";
    case orvi_error_Canceled:
      return "Canceled by user";
    case orvi_error_End_of_sequence:
      return "End of sequence";
    case orvi_error_Resource_limit_exceeded:
      return "Resource limit exceeded";
    case orvi_error_Decoder_error:
      return "Decoder error";
  }
  // Reached by a value without a case, for example an unlisted code that from_orvi_error() took
  // over from a struct.
  return "Unknown error";
}

// The more specific half of the description, which full_message() puts after the text of the main
// code. The same rules hold: literals only, and no default case.
const char* Error::get_error_string(orvi_suberror_code err) {
  switch (err) {
    // full_message() prints this word too, as in "Usage error: Unspecified: Data extent is not
    // set".
    case orvi_suberror_Unspecified:
      return "Unspecified";

    // Also used for ranges outside a buffer in memory, as by DataExtent, so the text does not
    // always concern a file.
    case orvi_suberror_End_of_data:
      return "Unexpected end of file";
    case orvi_suberror_Invalid_box_size:
      return "Invalid box size";
    case orvi_suberror_No_ftyp_box:
      return "No 'ftyp' box";
    case orvi_suberror_No_idat_box:
      return "No 'idat' box";
    case orvi_suberror_No_meta_box:
      return "No 'meta' box";
    case orvi_suberror_No_hdlr_box:
      return "No 'hdlr' box";
    case orvi_suberror_No_hvcC_box:
      return "No 'hvcC' box";
    case orvi_suberror_No_pitm_box:
      return "No 'pitm' box";
    case orvi_suberror_No_ipco_box:
      return "No 'ipco' box";
    case orvi_suberror_No_ipma_box:
      return "No 'ipma' box";
    case orvi_suberror_No_iloc_box:
      return "No 'iloc' box";
    case orvi_suberror_No_iinf_box:
      return "No 'iinf' box";
    case orvi_suberror_No_iprp_box:
      return "No 'iprp' box";
    case orvi_suberror_No_iref_box:
      return "No 'iref' box";
    case orvi_suberror_No_pict_handler:
      return "Not a 'pict' handler";
    case orvi_suberror_Ipma_box_references_nonexisting_property:
      return "'ipma' box references a non-existing property";
    case orvi_suberror_No_properties_assigned_to_item:
      return "No properties assigned to item";
    case orvi_suberror_No_item_data:
      return "Item has no data";
    case orvi_suberror_Invalid_grid_data:
      return "Invalid grid data";
    case orvi_suberror_Missing_grid_images:
      return "Missing grid images";
    case orvi_suberror_Invalid_clean_aperture:
      return "Invalid clean-aperture specification";
    case orvi_suberror_Invalid_overlay_data:
      return "Invalid overlay data";
    case orvi_suberror_Overlay_image_outside_of_canvas:
      return "Overlay image outside of canvas area";
    case orvi_suberror_Auxiliary_image_type_unspecified:
      return "Type of auxiliary image unspecified";
    case orvi_suberror_No_or_invalid_primary_item:
      return "No or invalid primary item";
    case orvi_suberror_No_infe_box:
      return "No 'infe' box";
    case orvi_suberror_Unknown_color_profile_type:
      return "Unknown color profile type";
    case orvi_suberror_Wrong_tile_image_chroma_format:
      return "Wrong tile image chroma format";
    case orvi_suberror_Invalid_fractional_number:
      return "Invalid fractional number";
    case orvi_suberror_Invalid_image_size:
      return "Invalid image size";
    case orvi_suberror_Invalid_pixi_box:
      return "Invalid 'pixi' box";
    case orvi_suberror_No_av1C_box:
      return "No 'av1C' box";
    case orvi_suberror_Wrong_tile_image_pixel_depth:
      return "Wrong tile image pixel depth";
    case orvi_suberror_Unknown_NCLX_color_primaries:
      return "Unknown NCLX color primaries";
    case orvi_suberror_Unknown_NCLX_transfer_characteristics:
      return "Unknown NCLX transfer characteristics";
    case orvi_suberror_Unknown_NCLX_matrix_coefficients:
      return "Unknown NCLX matrix coefficients";
    case orvi_suberror_Invalid_region_data:
      return "Invalid region item data";
    case orvi_suberror_No_ispe_property:
      return "Image has no 'ispe' property";
    case orvi_suberror_Camera_intrinsic_matrix_undefined:
      return "Camera intrinsic matrix undefined";
    case orvi_suberror_Camera_extrinsic_matrix_undefined:
      return "Camera extrinsic matrix undefined";
    case orvi_suberror_Decompression_invalid_data:
      return "Compressed data is invalid";
    case orvi_suberror_Invalid_property_item:
      return "Invalid property for item";
    case orvi_suberror_Missing_item_data:
      return "Missing item data";

    case orvi_suberror_Security_limit_exceeded:
      return "Security limit exceeded";
    case orvi_suberror_Compression_initialisation_error:
      return "Compression initialisation method error";

    case orvi_suberror_Nonexisting_item_referenced:
      return "Non-existing item ID referenced";
    case orvi_suberror_Null_pointer_argument:
      return "NULL argument received";
    case orvi_suberror_Nonexisting_image_channel_referenced:
      return "Non-existing image channel referenced";
    case orvi_suberror_Unsupported_plugin_version:
      return "The version of the passed plugin is not supported";
    case orvi_suberror_Unsupported_writer_version:
      return "The version of the passed writer is not supported";
    case orvi_suberror_Unsupported_parameter:
      return "Unsupported parameter";
    // The same wording as the message of orvi_error_invalid_parameter_value. add_track() uses this
    // code for a timescale of 0.
    case orvi_suberror_Invalid_parameter_value:
      return "Invalid parameter value";
    case orvi_suberror_Invalid_property:
      return "Invalid property";
    case orvi_suberror_Item_reference_cycle:
      return "Image reference cycle";

    case orvi_suberror_Unsupported_codec:
      return "Unsupported codec";
    case orvi_suberror_Unsupported_image_type:
      return "Unsupported image type";
    case orvi_suberror_Unsupported_data_version:
      return "Unsupported data version";
    case orvi_suberror_Unsupported_color_conversion:
      return "Unsupported color conversion";
    case orvi_suberror_Unsupported_item_construction_method:
      return "Unsupported item construction method";
    case orvi_suberror_Unsupported_header_compression_method:
      return "Unsupported header compression method";
    case orvi_suberror_Unsupported_generic_compression_method:
      return "Unsupported generic compression method";
    case orvi_suberror_Unsupported_essential_property:
      return "Unsupported essential item property";
    case orvi_suberror_Unsupported_bit_depth:
      return "Unsupported bit depth";
    case orvi_suberror_Unsupported_field_value:
      return "Unsupported field value";
    case orvi_suberror_Unsupported_codec_configuration:
      return "Unsupported codec configuration";
    case orvi_suberror_Unsupported_profile:
      return "Unsupported profile";
    case orvi_suberror_Unsupported_compression_type:
      return "Unsupported compression type";

    // A separate code from Unsupported_parameter, which is the one
    // orvi_error_unsupported_parameter carries with this same text. Callers have to tell them
    // apart by code, not by message.
    case orvi_suberror_Unsupported_encoder_parameter:
      return "Unsupported encoder parameter";

    case orvi_suberror_Plugin_loading_error:
      return "Plugin file cannot be loaded";
    case orvi_suberror_Plugin_is_not_loaded:
      return "Trying to remove a plugin that is not loaded";
    case orvi_suberror_Cannot_read_plugin_directory:
      return "Error while scanning the directory for plugins";
    case orvi_suberror_No_matching_decoder_installed:
      return "No decoding plugin installed for this compression format";

    case orvi_suberror_Color_conversion_failed:
      return "Color conversion failed";
    case orvi_suberror_Decoder_returned_no_image:
      return "Decoder returned no image";
  }
  // The same text as for an unknown main code, so two unlisted values give "Unknown error: Unknown
  // error".
  return "Unknown error";
}

}  // namespace orvi
