#include "image-items/derived_image.h"

#include <algorithm>
#include <map>
#include <string>

#include "core/context.h"
#include "core/file.h"
#include "image-items/predicted_image.h"

namespace orvi {

namespace {

Error derivation_error(const std::string& text) {
  return Error(orvi_error_Invalid_input, orvi_suberror_Unspecified, text);
}

// Depth-first walk over the 'dimg' references. `state`: 1 while an item is
// on the current path, 2 once it and everything below it are checked.
using Graph = std::map<orvi_item_id, std::vector<orvi_item_id>>;

Error walk(const Graph& graph, orvi_item_id id, int depth, std::map<orvi_item_id, int>& state) {
  auto it = state.find(id);
  if (it != state.end()) {
    if (it->second == 1) {
      return Error(orvi_error_Invalid_input, orvi_suberror_Item_reference_cycle,
                   "Derived image " + std::to_string(id) +
                       " is derived from itself through its 'dimg' references");
    }
    return Error::Ok;
  }
  auto inputs = graph.find(id);
  if (inputs == graph.end()) {
    state[id] = 2;
    return Error::Ok;
  }
  if (depth >= kMaxDerivationDepth) {
    return Error(orvi_error_Memory_allocation_error, orvi_suberror_Security_limit_exceeded,
                 "Derived images are nested more than " + std::to_string(kMaxDerivationDepth) +
                     " levels deep");
  }
  state[id] = 1;
  for (orvi_item_id to : inputs->second) {
    if (Error err = walk(graph, to, depth + 1, state)) return err;
  }
  state[id] = 2;
  return Error::Ok;
}

// Image decodes that one decode of `id` may make at most, the item itself
// included (saturating at UINT64_MAX): a grid's tiles count at each of their
// places, though a grid decodes a repeated tile once. Items that lie on a cycle or too deep have
// been refused when they were loaded (check_derivation_graph), the walk stops at that depth all the
// same; every item is counted once, so the walk takes one step per reference.
uint64_t count_decodes(const OrviFile& file, const Graph& graph, orvi_item_id id,
                       std::map<orvi_item_id, uint64_t>& counted, int depth) {
  auto done = counted.find(id);
  if (done != counted.end()) return done->second;
  // An image predicted from others decodes them too.
  uint64_t total = 1 + prediction_decodes(file, id);
  auto inputs = graph.find(id);
  if (inputs != graph.end() && depth <= kMaxDerivationDepth) {
    const uint32_t type = file.get_item_type_4cc(id);
    std::vector<orvi_item_id> decoded;
    if (type == fourcc("grid")) {
      decoded = inputs->second;  // each place, repeated tiles too
    } else if (type == fourcc("iovl")) {
      decoded = inputs->second;  // each layer once
      std::sort(decoded.begin(), decoded.end());
      decoded.erase(std::unique(decoded.begin(), decoded.end()), decoded.end());
    } else if (type == fourcc("iden")) {
      decoded.push_back(inputs->second[0]);
    }
    for (orvi_item_id input : decoded) {
      const uint64_t below = count_decodes(file, graph, input, counted, depth + 1);
      total = below > UINT64_MAX - total ? UINT64_MAX : total + below;
    }
  }
  counted[id] = total;
  return total;
}

// The facts this unit keeps with the file: the decodes of each derived item.
constexpr uint32_t kDecodesFact = fourcc("dcnt");

Graph dimg_graph(const OrviFile& file) {
  Graph graph;
  for (const auto& ref : file.get_iref_box()->get_all_references()) {
    if (ref.header.get_short_type() != fourcc("dimg") || ref.to_item_ID.empty()) continue;
    auto& to = graph[ref.from_item_ID];
    to.insert(to.end(), ref.to_item_ID.begin(), ref.to_item_ID.end());
  }
  return graph;
}

}  // namespace

std::vector<orvi_item_id> derived_image_inputs(const ImageItem& item) {
  auto file = item.get_file();
  if (!file || !file->get_iref_box()) return {};
  return file->get_iref_box()->get_references(item.get_id(), fourcc("dimg"));
}

Error check_derivation_graph(const ImageItem& item) {
  auto file = item.get_file();
  if (!file || !file->get_iref_box()) return Error::Ok;
  std::map<orvi_item_id, int> state;
  return walk(dimg_graph(*file), item.get_id(), 0, state);
}

Error check_derived_decodes(const ImageItem& item) {
  auto file = item.get_file();
  const orvi_security_limits* limits =
      item.get_context() ? item.get_context()->get_security_limits() : nullptr;
  if (!file || !file->get_iref_box() || !limits || limits->max_number_of_tiles == 0) {
    return Error::Ok;
  }
  // Counted once for the file: a nested derived image asks again for each
  // of its decodes.
  ItemDataFacts& facts = file->item_data_facts();
  uint64_t total = 0;
  if (auto known = facts.find(kDecodesFact, item.get_id())) {
    total = known->size;
  } else {
    std::map<orvi_item_id, uint64_t> counted;
    const Graph graph = dimg_graph(*file);
    total = count_decodes(*file, graph, item.get_id(), counted, 0);
    // The derived images below are asked again when they decode.
    for (const auto& [id, decodes] : counted) {
      if (graph.count(id)) facts.keep(kDecodesFact, id, {decodes, Error::Ok});
    }
  }
  // The decodes below the item: its own count less itself.
  const uint64_t decodes = total - 1;
  if (decodes > limits->max_number_of_tiles) {
    return Error(orvi_error_Memory_allocation_error, orvi_suberror_Security_limit_exceeded,
                 "Derived image " + std::to_string(item.get_id()) + " makes " +
                     std::to_string(decodes) +
                     " image decodes through its inputs, more than the limit of " +
                     std::to_string(limits->max_number_of_tiles) + " tiles");
  }
  return Error::Ok;
}

Result<std::vector<std::shared_ptr<ImageItem>>> resolve_derived_inputs(const ImageItem& item,
                                                                       uint64_t expected) {
  const std::string name = fourcc_to_string(item.get_infe_type());
  auto ids = derived_image_inputs(item);
  if (ids.empty()) {
    return derivation_error("Derived image " + std::to_string(item.get_id()) + " ('" + name +
                            "') has no 'dimg' reference to its input images");
  }
  if (expected != 0 && ids.size() != expected) {
    return Error(orvi_error_Invalid_input, orvi_suberror_Missing_grid_images,
                 "Derived image " + std::to_string(item.get_id()) + " ('" + name + "') announces " +
                     std::to_string(expected) + " input images but has " +
                     std::to_string(ids.size()) + " 'dimg' references");
  }
  std::vector<std::shared_ptr<ImageItem>> inputs;
  inputs.reserve(ids.size());
  for (orvi_item_id id : ids) {
    auto input = item.get_context() ? item.get_context()->get_image(id) : nullptr;
    if (!input) {
      return Error(orvi_error_Invalid_input, orvi_suberror_Nonexisting_item_referenced,
                   "Derived image " + std::to_string(item.get_id()) + " refers to item " +
                       std::to_string(id) + ", which is not an image");
    }
    inputs.push_back(std::move(input));
  }
  return inputs;
}

Result<std::vector<uint8_t>> read_derived_item_data(const ImageItem& item) {
  auto file = item.get_file();
  if (!file) return derivation_error("Item belongs to no file");
  std::vector<uint8_t> data;
  if (Error err = file->append_item_data(item.get_id(), data)) return err;
  return data;
}

void progress_start(const orvi_decoding_options& options, orvi_progress_step step, int max) {
  if (options.start_progress) options.start_progress(step, max, options.progress_user_data);
}

void progress_step(const orvi_decoding_options& options, orvi_progress_step step, int progress) {
  if (options.on_progress) options.on_progress(step, progress, options.progress_user_data);
}

void progress_end(const orvi_decoding_options& options, orvi_progress_step step) {
  if (options.end_progress) options.end_progress(step, options.progress_user_data);
}

}  // namespace orvi
