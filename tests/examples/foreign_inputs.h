// The files of the test generator foreign_files, written for the tools'
// tables: files of other writers that the library reads although they stray
// from what its own writer makes.
#ifndef ORVI_TESTS_EXAMPLES_FOREIGN_INPUTS_H
#define ORVI_TESTS_EXAMPLES_FOREIGN_INPUTS_H

#include <filesystem>

namespace foreign_inputs {

// Writes into the folder:
//  iinf-v2.bin           iinf_of_version(2): images 1 (primary, picture 0)
//                         and 2 (picture 1), 8 x 6
//  gain-map.bin          gain_map_primary(true): the tmap primary gives way
//                         to image 1 (picture 0)
//  gain-map-no-altr.bin  gain_map_primary(false)
//  tail-4.bin, tail-past-end.bin  iinf_of_version(0) with the short tail and
//                         with the tail that claims a box past the end
//  mdat-cut.bin          iinf_of_version(0) without the last 10 bytes of
//                         its mdat
//  seq-no-pitm.bin, seq-no-iloc.bin  av1_sequence_without() of one 64 x 48
//                         aomenc frame; seq.yuv its planes as dav1d decodes
//                         them
//  av1-422-as-444.bin    a 64 x 48 4:2:2 aomenc frame under an av1C of 4:4:4;
//                         av1-422.yuv as dav1d decodes it
//  av1-two-headers.bin   a 64 x 48 frame whose data carries a 96 x 80
//                         image's sequence header before its own
//  av1-governing-mismatch.bin  the 96 x 80 header last before the 64 x 48
//                         frame
//  hevc-two-sps.bin      a 64 x 48 x265 picture with a second SPS (id 1,
//                         32 x 16)
//  hevc-governing-mismatch.bin  the SPS of id 0 says 32 x 16, the one of
//                         id 1 64 x 48
void write_all(const std::filesystem::path& dir);

}  // namespace foreign_inputs

#endif
