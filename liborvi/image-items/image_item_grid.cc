#include "image-items/image_item_grid.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/alpha_split.h"
#include "core/api_structs.h"
#include "core/bitstream.h"
#include "core/boxes/property_boxes.h"
#include "core/checked_math.h"
#include "core/codec.h"
#include "core/context.h"
#include "core/file.h"
#include "core/security_limits.h"
#include "core/thread_budget.h"
#include "image-items/derived_image.h"

namespace orvi {

namespace {

const ImageItemRegistrar<ImageItem_Grid> kRegistrar(fourcc("grid"));

Error grid_error(const std::string& text) {
  return Error(orvi_error_Invalid_input, orvi_suberror_Invalid_grid_data, text);
}

Error limit_error(const std::string& text) {
  return Error(orvi_error_Memory_allocation_error, orvi_suberror_Security_limit_exceeded, text);
}

}  // namespace

// ImageGrid (ISO/IEC 23008-12, 6.6.2.3.2): version (8), flags (8; bit 0:
// 32-bit sizes), rows_minus_one (8), columns_minus_one (8), output_width,
// output_height.
Error ImageGrid::parse(const std::vector<uint8_t>& data) {
  BitstreamRange range(data.data(), data.size());
  uint8_t version = range.read8();
  uint8_t flags = range.read8();
  // Checked before the version is looked at, so that data too short for a header is reported as
  // short and not as an unsupported version.
  if (range.error()) return grid_error("Grid image data is too short");
  if (version != 0) {
    return Error(orvi_error_Unsupported_feature, orvi_suberror_Unsupported_data_version,
                 "Grid image data of version " + std::to_string(version) + " is not supported");
  }
  // The stored byte is the count minus one, so the range is 1 to 256 and neither count can be
  // zero. A stored 2 means 3 rows. Widening before the addition keeps 255 + 1 at 256.
  rows = uint32_t{range.read8()} + 1;
  columns = uint32_t{range.read8()} + 1;
  // The flag decides the length of the record: 4 header bytes and two 16-bit sizes make 8 bytes,
  // two 32-bit sizes make 12.
  const int field_size = (flags & 1) ? 32 : 16;
  output_width = static_cast<uint32_t>(range.read_uint(field_size));
  output_height = static_cast<uint32_t>(range.read_uint(field_size));
  // One check covers the four reads above; on failure the fields may already be overwritten, so
  // the grid must not be used after an error.
  if (range.error()) return grid_error("Grid image data is too short");
  if (output_width == 0 || output_height == 0) {
    return grid_error("Grid image has an output size of zero");
  }
  return Error::Ok;
}

// The inverse of parse. Rows and columns must lie in 1 to 256, as initialize_new_grid ensures,
// because each is stored minus one in a single byte: 256 is written as 255.
std::vector<uint8_t> ImageGrid::write() const {
  StreamWriter writer;
  // Both sizes share one field width, so a single large side widens both. 65535x100 still fits the
  // short form, 65536x100 needs the long one.
  const bool large = output_width > 0xFFFF || output_height > 0xFFFF;
  writer.write8(0);
  writer.write8(large ? 1 : 0);
  writer.write8(static_cast<uint8_t>(rows - 1));
  writer.write8(static_cast<uint8_t>(columns - 1));
  if (large) {
    writer.write32(output_width);
    writer.write32(output_height);
  } else {
    writer.write16(static_cast<uint16_t>(output_width));
    writer.write16(static_cast<uint16_t>(output_height));
  }
  return writer.get_data();
}

uint32_t ImageItem_Grid::get_infe_type() const { return fourcc("grid"); }

// Stands in for the format of the whole grid. A loaded or completed grid has m_tiles; one still
// being built has only ids, so slot 0 is looked up in the context. The result is null while slot 0
// is empty, even if other slots are filled, and callers must handle that.
std::shared_ptr<ImageItem> ImageItem_Grid::first_tile() const {
  if (!m_tiles.empty()) return m_tiles[0];
  if (!m_tile_ids.empty() && m_tile_ids[0] != 0 && get_context()) {
    return get_context()->get_image(m_tile_ids[0]);
  }
  return nullptr;
}

bool ImageItem_Grid::place_is_shown(size_t index) const {
  const uint64_t x = uint64_t{index % m_grid.columns} * m_tile_width;
  const uint64_t y = uint64_t{index / m_grid.columns} * m_tile_height;
  return x < get_width() && y < get_height();
}

std::vector<std::shared_ptr<ImageItem>> ImageItem_Grid::get_decoded_inputs() const {
  std::vector<std::shared_ptr<ImageItem>> inputs;
  std::unordered_set<orvi_item_id> taken;
  for (size_t index = 0; index < m_tiles.size(); index++) {
    if (place_is_shown(index) && taken.insert(m_tiles[index]->get_id()).second) {
      inputs.push_back(m_tiles[index]);
    }
  }
  return inputs;
}

// Without a first tile the answer falls back to that of the base class.
int ImageItem_Grid::get_luma_bits_per_pixel() const {
  auto tile = first_tile();
  return tile ? tile->get_luma_bits_per_pixel() : ImageItem::get_luma_bits_per_pixel();
}

int ImageItem_Grid::get_chroma_bits_per_pixel() const {
  auto tile = first_tile();
  return tile ? tile->get_chroma_bits_per_pixel() : ImageItem::get_chroma_bits_per_pixel();
}

void ImageItem_Grid::get_tile_size(uint32_t& tile_width, uint32_t& tile_height) const {
  tile_width = m_tile_width;
  tile_height = m_tile_height;
}

Error ImageItem_Grid::get_coded_image_colorspace(orvi_colorspace* out_colorspace,
                                                 orvi_chroma* out_chroma) const {
  auto tile = first_tile();
  if (!tile) {
    *out_colorspace = orvi_colorspace_undefined;
    *out_chroma = orvi_chroma_undefined;
    // Not knowing the format yet is not an error: the caller gets undefined values and Ok.
    return Error::Ok;
  }
  return tile->get_coded_image_colorspace(out_colorspace, out_chroma);
}

bool ImageItem_Grid::has_coded_alpha_channel() const {
  auto tile = first_tile();
  return tile && tile->has_coded_alpha_channel();
}

// The tile size is zero until the grid is loaded or its first tile is added. The image size is the
// clipped output size, so it can be smaller than columns times tile width.
orvi_image_tiling ImageItem_Grid::get_orvi_image_tiling() const {
  orvi_image_tiling tiling{};
  tiling.num_columns = m_grid.columns;
  tiling.num_rows = m_grid.rows;
  tiling.tile_width = m_tile_width;
  tiling.tile_height = m_tile_height;
  tiling.image_width = get_width();
  tiling.image_height = get_height();
  return tiling;
}

// The order of the checks matters: each step relies on what the one before has established, and
// the item's size is set only when the whole grid has been found consistent.
Error ImageItem_Grid::on_load_file() {
  // Comes before the inputs are touched, since a grid that contains itself would otherwise be
  // followed round in a circle.
  if (Error err = check_derivation_graph(*this)) return err;

  auto data = read_derived_item_data(*this);
  if (!data) return data.error();
  if (Error err = m_grid.parse(*data)) return err;

  // At most 256 x 256 = 65536 tiles. The limit is applied before the inputs are resolved, so an
  // excessive count is refused before a tile list is built; a limit of 0 means no limit.
  const uint64_t tiles = uint64_t{m_grid.rows} * m_grid.columns;
  const orvi_security_limits* limits =
      get_context() ? get_context()->get_security_limits() : nullptr;
  if (limits && limits->max_number_of_tiles != 0 && tiles > limits->max_number_of_tiles) {
    return limit_error("Grid image has " + std::to_string(tiles) +
                       " tiles, more than the limit of " +
                       std::to_string(limits->max_number_of_tiles));
  }

  // The count is at least 1, so it is never taken for the 0 that switches the count check off, and
  // m_tiles[0] exists below.
  auto inputs = resolve_derived_inputs(*this, tiles);
  if (!inputs) return inputs.error();
  m_tiles = *inputs;

  // Every tile has the size of the first.
  m_tile_width = m_tiles[0]->get_width();
  m_tile_height = m_tiles[0]->get_height();
  // A zero size would make the coverage check meaningless and is also the mark for "no tile yet"
  // in add_image_tile.
  if (m_tile_width == 0 || m_tile_height == 0) {
    return grid_error("The first tile of grid image " + std::to_string(get_id()) +
                      " has no size (no 'ispe')");
  }
  for (const auto& tile : m_tiles) {
    if (tile->get_width() != m_tile_width || tile->get_height() != m_tile_height) {
      return grid_error("Tile " + std::to_string(tile->get_id()) + " of grid image " +
                        std::to_string(get_id()) + " is " + std::to_string(tile->get_width()) +
                        "x" + std::to_string(tile->get_height()) + ", the first tile " +
                        std::to_string(m_tile_width) + "x" + std::to_string(m_tile_height));
    }
  }

  // The tiles cover the output.
  const uint64_t covered_w = uint64_t{m_tile_width} * m_grid.columns;
  // The products are formed in 64 bits, because a 32-bit tile size times up to 256 could wrap and
  // let a grid that is too large pass. With 3 columns of 512 the tiles cover 1536 pixels: an
  // output width of 1500 is accepted and cropped, 1537 is refused.
  const uint64_t covered_h = uint64_t{m_tile_height} * m_grid.rows;
  if (m_grid.output_width > covered_w || m_grid.output_height > covered_h) {
    return grid_error("Grid image " + std::to_string(get_id()) + " of " +
                      std::to_string(m_grid.output_width) + "x" +
                      std::to_string(m_grid.output_height) + " is larger than its tiles cover (" +
                      std::to_string(covered_w) + "x" + std::to_string(covered_h) + ")");
  }

  set_size(m_grid.output_width, m_grid.output_height);
  return Error::Ok;
}

Result<std::shared_ptr<OrviPixelImage>> ImageItem_Grid::decode_tile(
    size_t index, const orvi_decoding_options& options) const {
  // Transformations apply to the whole grid, not to its tiles.
  orvi_decoding_options tile_options = options;
  tile_options.ignore_transformations = 1;
  tile_options.start_progress = nullptr;
  tile_options.on_progress = nullptr;
  tile_options.end_progress = nullptr;
  const auto& tile = m_tiles[index];
  auto img = decode_derived_input(tile, tile_options);
  if (!img) return img.error();
  if ((*img)->get_width() != m_tile_width || (*img)->get_height() != m_tile_height) {
    return grid_error("Tile " + std::to_string(tile->get_id()) + " decodes to " +
                      std::to_string((*img)->get_width()) + "x" +
                      std::to_string((*img)->get_height()) + ", not to its stored size " +
                      std::to_string(m_tile_width) + "x" + std::to_string(m_tile_height));
  }
  return img;
}

Result<std::shared_ptr<OrviPixelImage>> ImageItem_Grid::decode_compressed_image(
    const orvi_decoding_options& options, bool decode_tile_only, uint32_t tile_x0,
    uint32_t tile_y0) const {
  if (m_tiles.empty()) return grid_error("Grid image has no tiles");
  if (decode_tile_only) {
    if (tile_x0 >= m_grid.columns || tile_y0 >= m_grid.rows) {
      return Error(orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value,
                   "Tile (" + std::to_string(tile_x0) + ", " + std::to_string(tile_y0) +
                       ") lies outside the grid of " + std::to_string(m_grid.columns) + "x" +
                       std::to_string(m_grid.rows) + " tiles");
    }
    return decode_tile(size_t{tile_y0} * m_grid.columns + tile_x0, options);
  }
  // Decoded already, as the alpha of the grid that the decode is of.
  if (CompanionDecode* with = CompanionDecode::with_result_for(*this)) return with->take_result();
  SharedDecodeScope shared(*this);
  if (Error err = shared.error()) return err;
  return decode_full_grid(options);
}

namespace {

// Tiles must agree with the first in colourspace, chroma and the depth of
// every channel.
Error check_same_format(const OrviPixelImage& first, const OrviPixelImage& tile,
                        orvi_item_id tile_id) {
  if (tile.get_colorspace() != first.get_colorspace() ||
      tile.get_chroma_format() != first.get_chroma_format()) {
    return Error(orvi_error_Invalid_input, orvi_suberror_Wrong_tile_image_chroma_format,
                 "Tile " + std::to_string(tile_id) +
                     " has another colourspace or chroma than the first tile");
  }
  // The sets must be equal before the loop below, which asks the tile for the depth of each
  // channel of the first.
  if (tile.get_channel_set() != first.get_channel_set()) {
    return Error(orvi_error_Invalid_input, orvi_suberror_Wrong_tile_image_chroma_format,
                 "Tile " + std::to_string(tile_id) + " has other channels than the first tile");
  }
  // The storage depth is compared as well as the nominal one: two tiles may have equal sample
  // depths and still lay their samples out in memory differently.
  for (orvi_channel c : first.get_channel_set()) {
    if (tile.get_bits_per_pixel(c) != first.get_bits_per_pixel(c) ||
        tile.get_storage_bits_per_pixel(c) != first.get_storage_bits_per_pixel(c)) {
      return Error(
          orvi_error_Invalid_input, orvi_suberror_Wrong_tile_image_pixel_depth,
          "Tile " + std::to_string(tile_id) + " has another bit depth than the first tile");
    }
  }
  return Error::Ok;
}

// Shared by all grids of the process and atomic, since it may be set while another thread starts
// decoding. Zero means one thread per core.
std::atomic<unsigned> g_max_threads{0};

// The threads of a grid decode: those of its caller's budget (the
// processors, or the share of a grid that this grid is a tile of), at most
// the cap.
int grid_thread_budget() {
  const int budget = codec_threads();
  const unsigned cap = g_max_threads.load();
  return cap != 0 ? std::min(budget, static_cast<int>(std::min(cap, 1024u))) : budget;
}

}  // namespace

// Read once at the start of each full decode, so a decode whose threads are already running keeps
// its number. Passing 1 decodes on the caller's thread, 0 goes back to the number of cores.
void set_max_grid_decoding_threads(unsigned threads) { g_max_threads = threads; }

// One grid of a decode: its distinct tiles with their places, and its
// output. The passes of one decode (a grid and its alpha grid) share one
// pool of workers.
struct GridPass {
  GridPass(const ImageItem_Grid& grid, const orvi_decoding_options& options,
           std::shared_ptr<SharedDecodes> shared)
      : grid(grid), options(options), shared(std::move(shared)) {}

