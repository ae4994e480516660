/*
 * Holds one track of an image sequence, read from a file or built in memory, and turns it into
 * frames or into boxes. Reading joins the sample table boxes into one entry per sample; decoding
 * walks these entries through a caller-held Reader, which keeps the position, the decoders and any
 * running stream. Encoding appends coded bytes to one buffer and adds an entry for them. A track
 * read from a file, marked by m_stsd being set, must pass through prepare_for_write before
 * make_trak_box, which then finds the samples of both kinds packed in that buffer.
 */
#include "core/track.h"

#include <algorithm>

#include "core/api_structs.h"
#include "core/boxes/file_boxes.h"
#include "core/boxes/property_boxes.h"
#include "core/boxes/transform_boxes.h"
#include "core/checked_math.h"
#include "core/context.h"
#include "core/image_item.h"
#include "core/security_limits.h"

namespace orvi {

namespace {

Error table_error(const std::string& msg) {
  return Error(orvi_error_Invalid_input, orvi_suberror_Unspecified, msg);
}

Error missing_box(const char* box, const char* in) {
  return Error(orvi_error_Invalid_input, orvi_suberror_Unspecified,
               std::string("Track has no '") + box + "' box in its '" + in + "' box");
}

// Sample entry type -> image item type whose decoder takes the samples, and
// compression format -> sample entry type written for it.
struct SampleEntryType {
  uint32_t entry_type;
  uint32_t item_type;
  orvi_compression_format format;
  uint32_t sequence_brand;  // 0: none
};

// Searches take the first matching row, so the order matters: HEVC stands in two rows, and
// find_format returns the one with 'hvc1', which new tracks are written with. When reading, 'hvc1'
// and 'hev1' both lead to the 'hvc1' item type.
const SampleEntryType kSampleEntryTypes[] = {
    {fourcc("uncv"), fourcc("unci"), orvi_compression_uncompressed, 0},
    {fourcc("hvc1"), fourcc("hvc1"), orvi_compression_HEVC, fourcc("hevc")},
    {fourcc("hev1"), fourcc("hvc1"), orvi_compression_HEVC, fourcc("hevc")},
    {fourcc("av01"), fourcc("av01"), orvi_compression_AV1, fourcc("avis")},
    {fourcc("avc1"), fourcc("avc1"), orvi_compression_AVC, fourcc("avcs")},
};

// Null means a type that cannot be decoded here. Otherwise the pointer leads into the static
// table, so it never dangles.
const SampleEntryType* find_entry_type(uint32_t entry_type) {
  for (const auto& e : kSampleEntryTypes) {
    if (e.entry_type == entry_type) return &e;
  }
  return nullptr;
}

const SampleEntryType* find_format(orvi_compression_format format) {
  for (const auto& e : kSampleEntryTypes) {
    if (e.format == format) return &e;
  }
  return nullptr;
}

}  // namespace

// A visual sample entry of an image sequence carries coding constraints
// (ISO/IEC 23008-12, 7.2.3.2). Frames that are all intra coded refer to no
// other picture; of others nothing is known beyond that they may refer to
// any number of pictures of any kind. Uncompressed frames use no intra
// prediction either.
static void set_coding_constraints(Box_ccst& ccst, bool intra_only, bool uncompressed) {
  ccst.all_ref_pics_intra = intra_only;
  ccst.intra_pred_used = !uncompressed;
  ccst.max_ref_per_pic = intra_only ? 0 : 15;
}

// Returns the entry's own box, adding an empty one first if there is none. Calling it again for
// each new frame therefore updates one box in place.
static std::shared_ptr<Box_ccst> coding_constraints_of(Box_VisualSampleEntry& entry) {
  auto ccst = entry.get_child_box<Box_ccst>();
  if (!ccst) {
    ccst = std::make_shared<Box_ccst>();
    entry.append_child_box(ccst);
  }
  return ccst;
}

// An entry read from a file without constraints gets the ones that hold for
// any frames of its type.
static void add_coding_constraints(Box_VisualSampleEntry& entry) {
  // Constraints from the file are kept as they are, and an entry already completed here is left
  // alone when the boxes are made a second time.
  if (entry.get_child_box<Box_ccst>()) return;
  const bool uncompressed = entry.get_short_type() == fourcc("uncv");
  // Passing `uncompressed` as intra_only claims intra coding just for 'uncv'. For a codec such as
  // 'hvc1' the result is the cautious set: references not all intra, intra prediction used, up to
  // 15 references.
  set_coding_constraints(*coding_constraints_of(entry), uncompressed, uncompressed);
}

// Whether the frames of two sample entries are coded in the same way: the
// same entry type and the same boxes, apart from those that describe the
// track (coding constraints, clock information).
static bool same_coding(const Box& a, const Box& b) {
  if (a.get_short_type() != b.get_short_type()) return false;
  auto coding_boxes = [](const Box& entry) {
    std::vector<std::shared_ptr<Box>> boxes;
    for (const auto& child : entry.get_all_child_boxes()) {
      const uint32_t t = child->get_short_type();
      // The first frame's entry gains 'ccst' after it was stored and may gain 'taic' when the
      // boxes are made, while the entry of a new frame has not been through either step. Comparing
      // these boxes could refuse the second frame of a track.
      if (t != fourcc("ccst") && t != fourcc("taic")) boxes.push_back(child);
    }
    return boxes;
  };
  const auto boxes_a = coding_boxes(a);
  const auto boxes_b = coding_boxes(b);
  if (boxes_a.size() != boxes_b.size()) return false;
  // Boxes are compared pairwise, so the same boxes in another order count as another coding.
  // encode_image builds its entries in a fixed order, with the clean aperture last.
  for (size_t i = 0; i < boxes_a.size(); i++) {
    if (!(*boxes_a[i] == *boxes_b[i])) return false;
  }
  return true;
}

// Gives 0 both for an unknown type and for a known one without a brand: 'hev1' gives 'hevc',
// 'uncv' gives 0.
uint32_t sequence_brand_for_sample_entry(uint32_t entry_type) {
  const SampleEntryType* e = find_entry_type(entry_type);
  return e ? e->sequence_brand : 0;
}

Track::Track(OrviContext* context, uint32_t id, uint32_t handler_type, uint16_t width,
             uint16_t height, uint32_t timescale)
    : m_context(context),
      m_id(id),
      m_handler_type(handler_type),
      m_width(width),
      m_height(height),
      m_timescale(timescale) {}

// Decides whether frames can be decoded or encoded, and in make_trak_box whether the track header
// gets a size and the media header is 'vmhd' or 'nmhd'. Tracks with other handlers offer raw
// samples.
bool Track::is_visual() const {
  return m_handler_type == fourcc("pict") || m_handler_type == fourcc("vide") ||
         m_handler_type == fourcc("auxv");
}

// --- reading ---

Result<std::shared_ptr<Track>> Track::from_trak(OrviContext* context,
                                                const std::shared_ptr<Box_trak>& trak) {
  // A missing box or a track ID of 0 refuses the track as a whole. A fault in the sample table is
  // stored in the track instead, so that its ID, size and references can still be used.
  std::shared_ptr<Track> track(new Track(context));

  auto tkhd = trak->get_child_box<Box_tkhd>();
  if (!tkhd) return missing_box("tkhd", "trak");
  track->m_id = tkhd->track_ID;
  if (track->m_id == 0) return table_error("Track ID 0 is not allowed");

  auto mdia = trak->get_child_box<Box_mdia>();
  if (!mdia) return missing_box("mdia", "trak");
  auto mdhd = mdia->get_child_box<Box_mdhd>();
  if (!mdhd) return missing_box("mdhd", "mdia");
  auto hdlr = mdia->get_child_box<Box_hdlr>();
  if (!hdlr) return missing_box("hdlr", "mdia");
  auto minf = mdia->get_child_box<Box_minf>();
  if (!minf) return missing_box("minf", "mdia");
  auto stbl = minf->get_child_box<Box_stbl>();
  if (!stbl) return missing_box("stbl", "minf");

  track->m_timescale = mdhd->timescale;
  track->m_handler_type = hdlr->get_handler_type();
  // Header sizes are 16.16 fixed point: 1920 pixels are stored as 0x07800000, and the shift gives
  // 1920 back without the fraction. This size stands unless a visual sample entry replaces it
  // below.
  track->m_width = static_cast<uint16_t>(std::min<uint32_t>(tkhd->width >> 16, 0xFFFF));
  track->m_height = static_cast<uint16_t>(std::min<uint32_t>(tkhd->height >> 16, 0xFFFF));

  if (auto tref = trak->get_child_box<Box_tref>()) track->m_references = tref->get_references();
  if (auto id = trak->get_child_box<Box_content_id>()) track->m_content_id = id->get_content_id();

  track->m_stsd = stbl->get_child_box<Box_stsd>();
  if (!track->m_stsd) return missing_box("stsd", "stbl");

  // The coded size is that of the sample entry; a clean aperture in it cuts
  // the frames to their own size (the codec coded them padded).
  if (auto entry =
          std::dynamic_pointer_cast<Box_VisualSampleEntry>(track->get_first_sample_entry())) {
    // The samples are not read yet, so this is the entry with description index 1, whichever one
    // the first sample turns out to use.
    track->m_width = entry->get_VisualSampleEntry_const().width;
    track->m_height = entry->get_VisualSampleEntry_const().height;
    if (auto clap = entry->get_child_box<Box_clap>()) {
      const int w = clap->get_width_rounded(), h = clap->get_height_rounded();
      // An aperture that is empty or larger than the coded picture is ignored here, and the track
      // keeps the coded size. A coded 1920x1088 with an aperture of 1920x1080 makes a track of
      // 1920x1080.
      if (w > 0 && h > 0 && w <= track->m_width && h <= track->m_height) {
        track->m_width = static_cast<uint16_t>(w);
        track->m_height = static_cast<uint16_t>(h);
      }
    }
  }

  for (const auto& saiz : stbl->get_child_boxes<Box_saiz>()) {
    // Without a type of its own the information has the sample entry's type.
    uint32_t type = saiz->has_aux_info_type() ? saiz->aux_info_type
                                              : track->get_sample_entry_type_of_first_cluster();
    // This list records the types alone. read_aux_infos locates the bytes later, so the list stays
    // filled even when the sample table is refused.
    track->m_aux_info_types.emplace_back(type, saiz->aux_info_type_parameter);
  }

  // Tables that do not depend on where the samples lie are written back as
  // they were read.
  for (const auto& box : stbl->get_all_child_boxes()) {
    // These boxes refer to samples by number or order, or describe groups of them, and a read
    // track keeps both, since encode_image and add_raw_sample refuse it. 'saiz' and 'saio' are
    // left out because make_trak_box builds new ones for the new offsets.
    switch (box->get_short_type()) {
      case fourcc("ctts"):
      case fourcc("stss"):
      case fourcc("sbgp"):
      case fourcc("sgpd"):
      case fourcc("sdtp"):
        track->m_kept_stbl_boxes.push_back(box);
        break;
      default:
        break;
    }
  }
  if (auto edts = trak->get_child_box<Box_edts>()) track->m_kept_trak_boxes.push_back(edts);

  track->m_table_error = track->read_sample_table(stbl);
  // After an error some entries may already be filled in. Clearing them keeps a partial table from
  // being used; get_next_raw_sample and prepare_for_write report the stored error.
  if (track->m_table_error) track->m_samples.clear();
  return track;
}

// The sample table: sizes (stsz/stz2), chunks (stsc, stco/co64) and
// durations (stts), joined into one entry per sample in linear time. Every
// count comes from the file and is checked against what the other tables
// and the file hold.
Error Track::read_sample_table(const std::shared_ptr<Box_stbl>& stbl) {
  // The compact 'stz2' is used when there is no 'stsz', and likewise 'co64' when there is no
  // 'stco'. Through the shared base types the rest of the function need not know which one it got.
  std::shared_ptr<Box_sample_sizes> sizes = stbl->get_child_box<Box_stsz>();
  if (!sizes) sizes = stbl->get_child_box<Box_stz2>();
  auto stsc = stbl->get_child_box<Box_stsc>();
  std::shared_ptr<Box_chunk_offsets> chunks = stbl->get_child_box<Box_stco>();
  if (!chunks) chunks = stbl->get_child_box<Box_co64>();
  auto stts = stbl->get_child_box<Box_stts>();
  if (!sizes) return missing_box("stsz", "stbl");
  if (!stsc) return missing_box("stsc", "stbl");
  if (!chunks) return missing_box("stco", "stbl");
  if (!stts) return missing_box("stts", "stbl");

  const uint32_t sample_count = sizes->get_sample_count();
  const uint64_t file_size = m_context->get_file()->get_file_size();
  const orvi_security_limits* limits = m_context->get_security_limits();

  // A sample takes at least one byte of the file unless it is empty; a table
  // of more empty samples than the file has bytes is not believed.
  if (sample_count > file_size) {
    return table_error("Track " + std::to_string(m_id) + " claims " + std::to_string(sample_count) +
                       " samples, more than the file has bytes");
  }
  // This has to come before the resize, since the count is the file's word. Widening it first
  // keeps the product exact whatever the width of size_t.
  if (Error err = check_memory_block_size(limits, uint64_t{sample_count} * sizeof(Sample),
                                          "the sample table")) {
    return err;
  }
  m_samples.resize(sample_count);

  // stsc: runs of chunks with the same number of samples.
  const uint64_t chunk_count = chunks->offsets.size();
  // Counts the samples placed so far. It never passes sample_count, so the subtraction in the
  // chunk loop cannot wrap.
  uint32_t sample = 0;
  const auto& runs = stsc->entries;
  for (size_t i = 0; i < runs.size(); i++) {
    const uint64_t first = runs[i].first_chunk;
    // Chunks count from 1 and `end` is exclusive: a run lasts until the next run's first chunk,
    // the last one until the end of the chunk table. With 4 chunks and runs starting at 1 and 3,
    // the runs cover chunks 1 to 2 and 3 to 4. At 2 and 1 samples per chunk that places 2 + 2 + 1
    // + 1 = 6 samples.
    const uint64_t end = i + 1 < runs.size() ? runs[i + 1].first_chunk : chunk_count + 1;
    // Keeps chunk - 1 a valid index into the offsets and the runs strictly ascending, so that a
    // chunk is visited at most once and the work stays linear.
    if (first == 0 || end <= first || end > chunk_count + 1) {
      return table_error("The 'stsc' box of track " + std::to_string(m_id) +
                         " has chunk runs out of order or beyond the " +
                         std::to_string(chunk_count) + " chunks");
    }
    // Checked once per run, so that later lookups by a sample's description index find an entry.
    if (m_stsd->get_sample_entry(runs[i].sample_description_index) == nullptr) {
      return table_error(
          "The 'stsc' box of track " + std::to_string(m_id) + " names sample description " +
          std::to_string(runs[i].sample_description_index) + ", which does not exist");
    }
    for (uint64_t chunk = first; chunk < end; chunk++) {
      uint64_t offset = chunks->offsets[chunk - 1];
      // Tested before the inner loop, which writes to m_samples without a bound check of its own.
      if (runs[i].samples_per_chunk > sample_count - sample) {
        return table_error("The chunks of track " + std::to_string(m_id) + " hold more than its " +
                           std::to_string(sample_count) + " samples");
      }
      for (uint32_t s = 0; s < runs[i].samples_per_chunk; s++) {
        Sample& smp = m_samples[sample];
        smp.offset = offset;
        smp.size = sizes->get_sample_size(sample);
        smp.sample_description_index = runs[i].sample_description_index;
        smp.chunk = static_cast<uint32_t>(chunk - 1);
        // A sample begins where the previous one of its chunk ends: in a chunk at 1000, the sizes
        // 10, 20 and 5 give the offsets 1000, 1010 and 1030. This refuses wraparound alone;
        // whether a sample lies within the file is tested when its bytes are fetched.
        auto next = checked_add(offset, smp.size);
        if (!next)
          return table_error("Sample offset of track " + std::to_string(m_id) + " overflows");
        offset = *next;
        sample++;
      }
    }
  }
  // Too many samples were refused above, so this catches chunks that hold too few, which would
  // leave entries without a position.
  if (sample != sample_count) {
    return table_error("The chunks of track " + std::to_string(m_id) + " hold " +
                       std::to_string(sample) + " of its " + std::to_string(sample_count) +
                       " samples");
  }

  // stts: runs of samples with the same duration.
  uint32_t timed = 0;
  uint64_t total = 0;
  for (const auto& run : stts->entries) {
    if (run.sample_count > sample_count - timed) {
      return table_error("The 'stts' box of track " + std::to_string(m_id) +
                         " gives durations to more than its " + std::to_string(sample_count) +
                         " samples");
    }
    // Runs of 2 samples at 100 ticks and 1 at 50 give the durations 100, 100 and 50 and a total of
    // 250. An overflow in the product carries over into `sum`, so one test covers both steps.
    auto run_total = checked_mul(run.sample_count, run.sample_delta);
    auto sum = run_total ? checked_add(total, *run_total) : std::nullopt;
    if (!sum) {
      return table_error("The sample durations of track " + std::to_string(m_id) +
                         " sum past 64 bits");
    }
    total = *sum;
    for (uint32_t s = 0; s < run.sample_count; s++) m_samples[timed++].duration = run.sample_delta;
  }
  if (timed != sample_count) {
    return table_error("The 'stts' box of track " + std::to_string(m_id) + " times " +
                       std::to_string(timed) + " of its " + std::to_string(sample_count) +
                       " samples");
  }
  m_duration = total;
  // Auxiliary offsets can be given per chunk, so this has to wait until the samples know their
  // chunks.
  return read_aux_infos(stbl);
}

// saiz and saio of the same type: each sample's information follows the
// previous one's, from the chunk's offset (one saio entry per chunk) or from
// the single offset (one entry for all samples).
Error Track::read_aux_infos(const std::shared_ptr<Box_stbl>& stbl) {
  auto saios = stbl->get_child_boxes<Box_saio>();
  for (const auto& saiz : stbl->get_child_boxes<Box_saiz>()) {
    std::shared_ptr<Box_saio> saio;
    for (const auto& o : saios) {
      // The presence of a type is compared as well as its value, so a 'saiz' without a type pairs
      // with a 'saio' that has none either. The first match is taken.
      if (o->has_aux_info_type() == saiz->has_aux_info_type() &&
          o->aux_info_type == saiz->aux_info_type &&
          o->aux_info_type_parameter == saiz->aux_info_type_parameter) {
        saio = o;
        break;
      }
    }
    const std::string type_text = fourcc_to_string(saiz->aux_info_type);
    if (!saio) {
      return table_error("Track " + std::to_string(m_id) + " has no 'saio' box for the '" +
                         type_text + "' sample auxiliary information");
    }
    // Fewer samples than the track has are allowed. The rest keep the size 0 set below, which
    // reads as no information.
    if (saiz->get_sample_count() > m_samples.size()) {
      return table_error("The 'saiz' box of track " + std::to_string(m_id) + " describes " +
                         std::to_string(saiz->get_sample_count()) + " samples, more than the " +
                         std::to_string(m_samples.size()) + " of the track");
    }
    // A single offset serves all samples; any other number must be one per chunk. An empty 'saio'
    // thus passes just for a track without samples, where the loop below does not run.
    const bool per_chunk = saio->offsets.size() != 1;
    uint64_t chunk_count = 0;
    // Chunks are counted up to the last one that holds a sample, so empty ones at the end expect
    // no offset.
    for (const Sample& smp : m_samples)
      chunk_count = std::max<uint64_t>(chunk_count, smp.chunk + 1);
    if (per_chunk && saio->offsets.size() != chunk_count) {
      return table_error("The 'saio' box of track " + std::to_string(m_id) + " has " +
                         std::to_string(saio->offsets.size()) + " offsets for " +
                         std::to_string(chunk_count) + " chunks");
    }

    AuxInfo info{
        saiz->has_aux_info_type() ? saiz->aux_info_type : get_sample_entry_type_of_first_cluster(),
        saiz->aux_info_type_parameter,
        {}};
    info.per_sample.resize(m_samples.size(), {0, 0});
    uint64_t offset = saio->offsets.empty() ? 0 : saio->offsets[0];
    for (uint32_t i = 0; i < saiz->get_sample_count(); i++) {
      // With the offsets 5000 and 7000 for two chunks of two samples, and 16 bytes for each
      // sample, the information lies at 5000, 5016, 7000 and 7016. With the single offset 5000 it
      // runs on to 5032 and 5048.
      if (per_chunk && (i == 0 || m_samples[i].chunk != m_samples[i - 1].chunk)) {
        offset = saio->offsets[m_samples[i].chunk];
      }
      const uint32_t size = saiz->get_sample_size(i);
      info.per_sample[i] = {offset, size};
      auto next = checked_add(offset, size);
      if (!next) return table_error("Sample auxiliary information offset overflows");
      offset = *next;
    }
    m_aux_infos.push_back(std::move(info));
  }
  return Error::Ok;
}

Result<std::vector<uint8_t>> Track::get_sample_aux_info(uint32_t type, size_t sample) const {
  // Information from the file is looked up first, then what was recorded in memory. Having none is
  // a success with an empty vector, so callers test for the error and for emptiness separately.
  for (const auto& info : m_aux_infos) {
    if (info.type != type) continue;
    if (sample >= info.per_sample.size() || info.per_sample[sample].second == 0) break;
    const auto [offset, size] = info.per_sample[sample];
    const uint8_t* data = m_context->get_file()->get_file_data();
    // The offsets were checked for overflow when the tables were read, but not against the file,
    // so this must come before the copy.
    if (!range_within(offset, size, m_context->get_file()->get_file_size())) {
      return Error(orvi_error_Invalid_input, orvi_suberror_End_of_data,
                   "Sample auxiliary information '" + fourcc_to_string(type) + "' of sample " +
                       std::to_string(sample + 1) + " lies outside the file");
    }
    return std::vector<uint8_t>(data + offset, data + offset + size);
  }
  for (const auto& written : m_written_aux) {
    if (written.type == type && sample < written.per_sample.size()) {
      return written.per_sample[sample];
    }
  }
  return std::vector<uint8_t>{};
}

// Joins the bytes type by type and, within a type, sample by sample. make_trak_box counts its
// 'saio' offsets in the same order from the end of the sample data, so the two must change
// together, and these bytes belong directly behind that data in the file.
std::vector<uint8_t> Track::get_aux_info_data() const {
  std::vector<uint8_t> bytes;
  for (const auto& written : m_written_aux) {
    for (const auto& b : written.per_sample) bytes.insert(bytes.end(), b.begin(), b.end());
  }
  return bytes;
}

// Keeps one list per type, indexed by sample. A type is listed once a sample has bytes for it, and
// the resize gives the samples before it empty entries: a first id at index 3 makes three empty
// entries and then the id. After that empty bytes are stored too.
void Track::record_aux_info(uint32_t type, size_t sample, std::vector<uint8_t> bytes) {
  auto it = std::find_if(m_written_aux.begin(), m_written_aux.end(),
                         [type](const WrittenAuxInfo& w) { return w.type == type; });
  if (it == m_written_aux.end()) {
    if (bytes.empty()) return;
    m_written_aux.push_back({type, {}});
    // push_back may have moved the elements, so the iterator is taken anew.
    it = m_written_aux.end() - 1;
  }
  it->per_sample.resize(sample);
  it->per_sample.push_back(std::move(bytes));
}

// The entry of a track being written comes first. Description indexes count from 1, and 1 is
// assumed while there are no samples. The result can be null, which callers have to test.
std::shared_ptr<Box> Track::get_first_sample_entry() const {
  if (m_sample_entry) return m_sample_entry;
  if (!m_stsd) return nullptr;
  uint32_t index = m_samples.empty() ? 1 : m_samples[0].sample_description_index;
  return m_stsd->get_sample_entry(index);
}

std::shared_ptr<const Box> Track::get_tai_clock_info_box() const {
  auto entry = get_first_sample_entry();
  return entry ? entry->get_child_box(fourcc("taic")) : nullptr;
}

// Gives 0 when there is no sample entry.
uint32_t Track::get_sample_entry_type_of_first_cluster() const {
  auto entry = get_first_sample_entry();
  return entry ? entry->get_short_type() : 0;
}

// Targets of one type are gathered in one record, in the order they are added. Neither duplicates
// nor the existence of the target track are checked.
void Track::add_reference(uint32_t type, uint32_t to_track_id) {
  for (auto& ref : m_references) {
    if (ref.type == type) {
      ref.to_track_ids.push_back(to_track_id);
      return;
    }
  }
  m_references.push_back({type, {to_track_id}});
}

// Serves read and new tracks alike. The position belongs to the Reader, so several readers can
// walk one track independently.
Result<Track::RawSample> Track::get_next_raw_sample(Reader& reader) const {
  if (m_table_error) return m_table_error;
  if (reader.next_sample >= m_samples.size()) {
    return Error(orvi_error_End_of_sequence, orvi_suberror_Unspecified,
                 "No more samples in track " + std::to_string(m_id));
  }
  // The position advances before the range is checked, so after a sample outside the file the next
  // call goes on with the one behind it. It also makes next_sample the number, counted from 1,
  // that the message below gives.
  const Sample& s = m_samples[reader.next_sample++];
  RawSample raw;
  raw.duration = s.duration;

  const uint8_t* base;
  uint64_t available;
  // Offsets count from the start of the file until prepare_for_write has copied the samples, and
  // from the start of m_data after that or in a new track. The base has to match, or the wrong
  // bytes are read.
  if (m_stsd && !m_data_in_memory) {
    base = m_context->get_file()->get_file_data();
    available = m_context->get_file()->get_file_size();
  } else {
    base = m_data.data();
    available = m_data.size();
  }
  if (!range_within(s.offset, s.size, available)) {
    return Error(orvi_error_Invalid_input, orvi_suberror_End_of_data,
                 "Sample " + std::to_string(reader.next_sample) + " of track " +
                     std::to_string(m_id) + " lies outside the file");
  }
  raw.data.assign(base + s.offset, base + s.offset + s.size);
  return raw;
}

// --- decoding ---

Result<std::shared_ptr<Decoder>> Track::get_decoder(Reader& reader,
                                                    uint32_t sample_description_index) const {
  // One item per sample description is made on first use and kept in the reader, so that later
  // samples reuse its decoder. A setup that fails stores nothing and is tried again on the next
  // call.
  auto it = reader.decoder_items.find(sample_description_index);
  if (it == reader.decoder_items.end()) {
    auto entry = m_stsd ? m_stsd->get_sample_entry(sample_description_index) : m_sample_entry;
    auto visual = std::dynamic_pointer_cast<Box_VisualSampleEntry>(entry);
    const SampleEntryType* type = entry ? find_entry_type(entry->get_short_type()) : nullptr;
    if (!visual || !type) {
      return Error(orvi_error_Unsupported_feature, orvi_suberror_Unsupported_codec,
                   "Track " + std::to_string(m_id) + " has samples of type '" +
                       (entry ? fourcc_to_string(entry->get_short_type()) : std::string("none")) +
                       "', which cannot be decoded");
    }
    auto item = ImageItemFactory::create(type->item_type, m_context, 0);
    if (!item) {
      return Error(orvi_error_Unsupported_feature, orvi_suberror_Unsupported_codec,
                   "No decoder for samples of type '" + fourcc_to_string(type->entry_type) + "'");
    }
    // The entry's child boxes act as the item's properties.
    std::vector<std::shared_ptr<Box>> properties = visual->get_all_child_boxes();
    // A sample entry has its size in its own fields, so an 'ispe' property is made from them for
    // the item. It gives the coded size; finish_frame cuts the frame down later. The list is a
    // copy, so the sample entry does not gain the box.
    auto ispe = std::make_shared<Box_ispe>();
    ispe->set_size(visual->get_VisualSampleEntry_const().width,
                   visual->get_VisualSampleEntry_const().height);
    properties.push_back(ispe);
    item->set_properties(properties);
    item->set_size(visual->get_VisualSampleEntry_const().width,
                   visual->get_VisualSampleEntry_const().height);
    if (Error err = item->on_load_file()) return err;
    it = reader.decoder_items.emplace(sample_description_index, item).first;
  }
  auto decoder = it->second->get_decoder();
  if (!decoder) return decoder.error();
  if (!*decoder) {
    return Error(orvi_error_Unsupported_feature, orvi_suberror_Unsupported_codec,
                 "No decoder for the samples of track " + std::to_string(m_id));
  }
  return *decoder;
}

namespace {

// Samples a stream decoder may hold before it gives out their frames; the
// codecs' own reordering needs far fewer.
constexpr size_t kMaxSamplesWithoutFrame = 64;

}  // namespace

Result<std::shared_ptr<OrviPixelImage>> Track::decode_next_image(
    Reader& reader, orvi_colorspace colorspace, orvi_chroma chroma,
    const orvi_decoding_options& options) const {
  if (!is_visual()) {
    return Error(orvi_error_Usage_error, orvi_suberror_Unspecified,
                 "Track " + std::to_string(m_id) + " is not a visual track");
  }
  // Each pass takes one step: hand out a picture, close a flushed stream, flush at the end of a
  // run, or push one sample, starting a stream if needed. A codec that reorders pictures may take
  // several samples before it gives the first, hence the loop.
  for (;;) {
    if (reader.stream) {
      auto picture = reader.stream->stream->next(m_context->get_security_limits());
      if (!picture) {
        // The decoder's state is lost; the next call starts a new one.
        reader.stream.reset();
        return picture.error();
      }
      if (picture->image) {
        // The tag is the sample's index plus 1, as push_next_sample set it: tag 5 stands for index
        // 4. A tag that is not waiting, such as that of a frame given twice, is an error, because
        // the duration and the auxiliary information are looked up by this index.
        const uintptr_t tag = picture->user_data;
        auto waiting =
            tag == 0 ? reader.stream->waiting.end() : reader.stream->waiting.find(tag - 1);
        if (waiting == reader.stream->waiting.end()) {
          reader.stream.reset();
          return Error(orvi_error_Decoder_plugin_error, orvi_suberror_Unspecified,
                       "The decoder of track " + std::to_string(m_id) +
                           " gave a frame of no sample waiting for one");
        }
        // Read before the erase, which invalidates the iterator.
        const size_t index = *waiting;
        reader.stream->waiting.erase(waiting);
        return finish_frame(picture->image, index, colorspace, chroma, options);
      }
      // The stream has given out all it held. Samples still waiting gave no frame, which is
      // reported once; the stream is gone by then, so the next call carries on with the following
      // run or reaches the end.
      if (reader.stream->stream->is_flushed()) {
        const size_t missing = reader.stream->waiting.size();
        reader.stream.reset();
        if (missing > 0) {
          return Error(orvi_error_Decoder_plugin_error, orvi_suberror_Decoder_returned_no_image,
                       std::to_string(missing) + " samples of track " + std::to_string(m_id) +
                           " gave no frame");
        }
        continue;
      }
    }

    // The decoder needs the next sample: the end of its run of samples
    // lets it give out those it holds.
    const bool run_ends =
        m_table_error || reader.next_sample >= m_samples.size() ||
        (reader.stream && m_samples[reader.next_sample].sample_description_index !=
                              reader.stream->sample_description_index);
    // A stream serves one sample description, since another has a decoder of its own. For the
    // descriptions 1, 1 and 2 it is flushed after the second sample, the frames it still holds
    // come out in later passes, and a new stream starts at the third.
    if (reader.stream && run_ends) {
      if (Error err = reader.stream->stream->flush()) {
        reader.stream.reset();
        return err;
      }
      continue;
    }
    if (m_table_error || reader.next_sample >= m_samples.size()) {
      return get_next_raw_sample(reader).error();  // the table's error, or the end
    }

    if (!reader.stream) {
      auto decoder = get_decoder(reader, m_samples[reader.next_sample].sample_description_index);
      if (!decoder) {
        // Moves past the sample, so that a caller who goes on after the error does not meet the
        // same one again.
        reader.next_sample++;
        return decoder.error();
      }
      // Handed over to the stream if one starts; otherwise it ends with this pass.
      PluginHold hold;
      auto plugin = (*decoder)->get_compression_format() == orvi_compression_uncompressed
                        ? Result<const orvi_decoder_plugin*>(nullptr)
                        : (*decoder)->find_plugin(options, &hold);
      // Without a plug-in that can stream, the sample is decoded by itself. A failed lookup of the
      // plug-in also goes this way instead of returning its error here.
      if (!plugin || !DecoderStream::is_supported_by(*plugin)) {
        // Taken first, since decode_sample_alone moves the position on.
        const size_t index = reader.next_sample;
        auto decoded = decode_sample_alone(reader, options);
        if (!decoded) return decoded.error();
        return finish_frame(*decoded, index, colorspace, chroma, options);
      }
      auto stream = DecoderStream::start(*plugin, std::move(hold), decoder->get(), options);
      if (!stream) {
        reader.next_sample++;
        return stream.error();
      }
      reader.stream = std::make_unique<DecodingStream>();
      reader.stream->sample_description_index =
          m_samples[reader.next_sample].sample_description_index;
      // The stream was started with a raw pointer to this decoder, so the decoder is stored beside
      // it to stay alive.
      reader.stream->decoder = *decoder;
      reader.stream->stream = std::move(*stream);
    }
    if (Error err = push_next_sample(reader)) return err;
  }
}

// Needs a running stream and a sample left to read, which decode_next_image has checked. Reading
// moves the position on, so a later error here skips the sample. A full `waiting` set or a failed
// push also ends the stream, while an empty sample or one that cannot be prepared leaves it
// running.
Error Track::push_next_sample(Reader& reader) const {
  const size_t index = reader.next_sample;
  auto raw = get_next_raw_sample(reader);
  if (!raw) return raw.error();
  if (raw->data.empty()) {
    return Error(orvi_error_Invalid_input, orvi_suberror_No_item_data,
                 "Sample " + std::to_string(index + 1) + " of track " + std::to_string(m_id) +
                     " has no data");
  }
  // Bounds what a decoder can take in without giving anything back: with 64 samples waiting, the
  // 65th is not pushed and the stream is dropped.
  if (reader.stream->waiting.size() >= kMaxSamplesWithoutFrame) {
    reader.stream.reset();
    return Error(orvi_error_Decoder_plugin_error, orvi_suberror_Decoder_returned_no_image,
                 "The decoder of track " + std::to_string(m_id) + " gave no frame for " +
                     std::to_string(kMaxSamplesWithoutFrame) + " samples");
  }
  DataExtent extent;
  extent.set_from_data(std::move(raw->data));
  reader.stream->decoder->set_data_extent(std::move(extent));
  auto unit = reader.stream->decoder->read_image_data();
  if (!unit) return unit.error();
  // The tag 0 is no sample's.
  if (Error err = reader.stream->stream->push(*unit, static_cast<uintptr_t>(index) + 1)) {
    reader.stream.reset();
    return err;
  }
  // Entered after the push has succeeded, so that `waiting` lists just the samples the decoder
  // has.
  reader.stream->waiting.insert(index);
  return Error::Ok;
}

// Decodes the sample as a picture that refers to no other. It is read first, which moves the
// position, so a failure to decode uses it up as well and a caller can go on with the next.
Result<std::shared_ptr<OrviPixelImage>> Track::decode_sample_alone(
    Reader& reader, const orvi_decoding_options& options) const {
  const size_t index = reader.next_sample;
  auto raw = get_next_raw_sample(reader);
  if (!raw) return raw.error();

  auto decoder = get_decoder(reader, m_samples[index].sample_description_index);
  if (!decoder) return decoder.error();
  DataExtent extent;
  extent.set_from_data(std::move(raw->data));
  (*decoder)->set_data_extent(std::move(extent));

  return (*decoder)->decode_single_frame_from_compressed_data(options,
                                                              m_context->get_security_limits());
}

// Both ways of decoding end here. The clean aperture is cut from the decoded picture before the
// conversion, and the duration, content id and timestamp are set on the converted image, since
// that is the one returned.
Result<std::shared_ptr<OrviPixelImage>> Track::finish_frame(
    const std::shared_ptr<OrviPixelImage>& img, size_t index, orvi_colorspace colorspace,
    orvi_chroma chroma, const orvi_decoding_options& options) const {
  std::shared_ptr<OrviPixelImage> frame = img;
  auto entry =
      m_stsd ? m_stsd->get_sample_entry(m_samples[index].sample_description_index) : m_sample_entry;
  if (auto clap = entry ? entry->get_child_box<Box_clap>() : nullptr) {
    auto cropped = crop_to_clean_aperture(frame, *clap, m_context->get_security_limits());
    if (!cropped) return cropped.error();
    frame = *cropped;
  }
  auto converted = m_context->convert_for_output(frame, colorspace, chroma, options);
  if (!converted) return converted.error();
  (*converted)->set_sample_duration(m_samples[index].duration);
  auto content_id = get_sample_aux_info(kContentIdAuxType, index);
  if (!content_id) return content_id.error();
  if (!content_id->empty()) {
    // encode_image stores the id with a closing zero byte. The text is cut at the first zero, or
    // runs to the end of the bytes if there is none.
    auto end = std::find(content_id->begin(), content_id->end(), 0);
    (*converted)->set_gimi_content_id(std::string(content_id->begin(), end));
  }
  auto stamp = get_sample_aux_info(kTaiTimestampAuxType, index);
  if (!stamp) return stamp.error();
  if (!stamp->empty()) {
    // ISO/IEC 23001-17: TAITimestampPacket, 9 bytes.
    if (stamp->size() < 9) {
      return Error(orvi_error_Invalid_input, orvi_suberror_End_of_data,
                   "The TAI timestamp of sample " + std::to_string(index + 1) + " of track " +
                       std::to_string(m_id) + " is cut short");
    }
    orvi_tai_timestamp_packet packet{};
    packet.version = 1;
    // The value is big-endian: six zero bytes, then 1 and 2, give 1 * 256 + 2 = 258. The ninth
    // byte holds the flags from the top bit down, so 0xA0 sets synchronization_state and
    // timestamp_is_modified.
    for (int i = 0; i < 8; i++) packet.tai_timestamp = (packet.tai_timestamp << 8) | (*stamp)[i];
    packet.synchronization_state = ((*stamp)[8] & 0x80) != 0;
    packet.timestamp_generation_failure = ((*stamp)[8] & 0x40) != 0;
    packet.timestamp_is_modified = ((*stamp)[8] & 0x20) != 0;
    (*converted)->set_tai_timestamp(packet);
  }
  return *converted;
}

// --- writing ---

Error Track::encode_image(const std::shared_ptr<OrviPixelImage>& image, orvi_encoder* encoder,
                          const orvi_encoding_options& options) {
  if (!is_visual()) {
    return Error(orvi_error_Usage_error, orvi_suberror_Unspecified,
                 "Track " + std::to_string(m_id) + " is not a visual track");
  }
  // The offsets of a read track point into the file and its tables are kept as read, so an
  // appended frame would mix two layouts.
  if (m_stsd) {
    return Error(orvi_error_Usage_error, orvi_suberror_Unspecified,
                 "Frames cannot be added to a track read from a file");
  }
  // All frames share one sample entry and with it one size.
  if (image->get_width() != m_width || image->get_height() != m_height) {
    return Error(orvi_error_Usage_error, orvi_suberror_Invalid_image_size,
                 "Frame of " + std::to_string(image->get_width()) + "x" +
                     std::to_string(image->get_height()) + " does not fit a track of " +
                     std::to_string(m_width) + "x" + std::to_string(m_height));
  }
  // The codec picks the entry type to write and the item type that does the encoding. A format
  // without a row in the table gets no item and is refused.
  const SampleEntryType* type = find_format(encoder->plugin->compression_format);
  auto item = type ? ImageItemFactory::create(type->item_type, m_context, 0) : nullptr;
  if (!item) {
    return Error(orvi_error_Unsupported_feature, orvi_suberror_Unsupported_codec,
                 "The encoder's format cannot be stored in a sequence track");
  }
  // Formats are compared rather than entry types, so 'hvc1' and 'hev1' count as one codec.
  // Checking here spares the work of encoding a frame of another codec.
  if (m_sample_entry && find_entry_type(m_sample_entry->get_short_type()) &&
      find_entry_type(m_sample_entry->get_short_type())->format != type->format) {
    return Error(orvi_error_Usage_error, orvi_suberror_Unsupported_codec,
                 "Frames of track " + std::to_string(m_id) + " must all use one codec");
  }

  auto input = m_context->convert_for_encoder(image, encoder, options);
  if (!input) return input.error();
  auto coded = item->encode(*input, encoder, options, orvi_image_input_class_normal);
  if (!coded) return coded.error();
  // The sample tables hold sizes and sample numbers in 32 bits.
  if (coded->bitstream.size() > 0xFFFFFFFFu || m_samples.size() >= 0xFFFFFFFFu) {
    return Error(orvi_error_Usage_error, orvi_suberror_Unspecified, "Sample too large");
  }

  // The sample entry of this frame's encoder output; the track has one, of
  // its first frame, and takes only frames coded in the same way.
  std::shared_ptr<Box_VisualSampleEntry> entry;
  // The encoder may describe its output itself. If it gives no entry, a plain one is built from
  // the codec's configuration among the coded properties.
  if (auto e = item->get_encoder()) entry = e->get_sample_description_box(*coded);
  if (!entry) {
    // The codec's configuration box of the encoder output.
    entry = std::make_shared<Box_coded_sample_entry>(type->entry_type);
    for (const auto& p : coded->properties) {
      if (p && is_codec_configuration_box_type(p->get_short_type())) entry->append_child_box(p);
    }
  }
  // A codec that codes a larger picture (whole chroma samples, a minimum
  // block size) pads the frames; the entry gives the coded size and a clean
  // aperture the frames' own.
  const uint32_t coded_width = coded->encoded_image_width ? coded->encoded_image_width : m_width;
  const uint32_t coded_height =
      coded->encoded_image_height ? coded->encoded_image_height : m_height;
  // A reported size of 0 was replaced by the track's own above. The entry's fields have 16 bits,
  // hence the upper bound, and a smaller coded picture could not contain the frame.
  if (coded_width > 0xFFFF || coded_height > 0xFFFF || coded_width < m_width ||
      coded_height < m_height) {
    return Error(orvi_error_Encoder_plugin_error, orvi_suberror_Invalid_image_size,
                 "The encoder coded a frame of " + std::to_string(m_width) + "x" +
                     std::to_string(m_height) + " as " + std::to_string(coded_width) + "x" +
                     std::to_string(coded_height));
  }
  entry->get_VisualSampleEntry().width = static_cast<uint16_t>(coded_width);
  entry->get_VisualSampleEntry().height = static_cast<uint16_t>(coded_height);
  // A 1919x1079 frame coded as 1920x1080 gets an entry of 1920x1080 and an aperture of 1919x1079,
  // which from_trak reads back as the track's size and finish_frame crops to. With equal sizes no
  // aperture is written.
  if (coded_width > m_width || coded_height > m_height) {
    auto clap = std::make_shared<Box_clap>();
    clap->set(m_width, m_height, coded_width, coded_height);
    entry->append_child_box(clap);
  }
  // Comes after the aperture is added, since that is one of the boxes compared.
  if (m_sample_entry && !same_coding(*entry, *m_sample_entry)) {
    return Error(orvi_error_Usage_error, orvi_suberror_Unsupported_codec,
                 "A frame of track " + std::to_string(m_id) +
                     " is coded with another configuration than its first frame");
  }

  // A frame without a duration lasts one tick.
  const uint32_t duration = image->get_sample_duration() ? image->get_sample_duration() : 1;
  const std::string& content_id = image->get_gimi_content_id();
  // 254 bytes and the closing zero make 255, the most that the one-byte size in 'saiz' can state.
  if (content_id.size() > 254) {
    return Error(orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value,
                 "A frame's content id is limited to 254 bytes");
  }
  std::vector<uint8_t> id_bytes;
  if (!content_id.empty()) {
    id_bytes.assign(content_id.begin(), content_id.end());
    id_bytes.push_back(0);
  }
  std::vector<uint8_t> stamp_bytes;
  if (const auto& stamp = image->get_tai_timestamp()) {
    // Most significant byte first: 258 becomes six zero bytes, 1 and 2. With the flags behind it
    // the packet has the 9 bytes that finish_frame expects.
    for (int shift = 56; shift >= 0; shift -= 8) {
      stamp_bytes.push_back(static_cast<uint8_t>(stamp->tai_timestamp >> shift));
    }
    stamp_bytes.push_back(static_cast<uint8_t>((stamp->synchronization_state ? 0x80 : 0) |
                                               (stamp->timestamp_generation_failure ? 0x40 : 0) |
                                               (stamp->timestamp_is_modified ? 0x20 : 0)));
  }
  // Nothing from here on returns an error, so a refused frame leaves the track's samples, data and
  // entry as they were.
  if (!m_sample_entry) m_sample_entry = entry;
  // m_samples.size() is this frame's index, so the information has to be recorded before the
  // sample is added. Empty bytes stand for a frame without it.
  record_aux_info(kContentIdAuxType, m_samples.size(), std::move(id_bytes));
  record_aux_info(kTaiTimestampAuxType, m_samples.size(), std::move(stamp_bytes));
  // The offset is the end of the data so far, so the entry is made before the bytes are appended.
  // With 300 bytes stored, a frame of 120 gets the offset 300 and leaves 420.
  m_samples.push_back({m_data.size(), static_cast<uint32_t>(coded->bitstream.size()), duration, 1,
                       0, coded->is_sync_sample});
  m_data.insert(m_data.end(), coded->bitstream.begin(), coded->bitstream.end());
  m_duration += duration;

  // The constraints hold for all frames so far.
  m_intra_only = m_intra_only && coded->is_intra_only;
  // Once a frame is not intra coded, m_intra_only stays false. The constraints set for earlier
  // frames are therefore rewritten to cover the later ones too.
  if (auto visual = std::dynamic_pointer_cast<Box_VisualSampleEntry>(m_sample_entry)) {
    set_coding_constraints(*coding_constraints_of(*visual), m_intra_only,
                           visual->get_short_type() == fourcc("uncv"));
  }
  return Error::Ok;
}

// Appends the bytes as they are, under description index 1, without making a sample entry, which
// make_trak_box still requires. The duration is taken as given, 0 included, unlike in
// encode_image.
Error Track::add_raw_sample(const uint8_t* data, size_t size, uint32_t duration) {
  if (m_stsd) {
    return Error(orvi_error_Usage_error, orvi_suberror_Unspecified,
                 "Samples cannot be added to a track read from a file");
  }
  if (size > 0xFFFFFFFFu)
    return Error(orvi_error_Usage_error, orvi_suberror_Unspecified, "Sample too large");
  m_samples.push_back({m_data.size(), static_cast<uint32_t>(size), duration, 1, 0});
  m_data.insert(m_data.end(), data, data + size);
  m_duration += duration;
  return Error::Ok;
}

Error Track::prepare_for_write() {
  // A new track, or one already prepared, is in memory, so a repeated call changes nothing.
  if (!m_stsd || m_data_in_memory) return Error::Ok;
  if (m_table_error) return m_table_error;
  // The samples and their auxiliary information are copied, so that the
  // track is written as a new one.
  std::vector<uint8_t> data;
  // The copy is changed while m_samples stays as it is, so an error halfway leaves the track
  // readable from the file.
  std::vector<Sample> samples = m_samples;
  const uint8_t* file = m_context->get_file()->get_file_data();
  const uint64_t file_size = m_context->get_file()->get_file_size();
  for (size_t i = 0; i < samples.size(); i++) {
    const Sample& s = m_samples[i];
    if (!range_within(s.offset, s.size, file_size)) {
      return Error(orvi_error_Invalid_input, orvi_suberror_End_of_data,
                   "Sample " + std::to_string(i + 1) + " of track " + std::to_string(m_id) +
                       " lies outside the file");
    }
    // The samples end up packed in their own order: sizes 100 and 50 at the file offsets 9000 and
    // 5000 get the offsets 0 and 100. make_trak_box relies on this when it gives a chunk nothing
    // but its first sample's offset.
    samples[i].offset = data.size();
    data.insert(data.end(), file + s.offset, file + s.offset + s.size);
  }
  std::vector<WrittenAuxInfo> aux;
  for (const auto& info : m_aux_infos) {
    WrittenAuxInfo w{info.type, {}};
    // Samples without information are copied as empty entries, so that the index stays the
    // sample's.
    for (size_t i = 0; i < info.per_sample.size(); i++) {
      auto bytes = get_sample_aux_info(info.type, i);
      if (!bytes) return bytes.error();
      w.per_sample.push_back(std::move(*bytes));
    }
    aux.push_back(std::move(w));
  }
  // The data, the offsets into it and the flag have to change together, since get_next_raw_sample
  // chooses its base by the flag.
  m_data = std::move(data);
  m_samples = std::move(samples);
  m_written_aux = std::move(aux);
  m_data_in_memory = true;
  return Error::Ok;
}

// chunk_offset is the file position where the caller puts the sample data, with the bytes of
// get_aux_info_data behind it. Without large_offsets the chunk offsets go into 'stco', whose
// fields have 32 bits, so the caller has to choose by the positions involved.
Result<std::shared_ptr<Box_trak>> Track::make_trak_box(uint32_t movie_timescale,
                                                       uint64_t chunk_offset,
                                                       bool large_offsets) const {
  if (m_stsd && !m_data_in_memory) {
    return Error(orvi_error_Usage_error, orvi_suberror_Unspecified,
                 "Track " + std::to_string(m_id) + " must be prepared for writing");
  }
  if (!m_sample_entry && !m_stsd) {
    return Error(orvi_error_Usage_error, orvi_suberror_Unspecified,
                 "Track " + std::to_string(m_id) + " has no samples");
  }
  auto trak = std::make_shared<Box_trak>();

  auto tkhd = std::make_shared<Box_tkhd>();
  tkhd->track_ID = m_id;
  // Track duration in the movie's timescale.
  if (m_timescale != 0) {
    // A duration of 250 at a timescale of 100 becomes 250 * 1000 / 100 = 2500 in a movie timescale
    // of 1000, rounded down. A product past 64 bits gives the largest value instead, and a track
    // timescale of 0 leaves the box's own default.
    auto scaled = checked_mul(m_duration, movie_timescale);
    tkhd->duration = scaled ? *scaled / m_timescale : UINT64_MAX;
  }
  if (is_visual()) {
    tkhd->width = uint32_t{m_width} << 16;
    tkhd->height = uint32_t{m_height} << 16;
  }
  trak->append_child_box(tkhd);

  if (!m_references.empty()) {
    auto tref = std::make_shared<Box_tref>();
    for (const auto& ref : m_references) tref->add_references(ref.type, ref.to_track_ids);
    trak->append_child_box(tref);
  }

  for (const auto& box : m_kept_trak_boxes) trak->append_child_box(box);

  auto mdia = std::make_shared<Box_mdia>();
  trak->append_child_box(mdia);
  auto mdhd = std::make_shared<Box_mdhd>();
  mdhd->timescale = m_timescale;
  mdhd->duration = m_duration;
  mdia->append_child_box(mdhd);
  auto hdlr = std::make_shared<Box_hdlr>();
  hdlr->set_handler_type(m_handler_type);
  mdia->append_child_box(hdlr);

  auto minf = std::make_shared<Box_minf>();
  mdia->append_child_box(minf);
  if (is_visual()) {
    minf->append_child_box(std::make_shared<Box_vmhd>());
  } else {
    minf->append_child_box(std::make_shared<Box_nmhd>());
  }
  auto dinf = std::make_shared<Box_dinf>();
  auto dref = std::make_shared<Box_dref>();
  dref->append_child_box(std::make_shared<Box_url>());
  dinf->append_child_box(dref);
  minf->append_child_box(dinf);

  auto stbl = std::make_shared<Box_stbl>();
  minf->append_child_box(stbl);
  auto stsd = std::make_shared<Box_stsd>();
  if (m_stsd) {
    for (const auto& entry : m_stsd->get_all_child_boxes()) {
      if (auto visual = std::dynamic_pointer_cast<Box_VisualSampleEntry>(entry)) {
        add_coding_constraints(*visual);
      }
      // Entries that no sample uses are written too, so that the samples' description indexes stay
      // valid.
      stsd->append_child_box(entry);
    }
  } else {
    // The entry is shared with the track, so a second call finds the clock box already there;
    // without this test it would be added twice.
    if (m_taic && !m_sample_entry->get_child_box(fourcc("taic"))) {
      m_sample_entry->append_child_box(m_taic);
    }
    stsd->append_child_box(m_sample_entry);
  }
  stbl->append_child_box(stsd);

  auto stts = std::make_shared<Box_stts>();
  auto stsz = std::make_shared<Box_stsz>();
  for (const Sample& s : m_samples) {
    stts->append_sample_duration(s.duration);
    stsz->append_sample_size(s.size);
  }
  stbl->append_child_box(stts);

  auto stsc = std::make_shared<Box_stsc>();
  std::shared_ptr<Box_chunk_offsets> offsets;
  if (large_offsets) {
    offsets = std::make_shared<Box_co64>();
  } else {
    offsets = std::make_shared<Box_stco>();
  }
  // The samples lie one after the other; a new chunk begins where the
  // sample description changes.
  for (size_t i = 0; i < m_samples.size(); i++) {
    const uint32_t sdi = m_samples[i].sample_description_index;
    // The descriptions 1, 1 and 2 with the sizes 10, 20 and 5 and a chunk_offset of 1000 give
    // chunks at 1000 and 1030 and the entries {1, 2, 1} and {2, 1, 2}: first chunk, samples per
    // chunk, description. The count starts at 0 and is raised for each sample below.
    if (i == 0 || sdi != m_samples[i - 1].sample_description_index) {
      offsets->offsets.push_back(chunk_offset + m_samples[i].offset);
      const uint32_t chunk = static_cast<uint32_t>(offsets->offsets.size());
      stsc->entries.push_back({chunk, 0, sdi});
    }
    stsc->entries.back().samples_per_chunk++;
  }
  stbl->append_child_box(stsc);
  stbl->append_child_box(stsz);
  stbl->append_child_box(offsets);
  // The sync sample table of a read track is among these, which is why the block below is limited
  // to new tracks.
  for (const auto& box : m_kept_stbl_boxes) stbl->append_child_box(box);

  // Without a sync sample table every sample is a sync sample.
  if (!m_stsd &&
      std::any_of(m_samples.begin(), m_samples.end(), [](const Sample& s) { return !s.sync; })) {
    auto stss = std::make_shared<Box_stss>();
    for (size_t i = 0; i < m_samples.size(); i++) {
      if (m_samples[i].sync) stss->sample_numbers.push_back(static_cast<uint32_t>(i + 1));
    }
    stbl->append_child_box(stss);
  }

  // Auxiliary information, after the samples, each type in one run.
  uint64_t aux_offset = chunk_offset + m_data.size();
  for (const auto& written : m_written_aux) {
    auto saiz = std::make_shared<Box_saiz>();
    saiz->set_aux_info_type(written.type, 0);
    for (size_t i = 0; i < m_samples.size(); i++) {
      // The list can be shorter than the track when raw samples were added after the last recorded
      // frame. They get the size 0, so that 'saiz' covers every sample.
      const size_t size = i < written.per_sample.size() ? written.per_sample[i].size() : 0;
      saiz->append_sample_size(static_cast<uint8_t>(size));
    }
    auto saio = std::make_shared<Box_saio>();
    saio->set_aux_info_type(written.type, 0);
    // One offset per type is the form that read_aux_infos takes as a single run. With a
    // chunk_offset of 1000, 500 bytes of samples and 40 bytes of the first type, the first 'saio'
    // says 1500 and the second 1540.
    saio->offsets.push_back(aux_offset);
    for (const auto& b : written.per_sample) aux_offset += b.size();
    stbl->append_child_box(saiz);
    stbl->append_child_box(saio);
  }

  if (!m_content_id.empty()) {
    auto id = std::make_shared<Box_content_id>();
    id->set_content_id(m_content_id);
    trak->append_child_box(id);
  }
  return trak;
}

}  // namespace orvi
