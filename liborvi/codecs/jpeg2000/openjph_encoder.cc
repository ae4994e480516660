// HTJ2K encoder module on OpenJPH: codes planar YCbCr (4:2:0, 4:2:2, 4:4:4
// as downsampled components), monochrome or RGB (with the component
// transform), each with an optional alpha component, into one HTJ2K
// codestream, reversibly (lossless) or with a quantisation step from the
// quality.
#include <openjph/ojph_arch.h>
#include <openjph/ojph_codestream.h>
#include <openjph/ojph_file.h>
#include <openjph/ojph_mem.h>
#include <openjph/ojph_params.h>
#include <openjph/ojph_version.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "j2k_common.h"
#include "j2k_encoder_input.h"
#include "j2k_encoder_record.h"
#include "liborvi/orvi.h"
#include "liborvi/orvi_plugin.h"
#include "plugin_support.h"

namespace {

using orvi_j2k::parse_int;
using orvi_j2k::parse_pair;
using orvi_j2k::power_of_two;
using orvi_plugin::fail;
using orvi_plugin::kNullPassed;

using orvi_j2k::kMaxOutputSize;

// Codes an image by handing its rows one at a time to an OpenJPH codestream that writes into a
// vector in memory. Options parsed from text are stored in the encoder object, and encode_image
// reads them when it fills in the codestream's parameters, all before the headers are written.
// After that the library dictates which component's line comes next, and the row loops must follow
// the same order. The library reports errors by exceptions, which encode_image turns into
// orvi_error values, clearing the partial output. The exported record at the end offers the
// encoder as a plugin.
struct Encoder : orvi_j2k::EncoderState {
  static constexpr const char* kPrefix = "openjph:";
  static const orvi_j2k::LibraryOption<Encoder> kLibraryOptions[5];

  // Options of the library, set with the "openjph:" prefix.
  int num_decompositions = 5;
  int block_w = 64, block_h = 64;
  int tile_w = 0, tile_h = 0;  // 0: one tile
  std::string progression = "RPCL";
  float qstep = 0;  // 0: from the quality
};

// The library options the "openjph:" prefix reaches, named as the
// library's own compressor names them.
const orvi_j2k::LibraryOption<Encoder> Encoder::kLibraryOptions[5] = {
    {"num_decomps",
     [](Encoder* e, const std::string& v) { return parse_int(v, 0, 32, &e->num_decompositions); }},
    {"block_size",
     [](Encoder* e, const std::string& v) {
       int w = 0, h = 0;
       // Each side may reach 1024, but a block holds at most 4096 samples: 1024x4 and 64x64 pass,
       // 128x64 is refused. Both sides are stored only after all checks, so a refused value
       // changes neither.
       if (!parse_pair(v, 4, 1024, &w, &h) || !power_of_two(w) || !power_of_two(h) ||
           w * h > 4096) {
         return false;
       }
       e->block_w = w;
       e->block_h = h;
       return true;
     }},
    {"tile_size",
     [](Encoder* e, const std::string& v) {
       return orvi_j2k::parse_tile_size(v, false, &e->tile_w, &e->tile_h);
     }},
    {"prog_order",
     [](Encoder* e, const std::string& v) {
       // The index serves only as a check of the name, since OpenJPH takes the progression order
       // as text.
       if (orvi_j2k::progression_order(v) < 0) return false;
       e->progression = v;
       return true;
     }},
    {"qstep",
     [](Encoder* e, const std::string& v) {
       char* end = nullptr;
       const float q = std::strtof(v.c_str(), &end);
       // An empty text needs its own test, because strtof then stops at the terminator just as it
       // does after a full number. The negated range test also refuses NaN, for which both
       // comparisons are false.
       if (v.empty() || *end != '\0' || !(q >= 0.00001f && q <= 0.5f)) return false;
       e->qstep = q;
       return true;
     }},
};

// The codestream in memory, bounded.
class BoundedOutput : public ojph::outfile_base {
 public:
  // The vector is borrowed and must outlive this object.
  explicit BoundedOutput(std::vector<uint8_t>* out) : m_out(out) {}
  size_t write(const void* ptr, size_t size) override {
    // The vector starts empty and grows only through this function, so its size stays within the
    // limit and the subtraction cannot wrap.
    if (size > kMaxOutputSize - m_out->size()) {
      m_too_large = true;
      return 0;
    }
    const auto* bytes = static_cast<const uint8_t*>(ptr);
    m_out->insert(m_out->end(), bytes, bytes + size);
    return size;
  }
  // Data is only ever appended, so the size is also the write position.
  ojph::si64 tell() override { return static_cast<ojph::si64>(m_out->size()); }
  bool too_large() const { return m_too_large; }