  const ImageItem_Grid& grid;
  const orvi_decoding_options options;
  const std::shared_ptr<SharedDecodes> shared;
  // Whether this pass reports the progress of its tiles (the first).
  bool reports_progress = false;
  // A tile item that the grid places several times is decoded once: the
  // work goes by distinct tile, each decoded and then pasted at each of its
  // places (in row order). The decoded tile goes when it has been pasted.
  std::vector<std::vector<size_t>> placements;
  // The output, made on the caller's thread before any tile is decoded for
  // the format that the first tile item announces, its samples left
  // unwritten for the tiles; null when the format is not known.
  std::shared_ptr<OrviPixelImage> planned;
  // Under the pool's mutex: the output that the tiles go to, the tile that
  // decided its format, the first tile (for the metadata) and the outcome.
  std::shared_ptr<OrviPixelImage> out;
  std::shared_ptr<OrviPixelImage> format_tile;
  std::shared_ptr<OrviPixelImage> first_tile;
  Error result;
  bool failed = false;
  size_t finished = 0;  // places pasted

  // What comes before any tile is decoded: the refusal of an output that
  // cannot be had, the places, the planned output.
  Error prepare();
  void plan_output();
};

Error GridPass::prepare() {
  const orvi_security_limits* limits =
      grid.get_context() ? grid.get_context()->get_security_limits() : nullptr;
  // The output's first plane takes at least this much: a grid whose output
  // cannot be had is refused before a tile is decoded.
  const auto plane_bytes =
      checked_mul(grid.get_width(), grid.get_height(), grid.get_luma_bits_per_pixel() > 8 ? 2 : 1);
  if (Error err = check_memory_block_size(limits, plane_bytes ? *plane_bytes : UINT64_MAX,
                                          "the grid image")) {
    return err;
  }
  std::unordered_map<orvi_item_id, size_t> slot_of;
  for (size_t index = 0; index < grid.m_tiles.size(); index++) {
    auto [it, added] = slot_of.try_emplace(grid.m_tiles[index]->get_id(), placements.size());
    if (added) placements.emplace_back();
    placements[it->second].push_back(index);
  }
  plan_output();
  return Error::Ok;
}

void GridPass::plan_output() {
  orvi_colorspace colorspace = orvi_colorspace_undefined;
  orvi_chroma chroma = orvi_chroma_undefined;
  if (grid.get_coded_image_colorspace(&colorspace, &chroma)) return;
  std::vector<std::pair<orvi_channel, int>> channels;
  const int luma = grid.get_luma_bits_per_pixel();
  const int chroma_bits = grid.get_chroma_bits_per_pixel();
  switch (chroma) {
    case orvi_chroma_monochrome:
      channels = {{orvi_channel_Y, luma}};
      break;
    case orvi_chroma_420:
    case orvi_chroma_422:
    case orvi_chroma_444:
      channels = {
          {orvi_channel_Y, luma}, {orvi_channel_Cb, chroma_bits}, {orvi_channel_Cr, chroma_bits}};
      break;
    default:
      return;  // the format is the first decoded tile's
  }
  if (grid.has_coded_alpha_channel()) channels.emplace_back(orvi_channel_Alpha, luma);
  // The tiles cover every sample of the output (a grid whose tiles do not
  // is refused when the file is read), each plane's too, so its samples
  // are left to them; only what lies past each row is cleared.
  const orvi_security_limits* limits =
      grid.get_context() ? grid.get_context()->get_security_limits() : nullptr;
  auto made = std::make_shared<OrviPixelImage>();
  made->create(grid.get_width(), grid.get_height(), colorspace, chroma);
  for (const auto& [channel, bits] : channels) {
    // Refusals are left to the decode, which makes the output anew.
    if (bits <= 0 || made->add_channel(channel, bits, limits, PlaneContents::Overwritten)) return;
  }
  planned = std::move(made);
}

Result<std::shared_ptr<OrviPixelImage>> ImageItem_Grid::decode_full_grid(
    const orvi_decoding_options& options) const {
  const orvi_security_limits* limits =
      get_context() ? get_context()->get_security_limits() : nullptr;
  const size_t count = m_tiles.size();
  const int progress_max = static_cast<int>(std::min<size_t>(count, 0x7FFFFFFF));

  GridPass main(*this, options, current_shared_decodes());
  main.reports_progress = true;
  if (Error err = main.prepare()) return err;
  std::vector<GridPass*> passes{&main};

  // An alpha grid to be decoded with this grid goes to the same workers,
  // when it may be decoded at all; else it is decoded on its own later and
  // reports its refusal then.
  CompanionDecode* companion = CompanionDecode::for_item(*this);
  std::optional<GridPass> alpha;
  if (companion) {
    auto alpha_grid = std::dynamic_pointer_cast<const ImageItem_Grid>(companion->companion());
    if (alpha_grid && alpha_grid.get() != this && !alpha_grid->m_tiles.empty() &&
        !alpha_grid->get_item_error() &&
        !check_for_valid_image_size(limits, alpha_grid->get_width(), alpha_grid->get_height())) {
      Error refused;
      auto shared = start_shared_decodes(*alpha_grid, refused);
      if (!refused) {
        alpha.emplace(*alpha_grid, companion->options(), std::move(shared));
        if (alpha->prepare()) {
          alpha.reset();
        } else {
          passes.push_back(&*alpha);
        }
      }
    }
  }

  progress_start(options, orvi_progress_step_load_tile, progress_max);

  // Every tile, the first too, is decoded on the worker threads. The output
  // takes the format of the tile that is done first (all tiles must share
  // one format; each is checked against that tile); its metadata comes from
  // the first tile.
  std::mutex mutex;
  std::condition_variable done_cv;
  bool threaded = false;

  // Counts a pasted place. On one thread its progress is reported at once;
  // with workers, the caller's thread reports it.
  auto placed = [&](GridPass& pass) {
    size_t done = 0;
    {
      std::lock_guard<std::mutex> lock(mutex);
      done = ++pass.finished;
    }
    if (threaded) {
      done_cv.notify_all();
    } else if (pass.reports_progress) {
      progress_step(options, orvi_progress_step_load_tile, static_cast<int>(done));
    }
  };

  // Decodes one distinct tile and pastes it into its own areas of the
  // output, so that tiles are decoded and pasted on several threads at once.
  auto decode_and_place = [&](GridPass& pass, size_t slot) -> Error {
    const ImageItem_Grid& grid = pass.grid;
    const std::vector<size_t>& places = pass.placements[slot];
    // A tile that has no place inside the output is not decoded.
    if (!std::any_of(places.begin(), places.end(),
                     [&](size_t index) { return grid.place_is_shown(index); })) {
      for (size_t i = 0; i < places.size(); i++) placed(pass);
      return Error::Ok;
    }
    auto tile = grid.decode_tile(places[0], pass.options);
    if (!tile) return tile.error();
    const orvi_item_id tile_id = grid.m_tiles[places[0]]->get_id();
    std::shared_ptr<OrviPixelImage> target, format;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (places[0] == 0) pass.first_tile = *tile;
      if (!pass.out) {
        if (pass.planned && !check_same_format(*pass.planned, **tile, tile_id)) {
          pass.out = std::move(pass.planned);
        } else {
          // Tiles of another format than announced: an output of theirs.
          pass.planned.reset();
          auto made = std::make_shared<OrviPixelImage>();
          made->create(grid.get_width(), grid.get_height(), (*tile)->get_colorspace(),
                       (*tile)->get_chroma_format());
          for (orvi_channel c : (*tile)->get_channel_set()) {
            if (Error err = made->add_channel(c, (*tile)->get_bits_per_pixel(c), limits)) {
              return err;
            }
          }
          pass.out = made;
        }
        pass.format_tile = *tile;
      }
      target = pass.out;
      format = pass.format_tile;
    }
    if (Error err = check_same_format(*format, **tile, tile_id)) return err;
    for (size_t index : places) {
      if (grid.place_is_shown(index)) {  // else clipped away
        const uint32_t x = static_cast<uint32_t>(index % grid.m_grid.columns) * grid.m_tile_width;
        const uint32_t y = static_cast<uint32_t>(index / grid.m_grid.columns) * grid.m_tile_height;
        if (Error err = target->paste_image(*tile, x, y)) return err;
      }
      placed(pass);
    }
    return Error::Ok;
  };

