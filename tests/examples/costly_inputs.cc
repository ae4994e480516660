/*
 * Builds a fixed set of small generated files and writes them into a test folder. The first write
 * builds them all in memory, and later writes in the process only copy those bytes to disk. A
 * caller asks for a folder named after its tool and gets it back already filled.
 */
#include "costly_inputs.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/bombs.h"
#include "support/codec_file_builder.h"
#include "support/codec_streams.h"
#include "support/derived_builder.h"
#include "support/heif_builder.h"
#include "tool_runner.h"

namespace costly_inputs {

namespace fs = std::filesystem;
namespace db = derived_builder;
using heif_builder::Bytes;

namespace {

std::vector<std::pair<std::string, Bytes>> make_files() {
  std::string path;
  const Bytes leaf = codec_streams::x265_stream(codec_streams::Picture(64, 64, "420", 8), &path);
  // The lambda holds the stream by reference, which is enough because the trees that use it are
  // built before this function returns.
  auto hevc_leaf = [&](heif_builder::File& f, heif_builder::Item& item) {
    codec_files::hevc_item_from_annexb(leaf, f, item);
    // Construction method 1 makes the item's extents offsets into the idat box instead of the
    // file.
    item.construction_method = 1;
  };
  using heif_builder::build;
  return {
      {"hevc-tree-2.bin", build(db::distinct_grid_tree(15, 17, 2, true, 64, 64, hevc_leaf))},
      {"hevc-tree-3.bin", build(db::distinct_grid_tree(15, 17, 3, true, 64, 64, hevc_leaf))},
      {"unci-tree-3.bin",
       build(db::distinct_grid_tree(15, 17, 3, false, 1, 1, db::grey_unci_leaf))},
      {"layers-4000.bin", build(db::overlay_of_one_layer(4096, 4096, 4000, 64, 64))},
      {"layers-65535.bin", build(db::overlay_of_one_layer(4096, 4096, 65535, 64, 64))},
      {"xmp-400m.bin", bombs::xmp_deflate_zeros(uint64_t{400} << 20)},
      {"canvas-16384.bin", build(db::overlay_of_one_layer(16384, 16384, 1, 8, 0))},
  };
}

}  // namespace

void write_all(const fs::path& dir) {
  static const std::vector<std::pair<std::string, Bytes>> files = make_files();
  for (const auto& [name, bytes] : files) {
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
}

fs::path folder(const std::string& tool) {
  const fs::path dir = orvi_tool_test::case_dir(tool, "costly inputs");
  write_all(dir);
  return dir;
}

}  // namespace costly_inputs