 private:
  std::vector<uint8_t>* m_out;
  bool m_too_large = false;
};

orvi_error refuse(orvi_suberror_code sub, const std::string& what) {
  return fail(orvi_error_Unsupported_feature, sub, "HTJ2K: " + what);
}

// Quantisation step (relative to the sample range) for a quality: 1/2 at 0
// down to 1/256 at 100, halving every 100/7 steps of quality.
float qstep_for_quality(int quality) {
  // Quality 50 gives 2 to the power -4.5, about 0.044. Values outside 0 to 100 are clamped first.
  return static_cast<float>(std::pow(2.0, -1.0 - 7.0 * std::clamp(quality, 0, 100) / 100.0));
}

orvi_error encode_image(void* encoder, const orvi_image* image, orvi_image_input_class) {
  auto* e = static_cast<Encoder*>(encoder);
  if (image == nullptr) return kNullPassed;
  e->output.clear();
  e->output_taken = false;

  orvi_j2k::Input in;
  orvi_error err = orvi_j2k::take_input(image, "HTJ2K: ", &in);
  if (err.code != orvi_error_Ok) return err;
  const std::vector<orvi_j2k::InputPlane>& planes = in.planes;
  const bool rgb = in.rgb;
  const int width = in.width, height = in.height;
  const uint32_t chroma_dx = in.chroma_dx, chroma_dy = in.chroma_dy;
  for (const orvi_j2k::InputPlane& p : planes) {
    if (p.data == nullptr) return refuse(orvi_suberror_Unspecified, "a plane has no samples");
  }
  // The component transform mixes the first three components sample by sample, so they need a
  // common depth. An alpha component stays outside it and may differ.
  if (rgb && (planes[0].depth != planes[1].depth || planes[0].depth != planes[2].depth)) {
    return refuse(orvi_suberror_Unsupported_bit_depth,
                  "R, G and B of different depths are not coded");
  }

  // The requested count is an upper limit. With an extent of 20, 5 decompositions drop to 4, since
  // 20 <= 32 but 20 > 16; an extent of 1 leaves none.
  int decompositions = e->num_decompositions;
  uint32_t extent = in.min_extent;
  if (e->tile_w > 0) {
    // Tiles are measured in full-size samples, so they are divided by the chroma subsampling to
    // get the extent of the smallest component within a tile.
    extent = std::min({extent, static_cast<uint32_t>(e->tile_w) / chroma_dx,
                       static_cast<uint32_t>(e->tile_h) / chroma_dy});
  }
  // The lowest band keeps at least two samples each way: OpenJPH 0.9 codes
  // an irreversible lowest band of one row wrongly.
  while (decompositions > 0 && extent <= (1u << decompositions)) --decompositions;

  // Declared outside the try block, so that it outlives the codestream writing to it and its flag
  // can be read afterwards.
  BoundedOutput out(&e->output);
  try {
    ojph::codestream cs;
    // The param objects are handles onto the codestream's own state, so setting them changes cs
    // directly.
    ojph::param_siz siz = cs.access_siz();
    siz.set_image_extent(
        ojph::point(static_cast<ojph::ui32>(width), static_cast<ojph::ui32>(height)));
    siz.set_image_offset(ojph::point(0, 0));
    siz.set_tile_offset(ojph::point(0, 0));
    if (e->tile_w > 0) {
      siz.set_tile_size(
          ojph::size(static_cast<ojph::ui32>(e->tile_w), static_cast<ojph::ui32>(e->tile_h)));
    } else {
      // One tile that covers the whole image stands for no tiling.
      siz.set_tile_size(
          ojph::size(static_cast<ojph::ui32>(width), static_cast<ojph::ui32>(height)));
    }
    siz.set_num_components(static_cast<ojph::ui32>(planes.size()));
    for (size_t c = 0; c < planes.size(); ++c) {
      siz.set_component(static_cast<ojph::ui32>(c), ojph::point(planes[c].dx, planes[c].dy),
                        static_cast<ojph::ui32>(planes[c].depth), false);
    }
    ojph::param_cod cod = cs.access_cod();
    cod.set_num_decomposition(static_cast<ojph::ui32>(decompositions));
    cod.set_block_dims(static_cast<ojph::ui32>(e->block_w), static_cast<ojph::ui32>(e->block_h));
    cod.set_progression_order(e->progression.c_str());
    cod.set_color_transform(rgb);
    cod.set_reversible(e->lossless);
    if (!e->lossless) {
      // The step applies only to irreversible coding. An explicit qstep takes precedence over the
      // quality.
      cs.access_qcd().set_irrev_quant(e->qstep > 0 ? e->qstep : qstep_for_quality(e->quality));
    }
    // The component transform needs the components line by line together;
    // otherwise each component goes whole, one after the other.
    const bool planar = !rgb;
    cs.set_planar(planar);
    // The headers record the parameters, so everything set above must be final by now.
    cs.write_headers(&out);

    auto fill = [&](ojph::line_buf* line, ojph::ui32 comp, uint32_t row) {
      orvi_j2k::widen_row(planes[comp], row, line->i32);
    };
    ojph::ui32 next = 0;
    // The first exchange passes no line and only fetches an empty one. Each later call hands over
    // the filled line and returns the next to fill, with its component index in next.
    ojph::line_buf* line = cs.exchange(nullptr, next);
    if (planar) {
      for (size_t c = 0; c < planes.size(); ++c) {
        for (uint32_t y = 0; y < planes[c].h; ++y) {
          // Checks the library's request against the loop before writing: another component or a
          // shorter buffer would put samples in the wrong place or past the end. The exception
          // ends in the handler below.
          if (line == nullptr || next != c || line->size < planes[c].w) {
            throw std::runtime_error("unexpected line request from the codestream");
          }
          fill(line, next, y);
          line = cs.exchange(line, next);
        }
      }
    } else {
      // Rows are interleaved here: for RGB with alpha, row 0 of R, G, B and A comes first, then
      // row 1 of each.
      for (uint32_t y = 0; y < static_cast<uint32_t>(height); ++y) {
        for (size_t c = 0; c < planes.size(); ++c) {
          if (line == nullptr || next != c || line->size < planes[c].w) {
            throw std::runtime_error("unexpected line request from the codestream");
          }
          fill(line, next, y);
          line = cs.exchange(line, next);
        }
      }
    }
    // Flushing writes out the coded data, so it must wait until every line is handed over and come
    // before the close.
    cs.flush();
    cs.close();
  } catch (const std::bad_alloc&) {
    // Without memory there is none for a text either: a static one.
    e->output.clear();
    // This handler has to stand before the one for std::exception, from which std::bad_alloc
    // derives.
    return {orvi_error_Memory_allocation_error, orvi_suberror_Unspecified,
            "HTJ2K: out of memory while encoding"};
  } catch (const std::exception& ex) {
    e->output.clear();
    return fail(orvi_error_Encoder_plugin_error, orvi_suberror_Unspecified,
                std::string("HTJ2K: encoding failed: ") + ex.what());
  }
  // BoundedOutput marks a refused write with a flag and does not throw, so a run that ended
  // without an exception still needs this check.
  if (out.too_large()) {
    e->output.clear();
    return fail(orvi_error_Encoder_plugin_error, orvi_suberror_Unspecified,
                "HTJ2K: the codestream grows too large");
  }
  if (e->output.empty()) {
    return fail(orvi_error_Encoder_plugin_error, orvi_suberror_Unspecified,
                "HTJ2K: the encoder wrote no data");
  }
  return orvi_error_ok;
}

// --- record ---

const char* plugin_name() {
  // These macros give the version of the headers the module was built with.
  static const std::string name = "OpenJPH " + std::to_string(OPENJPH_VERSION_MAJOR) + "." +
                                  std::to_string(OPENJPH_VERSION_MINOR) + "." +
                                  std::to_string(OPENJPH_VERSION_PATCH);
  return name.c_str();
}
using Record = orvi_j2k::EncoderRecord<Encoder>;

// With constinit the record is initialised at compile time, so it is complete before any code of
// the module runs.
constinit const orvi_encoder_plugin encoder_record =
    Record::record(orvi_compression_HTJ2K, "openjph", plugin_name, encode_image);

}  // namespace

extern "C" __attribute__((visibility("default")))
const orvi_plugin_info plugin_info = {1, orvi_plugin_type_encoder, &encoder_record, nullptr};

ORVI_PLUGIN_FORMATS_NOTE(orvi_plugin_type_encoder, 1, {orvi_compression_HTJ2K});
