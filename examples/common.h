// Routines that every command-line tool of liborvi shares.
#ifndef ORVI_EXAMPLES_COMMON_H
#define ORVI_EXAMPLES_COMMON_H

#include <cstdint>
#include <functional>
#include <string>

#include "liborvi/orvi.h"

namespace orvi_examples {

// Prints the library's version and, for every codec plug-in that is
// registered, its name (which carries the version of the codec library it
// uses), to standard output.
void show_version();

// 0 when `filename` names a readable file that begins with a HEIF-family
// 'ftyp' box. Otherwise the problem is printed to standard error and the exit
// code to use is returned (1).
int check_for_valid_input_HEIF_file(const std::string& filename);

// Lists the decoders of every compression format, best first, to standard
// output.
void list_all_decoders();

// The four characters of a four-character code, most significant first.
// Bytes outside printable ASCII are shown as '.'.
std::string fourcc_to_string(uint32_t fourcc);

// The file name of the program: the last component of its invocation path.
std::string program_name(const char* argv0, const char* fallback);

// The first two lines of a tool's help text, on standard error: a blank, the
// program's name, "  liborvi version: " and the version, then a row of '-'
// one character longer than that line.
void print_help_title(const std::string& name);

// A C string from the library, "" for none.
inline const char* text_or_empty(const char* s) { return s ? s : ""; }

// The path without the suffix of its last component: "dir.old/photo.png"
// gives "dir.old/photo", and "dir.old/photo" stays as it is (a dot in a
// folder name is not a suffix). A leading dot of the file name ("dir/.hidden")
// is not a suffix either.
std::string path_without_suffix(const std::string& path);

// Flushes standard output. False, after a line on standard error, when
// anything written to it could not be written (a full disk, /dev/full, a
// closed pipe).
bool standard_output_written();

// Runs `write`, which writes the file `path` and says whether it succeeded.
// After a failure nothing half-written stays under that name: a regular file
// that the attempt made or changed is removed. A file that the attempt did
// not touch stays, and so does anything that is not a regular file (a
// device such as /dev/full, a pipe). Gives what `write` gave.
bool write_file_or_remove(const std::string& path, const std::function<bool()>& write);

// The PSNR in dB of the primary image of the HEIF file `filename` against
// `image`, over the colour channels both images have (Y, Cb, Cr or R, G, B and
// alpha). The file's image is decoded to the colourspace, chroma and bit depth
// of `image`. Identical images give 100. A negative value means the file could
// not be read or decoded, or no channel could be compared.
double compute_psnr(const orvi_image* image, const std::string& filename);

}  // namespace orvi_examples

#endif
