#include "core/file_brands.h"

#include <algorithm>

#include "core/boxes/box_av1C.h"
#include "core/boxes/box_hvcC.h"
#include "core/boxes/property_boxes.h"

namespace orvi {

namespace {

constexpr uint32_t kMif1 = fourcc("mif1");
constexpr uint32_t kMiaf = fourcc("miaf");

// HEVC Main (1) and Main Still Picture (3), also when only signalled by
// the compatibility flags.
bool is_hevc_main_or_still(const Box_hvcC::configuration& c) {
  auto compatible = [&](int idc) {
    return c.general_profile_idc == idc ||
           (c.general_profile_compatibility_flags & (0x80000000u >> idc)) != 0;
  };
  return compatible(1) || compatible(3);
}

bool is_hevc_main10(const Box_hvcC::configuration& c) {
  return c.general_profile_idc == 2 ||
         (c.general_profile_compatibility_flags & (0x80000000u >> 2)) != 0;
}

// 'heic' for images of the Main and Main Still Picture profiles (4:2:0,
// 8 bits), 'heix' for the others (Main 10, range extensions).
uint32_t hevc_brand(const std::vector<std::shared_ptr<ImageItem>>& images) {
  for (const auto& image : images) {
    if (image->get_compression_format() != orvi_compression_HEVC) continue;
    auto hvcC = image->get_property<Box_hvcC>();
    if (!hvcC) continue;
    const auto& c = hvcC->get_configuration();
    if (!is_hevc_main_or_still(c) || c.chroma_format != 1 || c.bit_depth_luma != 8 ||
        c.bit_depth_chroma != 8) {
      return fourcc("heix");
    }
  }
  return fourcc("heic");
}

uint32_t major_brand_for_format(orvi_compression_format format,
                                const std::vector<std::shared_ptr<ImageItem>>& images) {
  switch (format) {
    case orvi_compression_HEVC:
      return hevc_brand(images);
    case orvi_compression_AV1:
      return fourcc("avif");
    case orvi_compression_AVC:
      return fourcc("avci");
    case orvi_compression_JPEG:
      return fourcc("jpeg");
    case orvi_compression_VVC:
      return fourcc("vvic");
    case orvi_compression_EVC:
      return fourcc("evbi");
    case orvi_compression_JPEG2000:
    case orvi_compression_HTJ2K:
      return fourcc("j2ki");
    default:
      return kMif1;
  }
}

// The coding-format conditions of MIAF for one image: HEVC of the Main or
// Main 10 family at 4:2:0 or monochrome up to 10 bits, or AV1.
bool miaf_coding_holds(const ImageItem& image) {
  switch (image.get_compression_format()) {
    case orvi_compression_HEVC: {
      auto hvcC = image.get_property<Box_hvcC>();
      if (!hvcC) return false;
      const auto& c = hvcC->get_configuration();
      return (is_hevc_main_or_still(c) || is_hevc_main10(c)) && c.chroma_format <= 1 &&
             c.bit_depth_luma <= 10 && c.bit_depth_chroma <= 10;
    }
    case orvi_compression_AV1:
      return image.get_property<Box_av1C>() != nullptr;
    default:
      return false;
  }
}

// MIAF: every displayed image is coded as MIAF allows and carries ispe and
// pixi.
bool miaf_holds(const std::vector<std::shared_ptr<ImageItem>>& displayed) {
  if (displayed.empty()) return false;
  for (const auto& image : displayed) {
    if (!miaf_coding_holds(*image) || !image->get_property<Box_ispe>() ||
        !image->get_property<Box_pixi>()) {
      return false;
    }
  }
  return true;
}

// AVIF profiles of the AV1 items: Baseline (Main profile, level 5.1 or
// lower) and Advanced (High profile, level 6.0 or lower).
void add_avif_profile_brands(const std::vector<std::shared_ptr<ImageItem>>& images,
                             std::vector<uint32_t>* brands) {
  bool baseline = true, advanced = true, any = false;
  for (const auto& image : images) {
    if (image->get_compression_format() != orvi_compression_AV1) continue;
    auto av1C = image->get_property<Box_av1C>();
    if (!av1C) return;
    any = true;
    const auto& c = av1C->get_configuration();
    baseline &= c.seq_profile == 0 && c.seq_level_idx_0 <= 13;
    advanced &= c.seq_profile == 1 && c.seq_level_idx_0 <= 16;
  }
  if (!any) return;
  if (baseline) brands->push_back(fourcc("MA1B"));
  if (advanced) brands->push_back(fourcc("MA1A"));
}

// The coding format that names the brand of the primary image. A derived
// image (grid, overlay, identity) has none of its own: it takes that of the
// coded images of the file when they all share one.
orvi_compression_format brand_format(const ImageItem& primary,
                                     const std::vector<std::shared_ptr<ImageItem>>& images) {
  if (primary.get_compression_format() != orvi_compression_undefined) {
    return primary.get_compression_format();
  }
  orvi_compression_format found = orvi_compression_undefined;
  for (const auto& image : images) {
    const orvi_compression_format f = image->get_compression_format();
    if (f == orvi_compression_undefined) continue;
    if (found != orvi_compression_undefined && f != found) return orvi_compression_undefined;
    found = f;
  }
  return found;
}

void add_unique(std::vector<uint32_t>* brands, uint32_t brand) {
  if (brand && std::find(brands->begin(), brands->end(), brand) == brands->end()) {
    brands->push_back(brand);
  }
}

}  // namespace

FileBrands choose_file_brands(const std::shared_ptr<ImageItem>& primary,
                              const std::vector<std::shared_ptr<ImageItem>>& images,
                              const std::vector<std::shared_ptr<ImageItem>>& displayed) {
  FileBrands brands;
  brands.major_brand = kMif1;
  if (primary) {
    const uint32_t own = primary->get_compatible_brand();
    brands.major_brand = own ? own : major_brand_for_format(brand_format(*primary, images), images);
  }

  std::vector<uint32_t>& compatible = brands.compatible_brands;
  add_unique(&compatible, kMif1);
  add_unique(&compatible, brands.major_brand);
  if (miaf_holds(displayed)) {
    add_unique(&compatible, kMiaf);
    if (brands.major_brand == fourcc("avif")) {
      std::vector<uint32_t> profiles;
      add_avif_profile_brands(images, &profiles);
      for (uint32_t b : profiles) add_unique(&compatible, b);
    }
  }
  for (const auto& image : images) add_unique(&compatible, image->get_compatible_brand());
  return brands;
}

}  // namespace orvi