  // Nothing may leave a worker thread by exception. The handlers allocate
  // nothing, as the memory may just have run out: the errors carry no text
  // of their own, their codes describe them.
  auto guarded = [&](GridPass& pass, size_t slot) -> Error {
    try {
      SharedDecodeScope join(pass.shared);
      return decode_and_place(pass, slot);
    } catch (const std::bad_alloc&) {
      return Error(orvi_error_Memory_allocation_error, orvi_suberror_Unspecified);
    } catch (...) {
      return Error(orvi_error_Decoder_plugin_error, orvi_suberror_Unspecified);
    }
  };

  // The work of all passes in one list, the grid's tiles first. A failed
  // pass decodes no more; the first (this grid) failing stops them all.
  std::vector<std::pair<GridPass*, size_t>> work;
  for (GridPass* pass : passes) {
    for (size_t slot = 0; slot < pass->placements.size(); slot++) work.emplace_back(pass, slot);
  }
  auto stopped = [&](const GridPass& pass) { return pass.failed || main.failed; };
  auto record = [&](GridPass& pass, Error&& err) {
    if (err && !pass.failed) {
      pass.failed = true;
      pass.result = std::move(err);  // no allocation: nothing may leave the thread
    }
  };

  // The budget is shared: with n workers, each tile's codec gets its share
  // of the processors (one thread when there are more tiles than them). A
  // worker reuses its codec contexts from tile to tile.
  const int budget = grid_thread_budget();
  const unsigned n =
      static_cast<unsigned>(std::min<size_t>(static_cast<size_t>(budget), work.size()));
  const int codec_share = std::max(1, budget / static_cast<int>(std::max(1u, n)));
  std::atomic<size_t> next{0};
  auto worker = [&]() {
    CodecThreads share(codec_share);
    DecoderReuse reuse;
    for (;;) {
      const size_t i = next.fetch_add(1);
      if (i >= work.size()) return;
      GridPass& pass = *work[i].first;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (main.failed) return;
        if (pass.failed) continue;
      }
      Error err = guarded(pass, work[i].second);
      std::lock_guard<std::mutex> lock(mutex);
      record(pass, std::move(err));
      done_cv.notify_all();
    }
  };

  std::vector<std::thread> threads;
  if (n > 1) {
    threaded = true;
    try {
      threads.reserve(n);
      for (unsigned i = 0; i < n; i++) threads.emplace_back(worker);
    } catch (const std::system_error&) {
      // No more threads to be had: those that started do the work.
    } catch (const std::bad_alloc&) {
      // The same without the memory for a thread.
    }
  }
  if (threads.empty()) {
    threaded = false;  // no worker runs
    // One thread: the tiles in turn on the caller's, with progress after each.
    // Its codec has the whole budget, or one thread when no worker could be
    // started.
    CodecThreads share(n > 1 ? 1 : budget);
    DecoderReuse reuse;
    for (const auto& [pass, slot] : work) {
      if (stopped(*pass)) continue;
      record(*pass, guarded(*pass, slot));
      if (main.failed) break;
    }
  } else {
    // Progress is reported on the caller's thread.
    size_t reported = 0;
    {
      std::unique_lock<std::mutex> lock(mutex);
      while (reported < count && !main.failed) {
        done_cv.wait(lock, [&] { return main.finished > reported || main.failed; });
        while (reported < main.finished && !main.failed) {
          reported++;
          lock.unlock();
          progress_step(options, orvi_progress_step_load_tile, static_cast<int>(reported));
          lock.lock();
        }
      }
    }
    for (auto& t : threads) t.join();
  }

  progress_end(options, orvi_progress_step_load_tile);
  if (main.failed) return main.result;
  if (alpha) {
    if (alpha->failed) {
      companion->set_result(alpha->result);
    } else if (!alpha->out || !alpha->first_tile) {
      companion->set_result(grid_error("Grid image has no tiles"));
    } else {
      alpha->out->copy_metadata_from(*alpha->first_tile);
      companion->set_result(alpha->out);
    }
  }
  if (!main.out || !main.first_tile) return grid_error("Grid image has no tiles");
  main.out->copy_metadata_from(*main.first_tile);
  return main.out;
}

}  // namespace orvi

