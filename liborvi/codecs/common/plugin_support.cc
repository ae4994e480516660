/*
 * Gives codec plug-ins their error texts, parameter parsing, limit and thread-count helpers, plane
 * copies and a queue of coded units. Failures with their own text end in fail(), which keeps the
 * text in a string of the calling thread and returns a pointer into it; fail_format() builds the
 * text first and then goes the same way. Where memory itself has run out, a literal text is
 * returned instead. UnitQueue takes units through push() until flush() and hands them out in order
 * through next(), which empties the queue once it is drained.
 */
#include "plugin_support.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

namespace orvi_plugin {

namespace {

// The texts of the errors, one per thread, under a thread key. A module's
// own thread_local storage would not do: a loaded module's thread-local data
// is allocated on a thread's first use of it, and glibc ends the process
// when that allocation, or the registration of the destructor, finds no
// memory; a failure for lack of memory must end in an error instead.
class ThreadMessages {
 public:
  // The key's destructor frees a thread's text when that thread exits. If no key can be made,
  // m_ready stays false and get() returns null.
  ThreadMessages() { m_ready = pthread_key_create(&m_key, free_message) == 0; }
  ~ThreadMessages() {
    // The module is unloaded: the destructor must not be called any more.
    if (!m_ready) return;
    m_ready = false;
    // pthread_key_delete runs no destructors, so the calling thread's text is freed by hand, while
    // the key can still be read.
    free_message(pthread_getspecific(m_key));
    pthread_key_delete(m_key);
  }
  ThreadMessages(const ThreadMessages&) = delete;
  ThreadMessages& operator=(const ThreadMessages&) = delete;

  // The calling thread's text, or null when there is no memory for it.
  std::string* get() {
    if (!m_ready) return nullptr;
    auto* message = static_cast<std::string*>(pthread_getspecific(m_key));
    if (message != nullptr) return message;
    message = new (std::nothrow) std::string;
    // A string that the key does not hold could neither be found by the next call nor freed at
    // thread exit, so it is deleted here.
    if (message != nullptr && pthread_setspecific(m_key, message) != 0) {
      delete message;
      message = nullptr;
    }
    return message;
  }

 private:
  static void free_message(void* message) { delete static_cast<std::string*>(message); }

