/*
 * Lets the base class assemble the plug-in's pieces, then reads the main header back from the
 * resulting codestream to build the j2kH box. The order matters, since the number of components is
 * known only from that header.
 */
#include "encoder_jpeg2000.h"

#include <memory>

#include "core/boxes/box_j2kH.h"
#include "j2k_header.h"

namespace orvi {

Error Encoder_JPEG2000::assemble(const std::vector<Piece>& pieces, CodedImageData* coded) const {
  if (Error err = Encoder_plugin::assemble(pieces, coded)) return err;

  auto header = parse_j2k_main_header(coded->bitstream.data(), coded->bitstream.size());
  if (!header) {
    return Error(orvi_error_Encoder_plugin_error, orvi_suberror_Unspecified,
                 "JPEG 2000 encoder plugin returned no codestream: " + header.error().message);
  }

  auto j2kH = std::make_shared<Box_j2kH>();
  // A grey or colour image with one more component: the last one is alpha.
  const size_t n = header->components.size();
  if (n == 2 || n == 4) {
    auto cdef = std::make_shared<Box_cdef>();
    for (size_t i = 0; i + 1 < n; i++) {
      // Channel, type (0 colour, 1 opacity) and association. Four components give {0,0,1},
      // {1,0,2}, {2,0,3} and {3,1,0}, where association 0 means the whole image.
      cdef->add_channel({static_cast<uint16_t>(i), 0, static_cast<uint16_t>(i + 1)});
    }
    cdef->add_channel({static_cast<uint16_t>(n - 1), 1, 0});
    j2kH->append_child_box(cdef);
  }
  coded->properties.push_back(j2kH);
  return Error::Ok;
}

}  // namespace orvi
