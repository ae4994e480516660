// Colour profiles carried by 'colr' boxes and images.
#ifndef LIBORVI_CORE_COLOR_PROFILE_H
#define LIBORVI_CORE_COLOR_PROFILE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/bitstream.h"
#include "core/boxes/box.h"
#include "core/error.h"
#include "liborvi/orvi.h"

namespace orvi {

class color_profile {
 public:
  virtual ~color_profile() = default;
  virtual uint32_t get_type() const = 0;
  virtual std::string dump(Indent&) const = 0;
  virtual Error write(StreamWriter&) const = 0;
};

// ICC data ('prof' or 'rICC').
class color_profile_raw : public color_profile {
 public:
  color_profile_raw(uint32_t type, const std::vector<uint8_t>& data) : m_type(type), m_data(data) {}

  uint32_t get_type() const override { return m_type; }
  const std::vector<uint8_t>& get_data() const { return m_data; }
  std::string dump(Indent&) const override;
  Error write(StreamWriter&) const override;

 private:
  uint32_t m_type;
  std::vector<uint8_t> m_data;
};

struct primaries {
  bool defined = false;
  float greenX = 0, greenY = 0, blueX = 0, blueY = 0, redX = 0, redY = 0, whiteX = 0, whiteY = 0;
};

primaries get_colour_primaries(uint16_t primaries_idx);

// Whether an nclx code has a meaning, and so a name in the public record's
// enums. A file may hold any 16-bit code.
bool nclx_colour_primaries_defined(uint16_t primaries_idx);
bool nclx_transfer_characteristics_defined(uint16_t transfer_characteristics);
bool nclx_matrix_coefficients_defined(uint16_t matrix_coefficients);

struct Kr_Kb {
  float Kr = 0, Kb = 0;
  // BT.601: 0.299, 0.114
  static Kr_Kb defaults();
};

// Kr and Kb of the matrix: 1 BT.709, 4 FCC, 5/6 BT.601, 7 SMPTE 240M, 9/10
// BT.2020; 12 and 13 derived from the chromaticities of the primaries (the
// defaults when the primaries are unknown). Other codes give the defaults.
Kr_Kb get_Kr_Kb(uint16_t matrix_coefficients_idx, uint16_t primaries_idx);
// The same in double precision (exact enough for 16-bit samples).
void get_Kr_Kb(uint16_t matrix_coefficients_idx, uint16_t primaries_idx, double* Kr, double* Kb);

// Coefficients of the YCbCr -> RGB conversion.
struct YCbCr_to_RGB_coefficients {
  bool defined = false;
  float r_cr = 0, g_cb = 0, g_cr = 0, b_cb = 0;
  static YCbCr_to_RGB_coefficients defaults();
};

YCbCr_to_RGB_coefficients get_YCbCr_to_RGB_coefficients(uint16_t matrix_coefficients_idx,
                                                        uint16_t primaries_idx);

struct RGB_to_YCbCr_coefficients {
  bool defined = false;
  float c[3][3] = {};  // row: Y, Cb, Cr; column: R, G, B
  static RGB_to_YCbCr_coefficients defaults();
};

RGB_to_YCbCr_coefficients get_RGB_to_YCbCr_coefficients(uint16_t matrix_coefficients_idx,
                                                        uint16_t primaries_idx);

class color_profile_nclx : public color_profile {
 public:
  color_profile_nclx() { set_sRGB_defaults(); }

  uint32_t get_type() const override { return fourcc("nclx"); }
  std::string dump(Indent&) const override;
  Error parse(BitstreamRange& range);
  Error write(StreamWriter&) const override;

  uint16_t get_colour_primaries() const { return m_colour_primaries; }
  uint16_t get_transfer_characteristics() const { return m_transfer_characteristics; }
  uint16_t get_matrix_coefficients() const { return m_matrix_coefficients; }
  bool get_full_range_flag() const { return m_full_range_flag; }

  void set_colour_primaries(uint16_t v) { m_colour_primaries = v; }
  void set_transfer_characteristics(uint16_t v) { m_transfer_characteristics = v; }
  void set_matrix_coefficients(uint16_t v) { m_matrix_coefficients = v; }
  void set_full_range_flag(bool v) { m_full_range_flag = v; }

  // primaries 1, transfer 13, matrix 6, full range
  void set_sRGB_defaults();
  // everything 'unspecified' (2), full range
  void set_undefined();

  // Allocates a public record filled from this profile (caller frees it
  // with orvi_nclx_color_profile_free).
  Error get_nclx_color_profile(orvi_color_profile_nclx** out) const;
  static orvi_color_profile_nclx* alloc_nclx_color_profile();
  static void free_nclx_color_profile(orvi_color_profile_nclx* profile);
  void set_from_orvi_color_profile_nclx(const orvi_color_profile_nclx* nclx);
  // Fills a public record (version, codes, chromaticities) from this profile.
  // A code without a meaning is given as unspecified (2), since the record's
  // enums cannot hold it; the profile itself, and what is written, keep it.
  void fill_nclx_record(orvi_color_profile_nclx* out) const;
  // Sets the chromaticities of a public record from its color_primaries
  // (zeros for primaries without a table entry).
  static void set_nclx_record_chromaticities(orvi_color_profile_nclx* out);

  bool operator==(const color_profile_nclx& o) const {
    return m_colour_primaries == o.m_colour_primaries &&
           m_transfer_characteristics == o.m_transfer_characteristics &&
           m_matrix_coefficients == o.m_matrix_coefficients &&
           m_full_range_flag == o.m_full_range_flag;
  }

 private:
  uint16_t m_colour_primaries = 1;
  uint16_t m_transfer_characteristics = 13;
  uint16_t m_matrix_coefficients = 6;
  bool m_full_range_flag = true;
};

}  // namespace orvi

#endif