  pthread_key_t m_key{};
  bool m_ready = false;
};

ThreadMessages g_messages;

}  // namespace

orvi_error fail(orvi_error_code code, orvi_suberror_code sub, std::string text) {
  std::string* message = g_messages.get();
  if (message == nullptr) return {code, sub, "Out of memory for the error text of a plug-in"};
  *message = std::move(text);
  // The pointer is taken after the move, so it points into the thread's string and not into the
  // parameter.
  return {code, sub, message->c_str()};
}

orvi_error fail_format(orvi_error_code code, orvi_suberror_code sub, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The measuring pass uses up args, so the writing pass needs a copy made beforehand.
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  // The extra byte is the terminator, which lands on the string's own: "%d" with 42 gives n = 2, a
  // text of 2 characters and a bound of 3.
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return fail(code, sub, std::move(text));
}

void no_plugin_state() {}

bool append_bytes(std::vector<uint8_t>* to, const void* data, size_t size) {
  if (size == 0) return true;
  const auto* bytes = static_cast<const uint8_t*>(data);
  try {
    to->insert(to->end(), bytes, bytes + size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool in_list(const char* const* list, const char* value) {
  for (; *list != nullptr; list++) {
    if (std::strcmp(*list, value) == 0) return true;
  }
  return false;
}

orvi_chroma chroma_of(const std::string& value) {
  if (value == "444") return orvi_chroma_444;
  if (value == "422") return orvi_chroma_422;
  return orvi_chroma_420;
}

const char* chroma_name(orvi_chroma chroma) {
  switch (chroma) {
    case orvi_chroma_422:
      return "422";
    case orvi_chroma_444:
      return "444";
    default:
      return "420";
  }
}

bool parse_integer(const char* text, int minimum, int maximum, int* out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  // end == text catches text without digits, and *end catches a tail such as the "x" of "12x". The
  // range is checked on the long, before the narrowing to int.
  if (end == text || *end != '\0' || v < minimum || v > maximum) return false;
  *out = static_cast<int>(v);
  return true;
}

bool parse_boolean(const char* text, bool* out) {
  if (!std::strcmp(text, "1") || !std::strcmp(text, "true")) {
    *out = true;
    return true;
  }
  if (!std::strcmp(text, "0") || !std::strcmp(text, "false")) {
    *out = false;
    return true;
  }
  return false;
}

const char* after_prefix(const char* name, const char* prefix) {
  const size_t n = std::strlen(prefix);
  // "x265:preset" with prefix "x265:" gives "preset"; a name equal to the prefix gives an empty
  // string, not null.
  return std::strncmp(name, prefix, n) == 0 ? name + n : nullptr;
}

orvi_error refuse_lossless(int lossless, const char* text) {
  if (lossless)
    return fail(orvi_error_Unsupported_feature, orvi_suberror_Invalid_parameter_value, text);
  return orvi_error_ok;
}

orvi_error get_no_lossless(void*, int* lossless) {
  if (lossless == nullptr) return kNullPassed;
  *lossless = 0;
  return orvi_error_ok;
}

orvi_error set_no_boolean(void*, const char*, int) { return orvi_error_unsupported_parameter; }

orvi_error get_no_boolean(void*, const char*, int*) { return orvi_error_unsupported_parameter; }

const orvi_security_limits* limits_or_global(const orvi_security_limits* limits) {
  return limits != nullptr ? limits : orvi_get_global_security_limits();
}

bool exceeds_pixel_limit(uint64_t width, uint64_t height, const orvi_security_limits* limits) {
  // Both factors are below 2^32, so the product fits 64 bits.
  return limits != nullptr && exceeds(width * height, limits->max_image_size_pixels);
}

int available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  // Reached when the affinity cannot be read, for instance when the system's mask is larger than
  // cpu_set_t. hardware_concurrency() may return 0, hence the floor of 1.
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int bounded_threads(int maximum) {
  // std::clamp needs its upper bound to be no lower than its lower one, so a maximum of 0 or less
  // counts as 1.
  return std::clamp(available_processors(), 1, std::max(1, maximum));
}

int decoding_threads(int threads) { return threads >= 1 ? threads : available_processors(); }

void copy_rows(uint8_t* dst, size_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
               size_t row_bytes, int rows) {
  for (int y = 0; y < rows; y++) {
    // The source offset is computed signed, so a negative src_stride walks upwards through memory.
    std::memcpy(dst + static_cast<size_t>(y) * dst_stride,
                src + static_cast<ptrdiff_t>(y) * src_stride, row_bytes);
  }
}

orvi_error add_plane_copy(orvi_image* image, orvi_channel channel, int width, int height, int depth,
                          const uint8_t* src, ptrdiff_t src_stride, const char* library) {
  orvi_error err = orvi_image_add_plane(image, channel, width, height, depth);
  if (err.code != orvi_error_Ok) return err;
  size_t dst_stride = 0;
  uint8_t* dst = orvi_image_get_plane2(image, channel, &dst_stride);
  // Samples deeper than 8 bits take two bytes: a row of 5 samples at 10 bits is 10 bytes.
  const size_t row_bytes = static_cast<size_t>(width) * (depth > 8 ? 2 : 1);
  // The sign is tested before the cast, since a negative stride would become a huge size_t and
  // pass as long enough.
  if (src == nullptr || dst == nullptr || src_stride < 0 ||
      static_cast<size_t>(src_stride) < row_bytes || dst_stride < row_bytes) {
    return fail(orvi_error_Decoder_plugin_error, orvi_suberror_Unspecified,
                std::string(library) + " returned a plane without data");
  }
  copy_rows(dst, dst_stride, src, src_stride, row_bytes, height);
  return orvi_error_ok;
}

void copy_padded(uint8_t* dst, size_t dst_stride, const uint8_t* src, size_t src_stride,
                 uint32_t width, uint32_t height, uint32_t padded_width, uint32_t padded_height,
                 int bytes) {
  const size_t sample = static_cast<size_t>(bytes);
  for (uint32_t y = 0; y < padded_height; y++) {
    // Rows past the last one read row height - 1 again: with height 3 and padded_height 4, y = 3
    // copies row 2. Width and height must be at least 1, or the unsigned subtractions wrap.
    const uint8_t* s = src + static_cast<size_t>(std::min(y, height - 1)) * src_stride;
    uint8_t* d = dst + static_cast<size_t>(y) * dst_stride;
    std::memcpy(d, s, width * sample);
    const uint8_t* last = s + (width - 1) * sample;
    for (uint32_t x = width; x < padded_width; x++) std::memcpy(d + x * sample, last, sample);
  }
}

orvi_error UnitQueue::push(const void* data, size_t size, uintptr_t user_data,
                           const std::vector<uint8_t>* prefix, const char* format) {
  if (m_flushed) {
    return fail(orvi_error_Usage_error, orvi_suberror_Unspecified,
                std::string(format) + " data pushed after the end of the stream");
  }
  // Built from a literal, so that reporting the lack of memory needs no allocation.
  const orvi_error no_memory = {orvi_error_Memory_allocation_error, orvi_suberror_Unspecified,
                                "Cannot hold the coded data"};
  try {
    Unit unit;
    unit.user_data = user_data;
    if (prefix) unit.data = *prefix;
    // The unit is still local here, so a failure leaves the queue as it was.
    if (!append_bytes(&unit.data, data, size)) return no_memory;
    m_units.push_back(std::move(unit));
  } catch (const std::bad_alloc&) {
    return no_memory;
  }
  return {orvi_error_Ok, orvi_suberror_Unspecified, "Success"};
}

UnitQueue::Unit* UnitQueue::next() {
  // Swapping with an empty vector releases the storage of the unit handed out last, where clear()
  // would keep its capacity. The entry itself stays, so the indices still hold.
  if (m_next > 0) std::vector<uint8_t>().swap(m_units[m_next - 1].data);
  // The pointer leads into m_units, which a later push may reallocate, so the caller must be done
  // with the unit before pushing again.
  if (m_next < m_units.size()) return &m_units[m_next++];
  // After two pushes, the third call gets here. Until then empty() is false, though pending()
  // already is too; the flushed flag is kept.
  m_units.clear();
  m_next = 0;
  return nullptr;
}

}  // namespace orvi_plugin
