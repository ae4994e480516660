// The tracks of a context: read from the file's movie box, added for
// writing, and written as a movie box with their samples after it.

#include <algorithm>
#include <set>

#include "core/checked_math.h"
#include "core/context.h"

namespace orvi {

// A file without a movie box is a plain success and adds no tracks. Otherwise each trak box
// becomes a Track in file order, and the first one that fails ends the reading with its error.
Error OrviContext::read_tracks() {
  auto moov = m_heif_file->get_moov_box();
  if (!moov) return Error::Ok;

  // get_sequence_duration() returns this stored duration as it is whenever the file has a movie
  // box.
  if (auto mvhd = moov->get_child_box<Box_mvhd>()) {
    m_sequence_timescale = mvhd->timescale;
    m_sequence_duration = mvhd->duration;
  }

  // IDs must be unique because get_track() stops at the first match: a second track with the same
  // ID could never be reached by it.
  std::set<uint32_t> ids;
  for (const auto& trak : moov->get_child_boxes<Box_trak>()) {
    auto track = Track::from_trak(this, trak);
    if (!track) return track.error();
    if (!ids.insert((*track)->get_id()).second) {
      return Error(orvi_error_Invalid_input, orvi_suberror_Unspecified,
                   "Track ID " + std::to_string((*track)->get_id()) + " is used twice");
    }
    m_tracks.push_back(*track);
  }
  return Error::Ok;
}

std::vector<uint32_t> OrviContext::get_track_ids() const {
  std::vector<uint32_t> ids;
  ids.reserve(m_tracks.size());
  for (const auto& track : m_tracks) ids.push_back(track->get_id());
  return ids;
}

// ID 0 asks for the first visual track in list order, any other value for an exact match. The
// result is nullptr when nothing fits.
std::shared_ptr<Track> OrviContext::get_track(uint32_t id) const {
  for (const auto& track : m_tracks) {
    if (id == 0 ? track->is_visual() : track->get_id() == id) return track;
  }
  return nullptr;
}

uint64_t OrviContext::get_sequence_duration() const {
  if (m_heif_file->get_moov_box()) return m_sequence_duration;
  // Tracks being written: the longest one, in the movie timescale.
  uint64_t duration = 0;
  for (const auto& track : m_tracks) {
    // The timescale is the divisor below, so a track with 0 is left out.
    if (track->get_timescale() == 0) continue;
    // Multiplying before dividing keeps the precision: 300 units at timescale 30 become 300 * 1000
    // / 30 = 10000 in a movie timescale of 1000. A product that overflows counts as UINT64_MAX
    // instead of wrapping to a short duration.
    auto scaled = checked_mul(track->get_duration(), m_sequence_timescale);
    duration = std::max(duration, scaled ? *scaled / track->get_timescale() : UINT64_MAX);
  }
  return duration;
}

Result<std::shared_ptr<Track>> OrviContext::add_track(uint32_t handler_type, uint16_t width,
                                                      uint16_t height, uint32_t timescale) {
  if (m_heif_file->get_moov_box()) {
    return Error(orvi_error_Usage_error, orvi_suberror_Unspecified,
                 "Tracks cannot be added to a file that was read");
  }
  if (timescale == 0) {
    return Error(orvi_error_Usage_error, orvi_suberror_Invalid_parameter_value,
                 "A track's timescale cannot be 0");
  }
  // One above the largest ID in use, starting at 1, since get_track() gives 0 a meaning of its
  // own.
  uint32_t id = 1;
  for (const auto& track : m_tracks) id = std::max(id, track->get_id() + 1);
  auto track = std::make_shared<Track>(this, id, handler_type, width, height, timescale);
  m_tracks.push_back(track);
  // The first track's timescale becomes the movie's unless one is already set; later tracks leave
  // it alone.
  if (m_sequence_timescale == 0) m_sequence_timescale = timescale;
  return track;
}

// The movie box, then one mdat that holds each track's samples as one
// chunk. The chunk offsets depend on the size of the movie box, which does
// not depend on their values as long as their width stays: the box is made
// once with 32-bit offsets and made again with 64-bit ones when an offset
// does not fit.
Error OrviContext::write_tracks(StreamWriter& writer) {
  if (m_tracks.empty()) return Error::Ok;

  // Parallel to m_tracks. Each track's info is fetched once, so the sizes counted here, the
  // offsets in make_moov and the bytes written at the end agree.
  std::vector<std::vector<uint8_t>> aux_data;
  uint64_t payload = 0;
  for (const auto& track : m_tracks) {
    if (Error err = track->prepare_for_write()) return err;
    aux_data.push_back(track->get_aux_info_data());
    auto sum = checked_add(payload, track->get_sample_data().size() + aux_data.back().size());
    if (!sum)
      return Error(orvi_error_Usage_error, orvi_suberror_Unspecified, "Track data too large");
    payload = *sum;
  }
  // The size field counts the header too, so the limit stays 16 below the 32-bit maximum.
  const bool large_mdat = payload > 0xFFFFFFFFu - 16;
  const uint64_t mdat_header = large_mdat ? 16 : 8;
  const uint32_t movie_timescale = m_sequence_timescale ? m_sequence_timescale : 1000;

  auto make_moov = [&](uint64_t data_start, bool large_offsets) -> Result<std::shared_ptr<Box>> {
    auto moov = std::make_shared<Box_moov>();
    auto mvhd = std::make_shared<Box_mvhd>();
    mvhd->timescale = movie_timescale;
    uint32_t next_id = 1;
    uint64_t duration = 0;
    // Walks through the mdat in the order of the final write loop. With data_start 1000, a first
    // track of 500 sample and 20 aux bytes puts the second at 1520.
    uint64_t offset = data_start;
    std::vector<std::shared_ptr<Box>> traks;
    for (size_t i = 0; i < m_tracks.size(); i++) {
      const auto& track = m_tracks[i];
      auto trak = track->make_trak_box(movie_timescale, offset, large_offsets);
      if (!trak) return trak.error();
      if (auto tkhd = (*trak)->get_child_box<Box_tkhd>()) {
        duration = std::max(duration, tkhd->duration);
      }
      traks.push_back(*trak);
      next_id = std::max(next_id, track->get_id() + 1);
      offset += track->get_sample_data().size() + aux_data[i].size();
    }
    mvhd->duration = duration;
    mvhd->next_track_ID = next_id;
    moov->append_child_box(mvhd);
    for (auto& trak : traks) moov->append_child_box(trak);
    moov->derive_box_version_recursive();
    return std::shared_ptr<Box>(moov);
  };

  const size_t moov_start = writer.get_position();
  auto write_moov = [&](bool large_offsets, uint64_t data_start) -> Result<uint64_t> {
    // Drops the previous attempt, so every pass starts at the same position and only the last one
    // remains.
    writer.get_data().resize(moov_start);
    writer.set_position(moov_start);
    auto moov = make_moov(data_start, large_offsets);
    if (!moov) return moov.error();
    if (Error err = (*moov)->write(writer)) return err;
    return writer.get_position() - moov_start;
  };

  // First pass for the size, second with the real offsets.
  bool large_offsets = false;
  auto size = write_moov(false, 0);
  if (!size) return size.error();
  uint64_t data_start = moov_start + *size + mdat_header;
  // Tests the end of the data, not the last chunk's start, so all offsets fit when 32 bits are
  // kept. The wider entries change the box size, hence the new measurement.
  if (data_start + payload > 0xFFFFFFFFu) {
    large_offsets = true;
    size = write_moov(true, 0);
    if (!size) return size.error();
    data_start = moov_start + *size + mdat_header;
  }
  size = write_moov(large_offsets, data_start);
  if (!size) return size.error();

  // A 32-bit size of 1 announces a 64-bit size after the type, which makes the header 4 + 4 + 8 =
  // 16 bytes.
  if (large_mdat) {
    writer.write32(1);
    writer.write32(fourcc("mdat"));
    writer.write64(payload + 16);
  } else {
    writer.write32(static_cast<uint32_t>(payload + 8));
    writer.write32(fourcc("mdat"));
  }
  // Samples, then aux info, track by track: any other order would break the chunk offsets already
  // written.
  for (size_t i = 0; i < m_tracks.size(); i++) {
    writer.write(m_tracks[i]->get_sample_data());
    writer.write(aux_data[i]);
  }
  return Error::Ok;
}

}  // namespace orvi
