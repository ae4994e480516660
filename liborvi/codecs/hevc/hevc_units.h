/*
 * The checks an HEVC decoder plug-in makes before it hands pushed data to
 * its codec library and on the pictures it gets back: the length-prefixed
 * NAL units split with every length checked, each SPS read and held to the
 * security limits (codec libraries allocate their pictures from the SPS
 * alone), and a picture matched against the parameter sets announced.
 */
#ifndef LIBORVI_CODECS_HEVC_UNITS_H
#define LIBORVI_CODECS_HEVC_UNITS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "hevc_sps.h"
#include "liborvi/orvi.h"
#include "nal_units.h"

namespace orvi_hevc {

// The NAL units of a buffer of 4-byte big-endian lengths each followed by
// its unit, as offsets in it; empty units are left out. An error when a
// length or a unit is cut short, or a unit is too large for the codec
// libraries' int sizes. Nothing is appended unless every length fits.
orvi_error split_units(const uint8_t* bytes, size_t size, std::vector<orvi_plugin::NalSpan>* out);

// Splits the buffer as split_units does and appends its units, without
// their lengths, to *data, their places in it to *nals. Nothing is kept
// unless every length fits.
orvi_error keep_units(const uint8_t* bytes, size_t size, std::vector<uint8_t>* data,
                      std::vector<orvi_plugin::NalSpan>* nals);

// A picture of width x height of `bit_depth` bits held to the limits.
orvi_error check_picture_size(uint64_t width, uint64_t height, uint32_t bit_depth,
                              const orvi_security_limits* limits);

// Reads every SPS among the units of `data` and holds it to the limits;
// the sets read are appended to *sps.
orvi_error check_sps_units(const uint8_t* data, const std::vector<orvi_plugin::NalSpan>& nals,
                           const orvi_security_limits* limits, std::vector<SpsInfo>* sps);

// Whether a picture of these properties is one that a parameter set of
// the stream announced (its size at most the coded size).
bool announced(const std::vector<SpsInfo>& sps, uint32_t chroma_format_idc, int width, int height,
               int luma_depth, int chroma_depth);

}  // namespace orvi_hevc

#endif