namespace orvi {

// Prepares an empty grid item for add_image_tile: it checks the arguments, sets up the slots,
// writes the record and the grid's own properties, and keeps the options for the tiles. The item
// must already belong to a file.
Error ImageItem_Grid::initialize_new_grid(uint32_t output_width, uint32_t output_height,
                                          uint32_t columns, uint32_t rows,
                                          const orvi_encoding_options* options) {
  if (output_width == 0 || output_height == 0) {
    return Error(orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value,
                 "A grid image needs a size above zero");
  }
  // 256 is the most the record can express, since it stores each count minus one in one byte.
  if (columns == 0 || rows == 0 || columns > 256 || rows > 256) {
    return Error(orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value,
                 "A grid image has 1 to 256 columns and rows, not " + std::to_string(columns) +
                     "x" + std::to_string(rows));
  }
  const orvi_security_limits* limits =
      get_context() ? get_context()->get_security_limits() : nullptr;
  const uint64_t tiles = uint64_t{columns} * rows;
  if (limits && limits->max_number_of_tiles != 0 && tiles > limits->max_number_of_tiles) {
    return limit_error("Grid image of " + std::to_string(tiles) + " tiles exceeds the limit of " +
                       std::to_string(limits->max_number_of_tiles));
  }
  auto file = get_file();
  if (!file)
    return Error(orvi_error_Usage_error, orvi_suberror_Unspecified, "Item belongs to no file");

  m_grid.rows = rows;
  m_grid.columns = columns;
  m_grid.output_width = output_width;
  m_grid.output_height = output_height;
  // All slots start at 0, meaning empty. A non-empty list also tells a grid built here from one
  // read from a file, which check_before_write relies on.
  m_tile_ids.assign(static_cast<size_t>(tiles), 0);
  set_size(output_width, output_height);

  // The grid record goes in idat.
  if (Error err = file->append_iloc_data(get_id(), m_grid.write(), 1)) return err;

  auto ispe = std::make_shared<Box_ispe>();
  ispe->set_size(output_width, output_height);
  if (Error err = add_property(ispe, false)) return err;

  auto opts = std::make_shared<orvi_encoding_options>();
  if (options) {
    *opts = *options;
  } else {
    *opts = orvi_encoding_options{};
    // Without options from the caller, alpha is kept and no orientation is applied.
    opts->save_alpha_channel = 1;
    opts->image_orientation = orvi_orientation_normal;
  }
  // The orientation is the grid's; the nclx profile is copied into the
  // grid's properties from the first tile.
  if (Error err = add_orientation_properties(*this, opts->image_orientation)) return err;
  // The tiles are encoded with these same options, so a rotation left in place would be applied to
  // each tile and again to the grid.
  opts->image_orientation = orvi_orientation_normal;
  if (opts->output_nclx_profile) {
    // The tiles are added in later calls, when the caller's profile may be gone. The profile is
    // therefore copied into the item and the pointer redirected to that copy.
    m_nclx = *opts->output_nclx_profile;
    opts->output_nclx_profile = &m_nclx;
  }
  // Set last: add_image_tile refuses to work without it, so a grid whose setup failed takes no
  // tiles.
  m_encoding_options = opts;
  return Error::Ok;
}

// Encodes one tile as a hidden item of its own and records its id in the slot. The tiles can come
// in any order. The first to succeed fixes the tile size, and the call that fills the last slot
// completes the grid with its references and, where needed, its alpha grid.
Error ImageItem_Grid::add_image_tile(uint32_t tile_x, uint32_t tile_y,
                                     const std::shared_ptr<const OrviPixelImage>& image,
                                     orvi_encoder* encoder) {
  if (m_tile_ids.empty() || !m_encoding_options) {
    return Error(orvi_error_Usage_error, orvi_suberror_Unspecified,
                 "Tiles are added only to a grid image made in this context");
  }
  if (tile_x >= m_grid.columns || tile_y >= m_grid.rows) {
    return Error(orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value,
                 "Tile (" + std::to_string(tile_x) + ", " + std::to_string(tile_y) +
                     ") lies outside the grid of " + std::to_string(m_grid.columns) + "x" +
                     std::to_string(m_grid.rows) + " tiles");
  }
  const size_t slot = size_t{tile_y} * m_grid.columns + tile_x;
  // The slot is filled only after encoding has succeeded, so a tile that failed to encode leaves
  // it free.
  if (m_tile_ids[slot] != 0) {
    return Error(orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value,
                 "Tile (" + std::to_string(tile_x) + ", " + std::to_string(tile_y) +
                     ") has been added already");
  }
  if (!image) {
    return Error(orvi_error_Usage_error, orvi_suberror_Null_pointer_argument, "No tile image");
  }

  // The first tile sets the tile size; together the tiles cover the grid.
  const uint32_t w = image->get_width(), h = image->get_height();
  // Zero means that no tile has been added yet. For an output of 1000x700 in 2 columns and 2 rows,
  // tiles of 500x350 or larger are accepted, while 499x350 cover only 998 pixels and are refused.
  if (m_tile_width == 0) {
    if (uint64_t{w} * m_grid.columns < m_grid.output_width ||
        uint64_t{h} * m_grid.rows < m_grid.output_height) {
      return Error(orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value,
                   "Tiles of " + std::to_string(w) + "x" + std::to_string(h) +
                       " do not cover the grid image of " + std::to_string(m_grid.output_width) +
                       "x" + std::to_string(m_grid.output_height));
    }
  } else if (w != m_tile_width || h != m_tile_height) {
    return Error(orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value,
                 "Tile of " + std::to_string(w) + "x" + std::to_string(h) +
                     " differs from the grid's tile size " + std::to_string(m_tile_width) + "x" +
                     std::to_string(m_tile_height));
  }

  OrviContext* ctx = get_context();
  auto colour = std::const_pointer_cast<OrviPixelImage>(image);

  // For codecs without alpha, the tiles' alpha becomes the tiles of an
  // alpha grid; the uncompressed codec keeps it in each tile.
  std::shared_ptr<OrviPixelImage> alpha;
  // Alpha that the options say not to save does not count as alpha here, nor does alpha that the
  // uncompressed codec stores within the tile.
  const bool split = image->has_alpha() && m_encoding_options->save_alpha_channel && encoder &&
                     encoder->plugin &&
                     encoder->plugin->compression_format != orvi_compression_uncompressed;
  // From the second tile on, the choice must match the tiles before. A mixture would leave holes
  // in the alpha grid, which needs a tile in every slot.
  if (m_tile_width != 0 && split != !m_alpha_tile_ids.empty()) {
    return Error(orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value,
                 "All tiles of a grid have alpha, or none has");
  }
  if (split) {
    auto parts = split_alpha(colour, m_encoding_options->color_conversion_options,
                             ctx->get_security_limits());
    if (!parts) return parts.error();
    colour = parts->colour;
    alpha = parts->alpha;
    // Created with the first tile that is split, with the same slots as the colour tiles. That it
    // is not empty later tells that an alpha grid must be built.
    if (m_alpha_tile_ids.empty()) m_alpha_tile_ids.assign(m_tile_ids.size(), 0);
    m_premultiplied_alpha = image->is_premultiplied_alpha();
  }

  // A grid places its tiles at the tile size: a tile that the codec codes
  // padded (whole chroma samples, a minimum block size) cannot be one.
  auto coded_at_own_size = [&](const std::shared_ptr<ImageItem>& item) -> Error {
    // Compares the item's size after encoding with that of the image passed in. An image of
    // 501x501 that comes back as 502x502 would not fit the grid's tile spacing, so its item is
    // removed again.
    if (item->get_width() == w && item->get_height() == h) return Error::Ok;
    const std::string coded =
        std::to_string(item->get_width()) + "x" + std::to_string(item->get_height());
    ctx->remove_image_item(item->get_id());
    // Removing the item may have left the context without a primary image; the grid then takes
    // that place.
    if (!ctx->get_primary_image()) ctx->set_primary_image(ctx->get_image(get_id()));
    return Error(orvi_error_Usage_error, orvi_suberror_Invalid_image_size,
                 "The encoder codes tiles of " + std::to_string(w) + "x" + std::to_string(h) +
                     " as " + coded + "; a grid needs a tile size that it codes as it is");
  };

  auto tile =
      ctx->encode_image(colour, encoder, *m_encoding_options, orvi_image_input_class_normal);
  if (!tile) return tile.error();
  // Tiles are parts of the grid and are not to appear as images of their own.
  ctx->hide_image_item((*tile)->get_id());
  // If encoding has made the tile the primary image, that role passes to the grid.
  if (ctx->get_primary_image() == *tile) ctx->set_primary_image(ctx->get_image(get_id()));
  if (Error err = coded_at_own_size(*tile)) return err;
  if (alpha) {
    auto alpha_tile =
        ctx->encode_image(alpha, encoder, *m_encoding_options, orvi_image_input_class_alpha);
    if (!alpha_tile) return alpha_tile.error();
    ctx->hide_image_item((*alpha_tile)->get_id());
    if (Error err = coded_at_own_size(*alpha_tile)) {
      // The colour tile has been encoded already; without its alpha partner it must not stay
      // behind in the context.
      ctx->remove_image_item((*tile)->get_id());
      return err;
    }
    m_alpha_tile_ids[slot] = (*alpha_tile)->get_id();
  }

  // Set only after encoding and the size check, so a first tile that was refused does not fix the
  // size for the others.
  if (m_tile_width == 0) {
    m_tile_width = w;
    m_tile_height = h;
  }
  m_tile_ids[slot] = (*tile)->get_id();

  // Colour profile and bit depths come from the first tile that is added.
  if (!m_written_properties_from_first_tile) {
    m_written_properties_from_first_tile = true;
    for (const auto& p : (*tile)->get_properties()) {
      uint32_t type = p->get_short_type();
      if (type == fourcc("colr") || type == fourcc("pixi")) {
        if (Error err = add_property(p, false)) return err;
      }
    }
  }

  // All tiles there: the references in row order, and the grid decodes.
  if (std::find(m_tile_ids.begin(), m_tile_ids.end(), 0) == m_tile_ids.end()) {
    get_file()->add_iref_reference(get_id(), fourcc("dimg"), m_tile_ids);
    m_tiles.clear();
    // With the tile objects in place the new grid can be decoded at once, without being written
    // and read back.
    for (orvi_item_id id : m_tile_ids) m_tiles.push_back(ctx->get_image(id));
    if (!m_alpha_tile_ids.empty()) {
      if (Error err = add_alpha_grid(encoder->plugin->compression_format)) return err;
    }
  }
  return Error::Ok;
}

// Builds a second grid item from the alpha tiles, with the same geometry as the colour grid, and
// links the two both in the file and in memory. It is called when all slots are filled, so the
// tile ids can be written as references straight away.
Error ImageItem_Grid::add_alpha_grid(orvi_compression_format format) {
  OrviContext* ctx = get_context();
  auto file = get_file();
  auto id = file->add_new_image(fourcc("grid"));
  if (!id) return id.error();
  auto alpha = std::make_shared<ImageItem_Grid>(ctx, *id);
  // Each alpha tile was checked against the size of its colour tile, so the grid record and the
  // tile size can be taken over unchanged.
  alpha->m_grid = m_grid;
  alpha->m_tile_width = m_tile_width;
  alpha->m_tile_height = m_tile_height;
  alpha->set_size(get_width(), get_height());
  if (Error err = file->append_iloc_data(*id, m_grid.write(), 1)) return err;

  auto ispe = std::make_shared<Box_ispe>();
  ispe->set_size(get_width(), get_height());
  if (Error err = alpha->add_property(ispe, false)) return err;
  auto auxC = std::make_shared<Box_auxC>();
  // The auxiliary type tells readers that this image is alpha. HEVC has a URN of its own for it;
  // the other formats use the general one.
  auxC->set_aux_type(format == orvi_compression_HEVC
                         ? "urn:mpeg:hevc:2015:auxid:1"
                         : "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha");
  if (Error err = alpha->add_property(auxC, true)) return err;
  // The grid's orientation applies to its alpha too.
  for (const auto& p : get_properties()) {
    uint32_t type = p->get_short_type();
    // Without the same rotation and mirroring, the alpha would no longer lie over the colour
    // pixels once the transformations are applied.
    if (type == fourcc("irot") || type == fourcc("imir")) {
      if (Error err = alpha->add_property(p, true)) return err;
    }
  }

  file->add_iref_reference(*id, fourcc("dimg"), m_alpha_tile_ids);
  // The auxiliary reference runs from the alpha grid to the colour grid, while the 'prem'
  // reference below runs the other way, from colour to alpha.
  file->add_iref_reference(*id, fourcc("auxl"), {get_id()});
  if (m_premultiplied_alpha) {
    file->add_iref_reference(get_id(), fourcc("prem"), {*id});
    set_is_premultiplied_alpha(true);
  }
  for (orvi_item_id tile : m_alpha_tile_ids) alpha->m_tiles.push_back(ctx->get_image(tile));
  // Every id here is filled, so the alpha grid passes check_before_write like the colour grid.
  alpha->m_tile_ids = m_alpha_tile_ids;

  ctx->insert_image_item(*id, alpha);
  ctx->hide_image_item(*id);
  alpha->set_is_aux_image(auxC->get_aux_type());
  alpha->set_is_alpha_channel();
  // Mirrors the file references in the objects, so that the colour grid knows its alpha without
  // the file being loaded again.
  add_aux_image(alpha);
  set_alpha_channel(alpha);
  return Error::Ok;
}

// Stops a grid from being written with empty slots. A 2x2 grid with three tiles added is reported
// as lacking 1 of its 4 tiles; its 'dimg' references do not exist yet either, as they are added
// with the last tile.
Error ImageItem_Grid::check_before_write() const {
  if (m_tile_ids.empty()) return Error::Ok;  // read from a file
  size_t missing = static_cast<size_t>(std::count(m_tile_ids.begin(), m_tile_ids.end(), 0));
  if (missing != 0) {
    return Error(orvi_error_Usage_error, orvi_suberror_Missing_grid_images,
                 "Grid image " + std::to_string(get_id()) + " lacks " + std::to_string(missing) +
                     " of its " + std::to_string(m_tile_ids.size()) + " tiles");
  }
  return Error::Ok;
}

}  // namespace orvi
