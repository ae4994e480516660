// orvi-enc: still images, and images put together from tiles (separate tile
// files, or one image cut into square tiles).
#include <sys/time.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common.h"
#include "decoder_png.h"
#include "decoder_tiff.h"
#include "decoder_y4m.h"
#include "jpeg_reader.h"
#include "liborvi/orvi.h"
#include "liborvi/orvi_uncompressed.h"
#include "orvi_enc.h"
#include "orvi_enc_names.h"

namespace fs = std::filesystem;

namespace orvi_enc {

namespace {

using orvi_examples::text_or_empty;

// Deleter that frees the profile on every early return of the encoding loop. The options struct
// borrows the raw pointer, so the owner has to outlive the encoding calls.
struct NclxOwner {
  void operator()(orvi_color_profile_nclx* p) const { orvi_nclx_color_profile_free(p); }
};
// Releases a handle when its HandlePtr goes out of scope, so a failed tile or metadata step needs
// no cleanup of its own. unique_ptr does not call it for null.
struct HandleOwner {
  void operator()(orvi_image_handle* h) const { orvi_image_handle_release(h); }
};
using HandlePtr = std::unique_ptr<orvi_image_handle, HandleOwner>;

// ---------------------------------------------------------------------------
// Tile sources

class TileSource {
 public:
  virtual ~TileSource() = default;
  virtual uint32_t nColumns() const = 0;
  virtual uint32_t nRows() const = 0;
  // Widened before the multiplication: 70000 x 70000 tiles are 4,900,000,000, which does not fit
  // into 32 bits.
  uint64_t nTiles() const { return uint64_t{nColumns()} * nRows(); }
  // The tile in column tx and row ty; none after a printed failure.
  virtual std::optional<InputImage> get_image(uint32_t tx, uint32_t ty, int output_bit_depth) = 0;
};

// Tiles in files named prefix, first number, separator, second number,
// suffix, all in one folder.
class TileSourceSeparateFiles : public TileSource {
 public:
  // first and second are the number ranges in the order of the file name; first_number_is_x tells
  // which of the two counts columns.
  TileSourceSeparateFiles(fs::path directory, const TileName& name, const NumberRange& first,
                          const NumberRange& second, bool first_number_is_x)
      : m_directory(std::move(directory)),
        m_name(name),
        m_first(first),
        m_second(second),
        m_first_number_is_x(first_number_is_x) {}

  // With counts of 4 and 3 for the first and second number, this gives 4 columns and 3 rows if the
  // first number is x, otherwise 3 columns and 4 rows. The narrowing cast relies on
  // determine_input_images_tiling having refused counts above 32 bits before it builds the source.
  uint32_t nColumns() const override {
    return static_cast<uint32_t>(m_first_number_is_x ? m_first.count() : m_second.count());
  }
  uint32_t nRows() const override {
    return static_cast<uint32_t>(m_first_number_is_x ? m_second.count() : m_first.count());
  }

  std::optional<InputImage> get_image(uint32_t tx, uint32_t ty, int output_bit_depth) override {
    // Turns the position into name order: a goes with the first number, b with the second. Both
    // are offsets from the range's minimum, so with numbers starting at 1, column 2 is the file
    // numbered 3.
    const uint32_t a = m_first_number_is_x ? tx : ty;
    const uint32_t b = m_first_number_is_x ? ty : tx;
    // The counts were checked against the ranges, so these stay in range.
    const std::string file = m_name.prefix + padded_number(m_first.min + a, m_first.digits) +
                             m_name.separator + padded_number(m_second.min + b, m_second.digits) +
                             m_name.suffix;
    return load_image((m_directory / file).string(), output_bit_depth);
  }

 private:
  fs::path m_directory;
  TileName m_name;
  // Kept in name order, not as x and y; nColumns, nRows and get_image each have to consult
  // m_first_number_is_x.
  NumberRange m_first, m_second;
  bool m_first_number_is_x;
};

// One image cut into square tiles; the right and bottom ones may be cut
// short by the image's edge.
class TileSourceCutImage : public TileSource {
 public:
  // width and height are the real image size, while columns and rows are already rounded up by
  // make_cut_tiles, so the last column and row may reach past the edge.
  TileSourceCutImage(std::shared_ptr<orvi_image> image, uint32_t width, uint32_t height,
                     uint32_t tile_size, uint32_t columns, uint32_t rows)
      : m_image(std::move(image)),
        m_width(width),
        m_height(height),
        m_tile_size(tile_size),
        m_columns(columns),
        m_rows(rows) {}

