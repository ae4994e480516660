/*
 * Finds the 'dimg' inputs of derived images and decodes them so that an input with several uses
 * can be decoded once. One walk rejects reference cycles and too deep nesting; another counts the
 * uses of each decoded item, and the total is checked against the tile limit. The counts go into a
 * SharedDecodes object, which keeps a finished image while uses remain and the byte bound allows.
 * A SharedDecodeScope makes that object current for its thread, and decode_derived_input() goes
 * through it. Nested scopes join it, and other threads can open a scope on it, so a mutex guards
 * its state.
 */
#include "image-items/derived_image.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "core/context.h"
#include "core/file.h"
#include "image-items/predicted_image.h"

namespace orvi {

namespace {

Error derivation_error(const std::string& text) {
  return Error(orvi_error_Invalid_input, orvi_suberror_Unspecified, text);
}

Error too_deep() {
  return Error(orvi_error_Memory_allocation_error, orvi_suberror_Security_limit_exceeded,
               "Derived images are nested more than " + std::to_string(kMaxDerivationDepth) +
                   " levels deep");
}

// The facts this unit keeps with the file: the levels of derived images of
// an item and below it.
constexpr uint32_t kLevelsFact = fourcc("dlvl");

// Depth-first walk over the 'dimg' references of an item at `depth`: the
// levels of derived images at and below it (0 for an item without 'dimg'
// references). `on_path` holds the items of the current path; the levels
// of items walked before, in this walk or in another of the file, are
// taken as known, so that every item is expanded once.
Result<int> walk(const OrviFile& file, orvi_item_id id, int depth,
                 std::set<orvi_item_id>& on_path) {
  // An item met again on its own path is a cycle. One met again on another branch is not, as
  // on_path drops an item once its inputs are done.
  if (on_path.count(id)) {
    return Error(orvi_error_Invalid_input, orvi_suberror_Item_reference_cycle,
                 "Derived image " + std::to_string(id) +
                     " is derived from itself through its 'dimg' references");
  }
  ItemDataFacts& facts = file.item_data_facts();
  int levels = 0;
  if (auto known = facts.find(kLevelsFact, id)) {
    levels = static_cast<int>(known->size);
  } else {
    const auto inputs = file.get_iref_box()->get_references(id, fourcc("dimg"));
    if (!inputs.empty()) {
      if (depth >= kMaxDerivationDepth) return too_deep();
      on_path.insert(id);
      for (orvi_item_id to : inputs) {
        auto below = walk(file, to, depth + 1, on_path);
        if (!below) return below.error();
        // An item has one level more than its deepest input: a coded image has 0, a grid of such
        // images 1, an overlay of that grid 2.
        levels = std::max(levels, *below + 1);
      }
      on_path.erase(id);
    }
    // Kept only after all inputs were walked without error. The levels are counted from the item
    // downwards, so they hold at whatever depth the item is met again.
    facts.keep(kLevelsFact, id, {static_cast<uint64_t>(levels), Error::Ok});
  }
  // Needed for levels taken as known: no recursion ran for them here, so its own depth test did
  // not run either.
  if (levels > 0 && depth + levels > kMaxDerivationDepth) return too_deep();
  return levels;
}

// Every item that one decode of `root` takes pixels from, the root
// included, with the number of distinct derived items that decode it (0 for
// the root). Each item is visited once, so the walk takes one step per
// decoded input; the inputs form no cycle (check_derivation_graph).
std::map<orvi_item_id, uint32_t> decode_tree(const ImageItem& root) {
  // If the root decodes B and C, and B decodes C too, the counts become root 0, B 1 and C 2. C is
  // not listed a second time, since try_emplace finds it already there.
  std::map<orvi_item_id, uint32_t> uses{{root.get_id(), 0}};
  std::vector<std::shared_ptr<ImageItem>> todo = root.get_decoded_inputs();
  for (const auto& input : todo) uses[input->get_id()]++;
  while (!todo.empty()) {
    std::shared_ptr<ImageItem> item = std::move(todo.back());
    todo.pop_back();
    for (auto& input : item->get_decoded_inputs()) {
      auto [it, added] = uses.try_emplace(input->get_id(), 0);
      it->second++;
      if (added) todo.push_back(std::move(input));
    }
  }
  return uses;
}

uint64_t decode_limit(const ImageItem& item) {
  const orvi_security_limits* limits =
      item.get_context() ? item.get_context()->get_security_limits() : nullptr;
  return limits ? limits->max_number_of_tiles : 0;
}

Error too_many_decodes(orvi_item_id id, const std::string& decodes, uint64_t limit) {
  return Error(orvi_error_Memory_allocation_error, orvi_suberror_Security_limit_exceeded,
               "Derived image " + std::to_string(id) + " makes " + decodes +
                   " image decodes through its inputs, more than the limit of " +
                   std::to_string(limit) + " tiles");
}

uint64_t image_bytes(const OrviPixelImage& image) {
  uint64_t bytes = 0;
  for (orvi_channel c : image.get_channel_set()) {
    size_t stride = 0;
    if (image.get_plane(c, &stride)) bytes += uint64_t{stride} * image.get_height(c);
  }
  return bytes;
}

// Whether the image changes when its transformations are applied; an image
// without any decodes the same either way.
bool has_transformations(const ImageItem& item) {
  for (const auto& property : item.get_properties()) {
    const uint32_t type = property->get_short_type();
    if (type == fourcc("irot") || type == fourcc("imir") || type == fourcc("clap")) return true;
  }
  return false;
}

// Does not own the object: a SharedDecodeScope holds the shared pointer and puts the previous
// value back when it ends. Other threads do not see this value and need a scope of their own.
thread_local SharedDecodes* t_shared_decodes = nullptr;

// The bound is read at each decision to keep an image. It applies to each SharedDecodes object on
// its own, not to the sum of several.
std::atomic<uint64_t> g_kept_decode_bytes{kKeptDecodeBytes};

}  // namespace

std::vector<orvi_item_id> derived_image_inputs(const ImageItem& item) {
  auto file = item.get_file();
  if (!file || !file->get_iref_box()) return {};
  return file->get_iref_box()->get_references(item.get_id(), fourcc("dimg"));
}

Error check_derivation_graph(const ImageItem& item) {
  auto file = item.get_file();
  if (!file || !file->get_iref_box()) return Error::Ok;
  std::set<orvi_item_id> on_path;
  auto levels = walk(*file, item.get_id(), 0, on_path);
  return levels ? Error::Ok : levels.error();
}

// The decodes below one root, shared by the derived items in its tree. An object must be owned by
// a shared_ptr, as start_shared_decodes() makes it, because shared_from_this() is called on it.
class SharedDecodes : public std::enable_shared_from_this<SharedDecodes> {
 public:
  SharedDecodes(orvi_item_id root, std::map<orvi_item_id, uint32_t> uses, uint64_t limit)
      : m_root(root), m_uses(std::move(uses)), m_limit(limit) {}

