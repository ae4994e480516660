// Writes the seed files of other writers' layouts (a later iinf version, a
// primary item with alternatives, junk after the last box) into the current
// directory, built with the independent test builders:
//   g++ -std=c++20 -I../../tests make_foreign_seeds.cc ../../tests/support/foreign_files.cc \
//       ../../tests/support/codec_file_builder.cc ../../tests/support/derived_builder.cc \
//       ../../tests/support/heif_builder.cc ../../tests/support/track_builder.cc \
//       ../../tests/support/undecodable_files.cc ../../tests/support/unci_builder.cc
//   cd file && ../a.out
#include <fstream>
#include <string>

#include "support/foreign_files.h"

namespace ff = foreign_files;

namespace {

void save(const std::string& name, const ff::Bytes& bytes) {
  std::ofstream out(name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main() {
  save("iinf_version_2.heif", ff::iinf_of_version(2));
  save("altr_tmap_primary.heif", ff::gain_map_primary(true));
  save("tail_4_bytes.heif", ff::with_tail(ff::iinf_of_version(0), ff::short_tail()));
  save("tail_box_past_end.heif",
       ff::with_tail(ff::iinf_of_version(0), ff::tail_claiming_box_past_end()));
  return 0;
}