  uint32_t nColumns() const override { return m_columns; }
  uint32_t nRows() const override { return m_rows; }

  // The bit depth is ignored because the image was already decoded when it was loaded.
  std::optional<InputImage> get_image(uint32_t tx, uint32_t ty, int) override {
    // Computed in 64 bits so that a large position cannot wrap around and pass the bounds check
    // below. With a tile size of 512, column 3 starts at x = 1536.
    const uint64_t x = uint64_t{tx} * m_tile_size;
    const uint64_t y = uint64_t{ty} * m_tile_size;
    orvi_image* tile = nullptr;
    orvi_error err = orvi_error_ok;
    // Past this check x and y are below the 32-bit image size, which makes the casts in the other
    // branch lossless.
    if (x >= m_width || y >= m_height) {
      err = {orvi_error_Usage_error, orvi_suberror_Unspecified, "tile outside of the image"};
    } else {
      // The full tile size is asked for even at the edge. In an image 1000 pixels wide with tiles
      // of 512, the second column starts at 512 and has 488 pixels left; encode_tiled fills such a
      // tile up.
      err = orvi_image_extract_area(m_image.get(), static_cast<uint32_t>(x),
                                    static_cast<uint32_t>(y), m_tile_size, m_tile_size,
                                    orvi_get_global_security_limits(), &tile);
    }
    if (err.code != orvi_error_Ok) {
      std::cerr << "error extracting tile " << tx << ";" << ty << "\n";
      return std::nullopt;
    }
    // A tile carries its pixels and no metadata; do_encode_images attaches the EXIF and XMP blocks
    // of the whole input to the finished image.
    InputImage input;
    input.image = make_shared_image(tile);
    return input;
  }