  Result<std::shared_ptr<OrviPixelImage>> decode(const std::shared_ptr<ImageItem>& input,
                                                 const orvi_decoding_options& options);

 private:
  using Key = std::pair<orvi_item_id, bool>;  // the item, transformations ignored
  struct Kept {
    bool ready = false;  // else another thread decodes it
    std::shared_ptr<OrviPixelImage> image;
    uint64_t bytes = 0;
  };

  // Counts a use of the item; returns the uses still to come. At the last,
  // what is kept of the item goes.
  uint32_t take_use(orvi_item_id id);
  Error count_decode();

  const orvi_item_id m_root;
  // Guards the two maps and the two counters below; take_use() and count_decode() expect it to be
  // held.
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::map<orvi_item_id, uint32_t> m_uses;  // still to come
  std::map<Key, Kept> m_kept;
  uint64_t m_kept_bytes = 0;
  uint64_t m_decodes = 0;
  const uint64_t m_limit;
};

uint32_t SharedDecodes::take_use(orvi_item_id id) {
  auto uses = m_uses.find(id);
  if (uses == m_uses.end() || uses->second == 0) return 0;
  if (--uses->second != 0) return uses->second;
  for (bool ignored : {false, true}) {
    auto kept = m_kept.find({id, ignored});
    // An entry that is not ready stays: the thread that decodes it removes the mark itself.
    if (kept != m_kept.end() && kept->second.ready) {
      m_kept_bytes -= kept->second.bytes;
      m_kept.erase(kept);
    }
  }
  return 0;
}

Error SharedDecodes::count_decode() {
  // Counts the decodes that really run. An image that could not be kept is decoded again for its
  // next use, which the count made beforehand does not include. With a limit of 3 the fourth
  // decode fails; with 0 nothing is counted.
  if (m_limit != 0 && ++m_decodes > m_limit) {
    return too_many_decodes(m_root, "more than " + std::to_string(m_limit), m_limit);
  }
  return Error::Ok;
}

Result<std::shared_ptr<OrviPixelImage>> SharedDecodes::decode(
    const std::shared_ptr<ImageItem>& input, const orvi_decoding_options& options) {
  // Ignoring transformations makes a separate key only for an item that has some; otherwise both
  // kinds of request share one decode.
  const Key key{input->get_id(),
                options.ignore_transformations != 0 && has_transformations(*input)};
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    auto kept = m_kept.find(key);
    if (kept == m_kept.end()) break;
    if (kept->second.ready) {
      std::shared_ptr<OrviPixelImage> image = kept->second.image;
      take_use(key.first);
      return image;
    }
    m_changed.wait(lock);  // and then take it, or decode it here
  }
  if (Error err = count_decode()) return err;
  auto uses = m_uses.find(key.first);
  const bool again = uses != m_uses.end() && uses->second > 1;
  // For the last use nothing is marked or kept. take_use() also drops an image kept under the
  // item's other key, and the lock is released so that other decodes can go on meanwhile.
  if (!again) {
    take_use(key.first);
    lock.unlock();
    return input->decode_image(options, false, 0, 0);
  }

  // Decoded here while other uses wait; the mark goes however this ends.
  m_kept[key];
  // If decode_image() throws, this removes the mark and wakes the waiting threads, which would
  // otherwise wait forever. It locks the mutex itself, so it may act only while `lock` is
  // released.
  struct Unmark {
    SharedDecodes& self;
    const Key& key;
    bool done = false;
    ~Unmark() {
      if (done) return;
      std::lock_guard<std::mutex> guard(self.m_mutex);
      self.m_kept.erase(key);
      self.m_changed.notify_all();
    }
  } unmark{*this, key};
  lock.unlock();
  auto decoded = input->decode_image(options, false, 0, 0);
  const uint64_t bytes = decoded ? image_bytes(**decoded) : 0;
  // Nothing below throws: the mark is taken off here, under the lock.
  lock.lock();
  auto kept = m_kept.find(key);
  const uint64_t bound = g_kept_decode_bytes.load();
  // take_use() stands first because the use must be counted even when the decode failed. The kept
  // bytes are compared with the bound before the subtraction: if the bound was lowered to 100
  // while 120 bytes are kept, 100 - 120 would wrap to a huge value.
  if (take_use(key.first) > 0 && decoded && m_kept_bytes <= bound &&
      bytes <= bound - m_kept_bytes) {
    kept->second.ready = true;
    kept->second.image = *decoded;
    kept->second.bytes = bytes;
    m_kept_bytes += bytes;
  } else {
    m_kept.erase(kept);
  }
  unmark.done = true;
  m_changed.notify_all();
  return decoded;
}

Error check_derived_decodes(const ImageItem& item, std::map<orvi_item_id, uint32_t>& uses) {
  uses = decode_tree(item);
  const uint64_t limit = decode_limit(item);
  // The root is in the map but is no input of its own: 5 entries make 4 decodes.
  uint64_t decodes = uses.size() - 1;
  // An image predicted from others decodes them too.
  if (auto file = item.get_file()) {
    for (const auto& [id, count] : uses) {
      const uint64_t inputs = prediction_decodes(*file, id);
      // The sum stops at the largest value instead of wrapping, so a huge total cannot pass for a
      // small one.
      decodes = inputs > UINT64_MAX - decodes ? UINT64_MAX : decodes + inputs;
    }
  }
  if (limit != 0 && decodes > limit) {
    return too_many_decodes(item.get_id(), std::to_string(decodes), limit);
  }
  return Error::Ok;
}

void set_kept_decode_bytes(uint64_t bytes) { g_kept_decode_bytes = bytes; }

SharedDecodeScope::SharedDecodeScope(const ImageItem& item) : m_previous(t_shared_decodes) {
  if (t_shared_decodes) {  // joins the decodes of the item above
    m_decodes = t_shared_decodes->shared_from_this();
    return;
  }
  m_decodes = start_shared_decodes(item, m_error);
  if (m_decodes) t_shared_decodes = m_decodes.get();
}

// Returns null with `error` set when the inputs exceed the tile limit; otherwise `error` is Ok.
std::shared_ptr<SharedDecodes> start_shared_decodes(const ImageItem& item, Error& error) {
  std::map<orvi_item_id, uint32_t> uses;
  error = check_derived_decodes(item, uses);
  if (error) return nullptr;
  return std::make_shared<SharedDecodes>(item.get_id(), std::move(uses), decode_limit(item));
}

SharedDecodeScope::SharedDecodeScope(std::shared_ptr<SharedDecodes> decodes)
    : m_decodes(std::move(decodes)), m_previous(t_shared_decodes) {
  if (m_decodes) t_shared_decodes = m_decodes.get();
}

SharedDecodeScope::~SharedDecodeScope() { t_shared_decodes = m_previous; }

std::shared_ptr<SharedDecodes> current_shared_decodes() {
  return t_shared_decodes ? t_shared_decodes->shared_from_this() : nullptr;
}

Result<std::shared_ptr<OrviPixelImage>> decode_derived_input(
    const std::shared_ptr<ImageItem>& input, const orvi_decoding_options& options) {
  // Outside a scope each call decodes anew, with neither sharing nor a count against the limit.
  if (t_shared_decodes) return t_shared_decodes->decode(input, options);
  return input->decode_image(options, false, 0, 0);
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
  // The result keeps the order of the references, and a single id that is not an image fails the
  // whole call.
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
  // The callbacks are optional: one that is null is skipped, here and in the two functions below.
  if (options.start_progress) options.start_progress(step, max, options.progress_user_data);
}

void progress_step(const orvi_decoding_options& options, orvi_progress_step step, int progress) {
  if (options.on_progress) options.on_progress(step, progress, options.progress_user_data);
}

void progress_end(const orvi_decoding_options& options, orvi_progress_step step) {
  if (options.end_progress) options.end_progress(step, options.progress_user_data);
}

}  // namespace orvi