 private:
  // Shared with the loaded input, so the pixels stay alive for as long as tiles are cut from them.
  std::shared_ptr<orvi_image> m_image;
  uint32_t m_width, m_height, m_tile_size, m_columns, m_rows;
};

// Used both for a name that cannot be split into two numbers and for a scan that finds no more
// than a single tile.
const char kCannotEnumerate[] =
    "Cannot enumerate input tiles. Please use filenames with the two tile coordinates in the "
    "name.\n";

// The sizes of a tiled image are held to the library's security limits.
bool tiling_within_limits(uint64_t columns, uint64_t rows, uint64_t width, uint64_t height) {
  // A limit of 0 counts as no limit in both checks below.
  const orvi_security_limits* limits = orvi_get_global_security_limits();
  // Each count fits into 32 bits before their product is taken.
  if (columns > UINT32_MAX || rows > UINT32_MAX ||
      (limits->max_number_of_tiles != 0 && columns * rows > limits->max_number_of_tiles)) {
    std::cerr << "Too many tiles: " << columns << "x" << rows
              << " tiles are more than the security limit allows.\n";
    return false;
  }
  // Divides instead of multiplying, so the test cannot overflow. With a limit of 100 pixels and a
  // height of 30, 100 / 30 is 3: a width of 3 passes (90 pixels) and 4 is refused (120). The
  // height is tested first to keep zero out of the division.
  if (width > UINT32_MAX || height > UINT32_MAX ||
      (limits->max_image_size_pixels != 0 &&
       (height != 0 && width > limits->max_image_size_pixels / height))) {
    std::cerr << "The tiled image of " << width << "x" << height
              << " pixels is larger than the security limit allows.\n";
    return false;
  }
  return true;
}

// The tile source of -T and the tiling record; none after a printed failure
// (*exit_code set).
std::shared_ptr<TileSource> determine_input_images_tiling(const std::string& filename,
                                                          bool first_number_is_x,
                                                          int output_bit_depth,
                                                          orvi_image_tiling* tiling,
                                                          int* exit_code) {
  *exit_code = 5;
  // Usage errors from here on leave with the exit code 5 set above; failures to read the first
  // tile replace it with 1.
  std::optional<TileName> name = split_tile_name(filename);
  if (!name) {
    std::cerr << kCannotEnumerate;
    return nullptr;
  }

  NumberRange first, second;
  std::string scan_error;
  std::error_code ec;
  // folder_of gets access to the prefix, which goes in front of the first number in each tile's
  // file name. It therefore has to run before the scan and before the name is copied into the tile
  // source.
  const fs::path directory = folder_of(name->head, &name->prefix, &ec);
  if (ec) {
    std::cerr << "Cannot read the folder of '" << filename << "': " << ec.message() << "\n";
    return nullptr;
  }
  if (!scan_tile_folder(directory, *name, &first, &second, &scan_error)) {
    std::cerr << scan_error;
    return nullptr;
  }
  // A single tile is not accepted as a tiling, but one row or one column of several files is.
  if (first.empty() || second.empty() || (first.count() == 1 && second.count() == 1)) {
    std::cerr << kCannotEnumerate;
    return nullptr;
  }
  // The counts are checked before the source exists because nColumns and nRows narrow them to 32
  // bits. The pixel size is not known yet; passing 0 and 0 skips that part of the check.
  if (!tiling_within_limits(first_number_is_x ? first.count() : second.count(),
                            first_number_is_x ? second.count() : first.count(), 0, 0)) {
    return nullptr;
  }

  auto source =
      std::make_shared<TileSourceSeparateFiles>(directory, *name, first, second, first_number_is_x);

  // The tile size is that of the top-left tile, whichever tile was named.
  std::optional<InputImage> top_left = source->get_image(0, 0, output_bit_depth);
  if (!top_left) {
    *exit_code = 1;
    return nullptr;
  }
  const int tw = orvi_image_get_primary_width(top_left->image.get());
  const int th = orvi_image_get_primary_height(top_left->image.get());
  if (tw < 1 || th < 1) {
    std::cerr << "Could not read input image size correctly\n";
    *exit_code = 1;
    return nullptr;
  }

  // Full size as if every tile had the size of the top-left one: 4 columns of 512 pixels make a
  // width of 2048.
  const uint64_t width = uint64_t{source->nColumns()} * static_cast<uint64_t>(tw);
  const uint64_t height = uint64_t{source->nRows()} * static_cast<uint64_t>(th);
  // Second check, now with the real pixel size. It also guarantees that width and height fit the
  // 32-bit fields filled below.
  if (!tiling_within_limits(source->nColumns(), source->nRows(), width, height)) return nullptr;

  tiling->num_columns = source->nColumns();
  tiling->num_rows = source->nRows();
  tiling->tile_width = static_cast<uint32_t>(tw);
  tiling->tile_height = static_cast<uint32_t>(th);
  tiling->image_width = static_cast<uint32_t>(width);
  tiling->image_height = static_cast<uint32_t>(height);

  // Zero means that no width was given, and the full tile area is kept. A given width may cut the
  // area but not extend it: with 4 columns of 512, 1900 is taken and 2049 is refused.
  if (settings.tiled_image_width != 0) {
    if (settings.tiled_image_width < 0 || uint64_t(settings.tiled_image_width) > width) {
      std::cerr << "The tiled image width must be between 1 and " << width << ".\n";
      return nullptr;
    }
    tiling->image_width = static_cast<uint32_t>(settings.tiled_image_width);
  }
  // Same rule as for the width: zero keeps the full height, and a larger value than the tiles
  // cover is refused.
  if (settings.tiled_image_height != 0) {
    if (settings.tiled_image_height < 0 || uint64_t(settings.tiled_image_height) > height) {
      std::cerr << "The tiled image height must be between 1 and " << height << ".\n";
      return nullptr;
    }
    tiling->image_height = static_cast<uint32_t>(settings.tiled_image_height);
  }
  *exit_code = 0;
  return source;
}

// The cutting tile source of --cut-tiles and the tiling record.
std::shared_ptr<TileSource> make_cut_tiles(const InputImage& input, uint32_t tile_size,
                                           orvi_image_tiling* tiling) {
  // The primary size: an interleaved image has no Y plane to ask.
  const int w = orvi_image_get_primary_width(input.image.get());
  const int h = orvi_image_get_primary_height(input.image.get());
  if (w < 1 || h < 1) {
    std::cerr << "Could not read input image size correctly\n";
    return nullptr;
  }
  // Rounds up so that a partial tile at the edge still counts: for tiles of 512, a width of 1000
  // gives 1511 / 512 = 2 columns, and 1024 gives 1535 / 512 = 2 as well. tile_size must not be 0;
  // the caller comes here with a positive cut_tiles.
  const uint64_t columns = (uint64_t(w) + tile_size - 1) / tile_size;
  const uint64_t rows = (uint64_t(h) + tile_size - 1) / tile_size;
  if (!tiling_within_limits(columns, rows, uint64_t(w), uint64_t(h))) return nullptr;

  tiling->num_columns = static_cast<uint32_t>(columns);
  tiling->num_rows = static_cast<uint32_t>(rows);
  tiling->tile_width = tile_size;
  tiling->tile_height = tile_size;
  // The real size is stored, not the rounded one. For a width of 1000 in two tiles of 512, the 24
  // columns of zeros added to the last tile lie outside the stated image.
  tiling->image_width = static_cast<uint32_t>(w);
  tiling->image_height = static_cast<uint32_t>(h);
  return std::make_shared<TileSourceCutImage>(input.image, uint32_t(w), uint32_t(h), tile_size,
                                              tiling->num_columns, tiling->num_rows);
}

// Creates the tiled image and adds every tile in row order. None after a
// printed failure.
HandlePtr encode_tiled(orvi_context* ctx, orvi_encoder* encoder, orvi_encoding_options* options,
                       int output_bit_depth, TileSource& source, const orvi_image_tiling& tiling) {
  orvi_image_handle* raw = nullptr;
  // The method \"unci\" is matched exactly; any other value takes the grid branch.
  if (settings.tiling_method == "unci") {
    orvi_unci_image_parameters params{};
    params.version = 1;
    params.image_width = tiling.image_width;
    params.image_height = tiling.image_height;
    params.tile_width = tiling.tile_width;
    params.tile_height = tiling.tile_height;
    params.compression = static_cast<orvi_metadata_compression>(settings.unci_compression);

    // The library wants a sample tile to create an unci image. It is loaded for this call alone,
    // and the loop below fetches the same tile once more.
    std::optional<InputImage> prototype = source.get_image(0, 0, output_bit_depth);
    if (!prototype) return nullptr;
    orvi_error err =
        orvi_context_add_empty_unci_image(ctx, &params, options, prototype->image.get(), &raw);
    if (err.code != orvi_error_Ok) {
      std::cerr << "Could not generate unci image: " << text_or_empty(err.message) << "\n";
      return nullptr;
    }
  } else {
    orvi_error err =
        orvi_context_add_grid_image(ctx, tiling.image_width, tiling.image_height,
                                    tiling.num_columns, tiling.num_rows, options, &raw);
    if (err.code != orvi_error_Ok) {
      std::cerr << "Could not generate grid image: " << text_or_empty(err.message) << "\n";
      return nullptr;
    }
  }
  // Owned from here on, so each failing return in the loop releases the handle. The caller reads
  // the null result as failure.
  HandlePtr handle(raw);

  std::cout << "encoding tiled image, tile size: " << tiling.tile_width << "x" << tiling.tile_height
            << " image size: " << tiling.image_width << "x" << tiling.image_height << "\n";

  uint32_t w = 0, h = 0;
  for (uint32_t ty = 0; ty < source.nRows(); ty++) {
    for (uint32_t tx = 0; tx < source.nColumns(); tx++) {
      std::optional<InputImage> tile = source.get_image(tx, ty, output_bit_depth);
      if (!tile) return nullptr;
      orvi_image* img = tile->image.get();

      // Row order makes 0;0 the first tile visited, so w and h are set before they are used to
      // extend or check any tile.
      if (tx == 0 && ty == 0) {
        const int fw = orvi_image_get_primary_width(img);
        const int fh = orvi_image_get_primary_height(img);
        if (fw < 1 || fh < 1) {
          std::cerr << "Could not read input image size correctly\n";
          return nullptr;
        }
        w = static_cast<uint32_t>(fw);
        h = static_cast<uint32_t>(fh);
      }

      // Every tile takes the first tile's size; a smaller one is filled up
      // with zeros, a larger one cannot be stored.
      orvi_error err = orvi_image_extend_to_size_fill_with_zero(img, w, h);
      if (err.code != orvi_error_Ok) {
        std::cerr << text_or_empty(err.message) << "\n";
        return nullptr;
      }
      // The size is read back after the extension. With a first tile of 512x512, a tile of 488x512
      // has been filled up and passes, while one of 600x512 is still too wide and stops the
      // encoding.
      const int tw = orvi_image_get_primary_width(img);
      const int th = orvi_image_get_primary_height(img);
      if (tw != static_cast<int>(w) || th != static_cast<int>(h)) {
        std::cerr << "Tile " << tx << ";" << ty << " has the size " << tw << "x" << th
                  << ", which is larger than the first tile's size " << w << "x" << h << "\n";
        return nullptr;
      }

      // The carriage return lets each progress line overwrite the last one; the newline after the
      // loop ends it. Row and column are shown counting from 1, row first, whereas the error
      // messages use column;row counting from 0.
      std::cout << "encoding tile " << ty + 1 << " " << tx + 1 << " (of " << source.nRows() << "x"
                << source.nColumns() << ")  \r" << std::flush;

      err = orvi_context_add_image_tile(ctx, handle.get(), tx, ty, img, encoder);
      if (err.code != orvi_error_Ok) {
        std::cerr << "Could not encode HEIF/AVIF file: " << text_or_empty(err.message) << "\n";
        return nullptr;
      }
    }
  }
  std::cout << "\n";
  return handle;
}

// Planar images keep alpha in a channel of its own, while interleaved ones carry it inside each
// pixel, so the chroma format has to be asked too.
bool image_has_alpha(const orvi_image* image) {
  const orvi_chroma chroma = orvi_image_get_chroma_format(image);
  return orvi_image_has_channel(image, orvi_channel_Alpha) ||
         chroma == orvi_chroma_interleaved_RGBA || chroma == orvi_chroma_interleaved_RRGGBBAA_BE ||
         chroma == orvi_chroma_interleaved_RRGGBBAA_LE;
}

// The items that one input adds to the file: the image (a grid and its
// tiles, or one item), as many again for its alpha where the codec keeps
// alpha in an image of its own, a thumbnail (with its alpha) and the
// metadata blocks.
uint64_t items_of_input(const InputImage& input, const TileSource* tiles) {
  const orvi_image* image = input.image.get();
  // An unci image counts as one item however many tiles it has; a grid adds one item per tile plus
  // the grid itself.
  const bool grid = tiles && settings.tiling_method == "grid";
  const uint64_t image_items = grid ? tiles->nTiles() + 1 : 1;
  const bool alpha_apart =
      settings.master_alpha && !settings.force_enc_uncompressed && image_has_alpha(image);
  // A grid of 3x2 tiles has 7 items, and 14 when alpha is stored apart.
  uint64_t items = alpha_apart ? 2 * image_items : image_items;
  const int w = orvi_image_get_primary_width(image);
  const int h = orvi_image_get_primary_height(image);
  // An image that already fits the box is counted without a thumbnail. For a single 4000x3000
  // image with separate alpha and a box of 320, the thumbnail adds 2 items to the image's 2; an
  // EXIF block makes it 5.
  if (settings.thumbnail_bbox_size > 0 && !settings.use_tiling &&
      std::max(w, h) > settings.thumbnail_bbox_size) {
    items += alpha_apart && settings.thumb_alpha ? 2 : 1;
  }
  if (!input.exif.empty()) items++;
  if (!input.xmp.empty()) items++;
  return items;
}

// Readers refuse a file of more items than their default security limits
// allow; such a file is still written (it is a valid file, and a reader may
// raise its limits), but not without a word. True when it was said.
bool warn_of_items_past_limit(uint64_t items) {
  // A limit of 0 means none, and a file with exactly the allowed number of items gets no warning.
  const uint32_t limit = orvi_get_global_security_limits()->max_items;
  if (limit == 0 || items <= limit) return false;
  std::cerr << "Warning: the file needs " << items << " items, more than the security limit of "
            << limit
            << " items (max_items) that readers apply by default. It is written all the same; "
               "orvi-dec and orvi-info read it with --disable-limits.\n";
  return true;
}

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes above 127 have where char is signed.
std::string lowered(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void now(timeval* t) { gettimeofday(t, nullptr); }

}  // namespace

// ---------------------------------------------------------------------------

std::optional<InputImage> load_image(const std::string& filename, int output_bit_depth) {
  // Without a dot the suffix is empty and the file is read as JPEG. A dot in a folder name does no
  // harm: \"a.b/photo\" gives \"b/photo\", which matches no suffix and ends up as JPEG too.
  const size_t dot = filename.find_last_of('.');
  const std::string suffix = dot == std::string::npos ? "" : lowered(filename.substr(dot + 1));

  InputImage input;
  orvi_error err;
  const char* kind;
  if (suffix == "png") {
    kind = "PNG";
    // The PNG loader is the one that is given the output bit depth; the others take just the file
    // name.
    err = loadPNG(filename.c_str(), output_bit_depth, &input);
  } else if (suffix == "y4m") {
    kind = "Y4M";
    err = loadY4M(filename.c_str(), &input);
  } else if (suffix == "tif" || suffix == "tiff") {
    kind = "TIFF";
    err = loadTIFF(filename.c_str(), &input);
  } else {
    kind = "JPEG";
    err = loadJPEG(filename.c_str(), &input);
  }
  // A loader that reports success but leaves no image is treated as a failure too, so callers can
  // use input->image without a null check.
  if (err.code != orvi_error_Ok || !input.image) {
    std::cerr << "Can not load " << kind << " input_image: " << text_or_empty(err.message) << "\n";
    return std::nullopt;
  }
  return input;
}

bool encoder_has_parameter(orvi_encoder* encoder, const char* name) {
  const orvi_encoder_parameter* const* params = orvi_encoder_list_parameters(encoder);
  // The list ends with a null pointer, and a null list means no parameters. The names are compared
  // as text, not as pointers.
  for (int i = 0; params && params[i]; i++) {
    const char* n = orvi_encoder_parameter_get_name(params[i]);
    if (n && std::string(n) == name) return true;
  }
  return false;
}

namespace {

// Sets the encoder's output chroma, where it has such a parameter (the
// uncompressed encoder keeps the image's own layout and has none).
orvi_error set_chroma_parameter(orvi_encoder* encoder, const char* chroma) {
  // A missing parameter is a success, not an error; setting it anyway would make lossless mode
  // depend on the encoder knowing \"chroma\".
  if (!encoder_has_parameter(encoder, "chroma")) return orvi_error_ok;
  return orvi_encoder_set_parameter(encoder, "chroma", chroma);
}

}  // namespace

// Lossy mode takes the profile from the command line settings; lossless mode ignores those and
// describes the image as it was loaded, so that no conversion alters its samples.
orvi_error create_output_nclx_profile_and_configure_encoder(orvi_encoder* encoder,
                                                            orvi_color_profile_nclx** out_nclx,
                                                            const orvi_image* image, bool lossless,
                                                            int* exit_code) {
  *exit_code = 0;
  *out_nclx = orvi_nclx_color_profile_alloc();
  orvi_color_profile_nclx* nclx = *out_nclx;
  if (!nclx) {
    return {orvi_error_Encoding_error, orvi_suberror_Unspecified,
            "Cannot allocate NCLX color profile."};
  }

  if (!lossless) {
    orvi_error err =
        orvi_nclx_color_profile_set_matrix_coefficients(nclx, settings.nclx_matrix_coefficients);
    // Code 5 tells the caller that the message is already printed. Errors returned with *exit_code
    // still 0 are printed by the caller.
    if (err.code != orvi_error_Ok) {
      std::cerr << "Invalid matrix coefficients specified.\n";
      *exit_code = 5;
      return err;
    }
    err = orvi_nclx_color_profile_set_transfer_characteristics(
        nclx, settings.nclx_transfer_characteristic);
    if (err.code != orvi_error_Ok) {
      std::cerr << "Invalid transfer characteristics specified.\n";
      *exit_code = 5;
      return err;
    }
    err = orvi_nclx_color_profile_set_color_primaries(nclx, settings.nclx_colour_primaries);
    if (err.code != orvi_error_Ok) {
      std::cerr << "Invalid color primaries specified.\n";
      *exit_code = 5;
      return err;
    }
    nclx->full_range_flag = static_cast<uint8_t>(settings.nclx_full_range);
    return orvi_error_ok;
  }

  orvi_encoder_set_lossless(encoder, 1);

  // RGB samples are stored directly as G, B and R planes in full range. Converting to YCbCr would
  // round them, and any chroma below 4:4:4 would drop samples.
  if (orvi_image_get_colorspace(image) == orvi_colorspace_RGB) {
    nclx->full_range_flag = 1;
    nclx->matrix_coefficients = orvi_matrix_coefficients_RGB_GBR;
    return set_chroma_parameter(encoder, "444");
  }

  orvi_color_profile_nclx* input_nclx = nullptr;
  // The input's profile is a separate allocation, so its fields are copied and it is freed. An
  // image without a profile is no error: the new profile then keeps the values it was allocated
  // with.
  orvi_error err = orvi_image_get_nclx_color_profile(image, &input_nclx);
  if (err.code == orvi_error_Ok && input_nclx) {
    nclx->color_primaries = input_nclx->color_primaries;
    nclx->transfer_characteristics = input_nclx->transfer_characteristics;
    nclx->matrix_coefficients = input_nclx->matrix_coefficients;
    nclx->full_range_flag = input_nclx->full_range_flag;
    orvi_nclx_color_profile_free(input_nclx);
  } else if (err.code != orvi_error_No_color_profile && err.code != orvi_error_Ok) {
    std::cerr << "Cannot get input NCLX color profile.\n";
    return err;
  }

  // The encoder's chroma follows the image, since resampling would lose data. Monochrome has no
  // chroma planes and goes with 420; other formats leave the encoder's setting alone.
  switch (orvi_image_get_chroma_format(image)) {
    case orvi_chroma_422:
      return set_chroma_parameter(encoder, "422");
    case orvi_chroma_444:
      return set_chroma_parameter(encoder, "444");
    case orvi_chroma_monochrome:
    case orvi_chroma_420:
      return set_chroma_parameter(encoder, "420");
    default:
      return orvi_error_ok;
  }
}

// Handles one input after another: load, find tiles, build the profile, encode, then attach
// metadata and thumbnail to the new handle. encoder and options belong to the caller and are
// reused, so fields changed in one pass must be set again or cleared for the next.
int do_encode_images(orvi_context* ctx, orvi_encoder* encoder, orvi_encoding_options* options,
                     const std::vector<std::string>& inputs, BenchmarkInput* benchmark) {
  bool have_primary = false;
  uint64_t items = 0;
  bool warned_of_items = false;

  for (const std::string& name : inputs) {
    // With separate tile files the named file is loaded here as well, because it supplies the
    // colour profile, orientation and metadata of the whole image.
    std::optional<InputImage> input = load_image(name, settings.output_bit_depth);
    if (!input) return 1;
    orvi_image* image = input->image.get();

    std::shared_ptr<TileSource> tiles;
    orvi_image_tiling tiling{};
    if (settings.use_tiling) {
      int code = 0;
      tiles = determine_input_images_tiling(name, settings.tiled_input_x_y != 0,
                                            settings.output_bit_depth, &tiling, &code);
      if (!tiles) return code;
    } else if (settings.cut_tiles > 0) {
      tiles = make_cut_tiles(*input, static_cast<uint32_t>(settings.cut_tiles), &tiling);
      if (!tiles) return 5;
    }

    // Said before the image is encoded.
    items += items_of_input(*input, tiles.get());
    // items is a running total over the inputs, so the warning comes at the input that crosses the
    // limit, and the flag keeps it from being repeated.
    if (!warned_of_items) warned_of_items = warn_of_items_past_limit(items);

    const bool first = !have_primary;
    if (first) {
      have_primary = true;
      benchmark->ran = true;
      // An image put together from tile files has no one image to compare
      // the output with.
      if (settings.use_tiling) {
        if (settings.run_benchmark) {
          std::cerr << "Warning: no PSNR is computed for an image put together from tile files.\n";
        }
      } else {
        benchmark->primary = input->image;
      }
    }

    if (settings.run_benchmark) now(&settings.time_encoding_start);

    // Each input's colour profile is its own (an RGB and a YCbCr input need
    // different ones).
    orvi_color_profile_nclx* raw_nclx = nullptr;
    int profile_exit = 0;
    orvi_error err = create_output_nclx_profile_and_configure_encoder(
        encoder, &raw_nclx, image, settings.lossless, &profile_exit);
    // Taken over before any check, because the profile is handed out even when the call fails.
    std::unique_ptr<orvi_color_profile_nclx, NclxOwner> nclx(raw_nclx);
    if (profile_exit != 0) return profile_exit;
    if (err.code != orvi_error_Ok) {
      std::cerr << text_or_empty(err.message) << "\n";
      return 5;
    }

    // Has to be set in each pass: the thumbnail step below may have switched it off for the
    // previous input.
    options->save_alpha_channel = static_cast<uint8_t>(settings.master_alpha);
    options->output_nclx_profile = nclx.get();
    options->image_orientation = input->orientation;
    if (settings.premultiplied_alpha) {
      orvi_image_set_premultiplied_alpha(image, settings.premultiplied_alpha);
    }

    HandlePtr handle;
    if (tiles) {
      handle = encode_tiled(ctx, encoder, options, settings.output_bit_depth, *tiles, tiling);
    } else {
      orvi_image_handle* raw = nullptr;
      err = orvi_context_encode_image(ctx, image, encoder, options, &raw);
      // Owned before the error is looked at, so a handle is released on either path.
      handle.reset(raw);
      if (err.code != orvi_error_Ok) {
        options->output_nclx_profile = nullptr;
        std::cerr << "Could not encode HEIF/AVIF file: " << text_or_empty(err.message) << "\n";
        return 1;
      }
    }
    // The profile dies at the end of this pass while options lives on in the caller, so the
    // pointer must not stay behind. The error return above clears it for the same reason.
    options->output_nclx_profile = nullptr;
    if (!handle) {
      std::cerr << "Could not encode image\n";
      return 1;
    }

    // The first input becomes the primary image; later ones are added beside it.
    if (first) {
      err = orvi_context_set_primary_image(ctx, handle.get());
      if (err.code != orvi_error_Ok) {
        std::cerr << text_or_empty(err.message) << "\n";
        return 1;
      }
    }

    if (!input->exif.empty()) {
      // The library takes the length as an int, so a larger block is refused before the cast could
      // turn it into a wrong length.
      if (input->exif.size() > INT_MAX) {
        std::cerr << "Could not write EXIF metadata: the block is too large\n";
        return 1;
      }
      err = orvi_context_add_exif_metadata(ctx, handle.get(), input->exif.data(),
                                           static_cast<int>(input->exif.size()));
      if (err.code != orvi_error_Ok) {
        std::cerr << "Could not write EXIF metadata: " << text_or_empty(err.message) << "\n";
        return 1;
      }
    }

    if (!input->xmp.empty()) {
      if (input->xmp.size() > INT_MAX) {
        std::cerr << "Could not write XMP metadata: the packet is too large\n";
        return 1;
      }
      // The metadata compression setting is applied to XMP alone; the EXIF call above has no such
      // argument.
      err = orvi_context_add_XMP_metadata2(
          ctx, handle.get(), input->xmp.data(), static_cast<int>(input->xmp.size()),
          settings.metadata_compression ? orvi_metadata_compression_deflate
                                        : orvi_metadata_compression_off);
      if (err.code != orvi_error_Ok) {
        std::cerr << "Could not write XMP metadata: " << text_or_empty(err.message) << "\n";
        return 1;
      }
    }

    if (settings.thumbnail_bbox_size > 0) {
      if (settings.use_tiling) {
        // The named tile file is only a part of the image.
        std::cerr << "Warning: no thumbnail is made for an image put together from tile files.\n";
      } else {
        // The thumbnail keeps alpha when both switches are on: with master_alpha 1 and thumb_alpha
        // 0 the main image has alpha and its thumbnail has none.
        options->save_alpha_channel =
            static_cast<uint8_t>(settings.master_alpha && settings.thumb_alpha);
        orvi_image_handle* thumb = nullptr;
        err = orvi_context_encode_thumbnail(ctx, image, handle.get(), encoder, options,
                                            settings.thumbnail_bbox_size, &thumb);
        if (err.code != orvi_error_Ok) {
          std::cerr << "Could not generate thumbnail: " << text_or_empty(err.message) << "\n";
          return 5;
        }
        // Success with a null handle means that no thumbnail was made, and this is accepted. The
        // handle is not needed further, so it is released at once.
        if (thumb) orvi_image_handle_release(thumb);
      }
    }

    if (settings.run_benchmark) now(&settings.time_encoding_end);
  }

  // Done after the loop because the description belongs to the primary image, which is set while
  // the first input is handled.
  if (!settings.property_pitm_description.empty()) {
    orvi_image_handle* raw = nullptr;
    orvi_error err = orvi_context_get_primary_image_handle(ctx, &raw);
    if (err.code != orvi_error_Ok) {
      std::cerr << "No primary image set, cannot set user description\n";
      return 5;
    }
    HandlePtr primary(raw);
    orvi_property_user_description description{};
    description.version = 1;
    description.lang = nullptr;
    description.name = nullptr;
    // Borrows the text from the global settings, which outlives the call. The null fields leave
    // language, name and tags unset.
    description.description = settings.property_pitm_description.c_str();
    description.tags = nullptr;
    err = orvi_item_add_property_user_description(ctx, orvi_image_handle_get_item_id(primary.get()),
                                                  &description, nullptr);
    if (err.code != orvi_error_Ok) {
      std::cerr << "Cannot set user description\n";
      return 5;
    }
  }
  return 0;
}

}  // namespace orvi_enc
