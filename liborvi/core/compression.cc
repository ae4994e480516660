/*
 * Compresses byte buffers to raw deflate, zlib or brotli and turns such streams back into bytes,
 * to a new vector, to a caller's buffer, or to a bare count of the output size. Deflate and zlib
 * share the same zlib loops and differ only in the window bits passed in; brotli has parallel
 * loops of its own. The decoders for vectors and counts work through one fixed chunk, which a sink
 * takes after a decoding step and may refuse, and that is how the output cap is enforced. The
 * decoders for a caller's buffer write in place without a sink. Codec state lives within one call;
 * the one thing shared between calls is an atomic counter of decompressions.
 */
#include "core/compression.h"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>
#include <string>

namespace orvi {

namespace {

// Working buffer for one codec step, so memory beyond the collected output stays constant however
// far a stream expands.
constexpr size_t kChunkSize = 64 * 1024;

Error invalid_data(const std::string& what) {
  return Error(orvi_error_Invalid_input, orvi_suberror_Decompression_invalid_data, what);
}

Error output_too_large(size_t max_output_size) {
  return invalid_data("Decompressed data exceeds the maximum size of " +
                      std::to_string(max_output_size) + " bytes");
}

// Collects decompressed output without ever holding more than the cap (0: no
// cap). The buffer grows geometrically but its capacity is clamped to the cap.
class CappedOutput {
 public:
  explicit CappedOutput(size_t max_size) : m_max(max_size) {}

  // Returns false and stores nothing when the piece would pass the cap, so a refused piece is
  // never kept in part.
  bool append(const uint8_t* data, size_t n) {
    if (n == 0) return true;
    // The stored size never exceeds m_max, so the subtraction cannot wrap, whereas adding n to the
    // size first could. With a cap of 100 and 90 bytes held, 10 more fit and 11 are refused.
    if (m_max != 0 && n > m_max - m_out.size()) return false;
    size_t needed = m_out.size() + n;
    if (needed > m_out.capacity()) {
      // Doubling keeps the number of reallocations low. With 65536 bytes held at that capacity,
      // 20000 more and a cap of 100000, needed is 85536, doubling gives 131072 and the clamp
      // reserves 100000. The clamp cannot fall below needed, because the check above already held
      // needed to the cap.
      size_t grow = std::max(needed, m_out.capacity() * 2);
      if (m_max != 0) grow = std::min(grow, m_max);
      m_out.reserve(grow);
    }
    m_out.insert(m_out.end(), data, data + n);
    return true;
  }

  // Hands out a mutable reference so that the caller can move the bytes out once decoding has
  // succeeded.
  std::vector<uint8_t>& data() { return m_out; }

 private:
  size_t m_max;
  std::vector<uint8_t> m_out;
};

// windowBits: 15 for a zlib stream, -15 for raw deflate.
std::vector<uint8_t> deflate_with_window(const uint8_t* input, size_t size, int window_bits) {
  // Zero initialisation leaves the allocator hooks null, which makes zlib use its default
  // allocator, and starts with no input pending.
  z_stream strm{};
  if (deflateInit2(&strm, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    // An empty vector means failure. It cannot be mistaken for a result, since even empty input
    // compresses to a few bytes.
    return {};
  }

  std::vector<uint8_t> out;
  std::vector<uint8_t> chunk(kChunkSize);
  size_t consumed = 0;
  int ret;
  do {
    if (strm.avail_in == 0 && consumed < size) {
      // avail_in is an unsigned int, so larger input goes in slices. With a 32-bit unsigned int,
      // 5368709120 bytes are fed as 4294967295 and then 1073741825.
      size_t n = std::min<size_t>(size - consumed, UINT_MAX);
      strm.next_in = const_cast<Bytef*>(input + consumed);
      strm.avail_in = static_cast<uInt>(n);
      consumed += n;
    }
    // Z_FINISH is given as soon as the last slice has been handed over, and again on later rounds
    // until Z_STREAM_END, as zlib requires. Empty input gets it on the first round.
    int flush = (consumed == size) ? Z_FINISH : Z_NO_FLUSH;
    strm.next_out = chunk.data();
    strm.avail_out = static_cast<uInt>(chunk.size());
    ret = deflate(&strm, flush);
    if (ret == Z_STREAM_ERROR) {
      deflateEnd(&strm);
      return {};
    }
    // The part of the chunk that deflate filled is its size less the room left over, which may be
    // nothing while zlib is still buffering input.
    out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - strm.avail_out));
  } while (ret != Z_STREAM_END);

  deflateEnd(&strm);
  return out;
}

// Raised at the start of a decompression, so runs that fail count too. It is atomic because calls
// on different threads share it.
std::atomic<uint64_t> g_decompressions{0};

// Inflates the stream and hands the output to `sink` piece by piece; a sink
// that returns false (too much output) ends it with output_too_large.
template <typename Sink>
Error inflate_stream(const uint8_t* compressed, size_t compressed_size, size_t max_output_size,
                     int window_bits, Sink&& sink) {
  g_decompressions++;
  z_stream strm{};
  if (inflateInit2(&strm, window_bits) != Z_OK) {
    return Error(orvi_error_Memory_allocation_error, orvi_suberror_Compression_initialisation_error,
                 "Cannot initialise the zlib decoder");
  }

  std::vector<uint8_t> chunk(kChunkSize);
  size_t consumed = 0;
  bool stream_end = false;

  while (!stream_end) {
    if (strm.avail_in == 0 && consumed < compressed_size) {
      size_t n = std::min<size_t>(compressed_size - consumed, UINT_MAX);
      strm.next_in = const_cast<Bytef*>(compressed + consumed);
      strm.avail_in = static_cast<uInt>(n);
      consumed += n;
    }

    // The chunk is reused from its start on every round, so a sink must copy or count the bytes
    // before it returns.
    strm.next_out = chunk.data();
    strm.avail_out = static_cast<uInt>(chunk.size());
    int ret = inflate(&strm, Z_NO_FLUSH);

    size_t produced = chunk.size() - strm.avail_out;
    if (ret == Z_STREAM_END) {
      // The loop ends only after the sink below has taken this last piece. Input after the end of
      // the stream is not read.
      stream_end = true;
    } else if (ret == Z_BUF_ERROR) {
      // No progress possible: the input ended before the stream did.
      if (strm.avail_in == 0 && consumed == compressed_size && produced == 0) {
        inflateEnd(&strm);
        return invalid_data("Compressed data is truncated");
      }
    } else if (ret != Z_OK) {
      // The text is copied before the stream is torn down. zlib may leave msg null, for instance
      // when a stream asks for a preset dictionary, and a null pointer must not reach std::string.
      std::string msg = strm.msg ? strm.msg : "corrupt stream";
      inflateEnd(&strm);
      return invalid_data("Error while decompressing: " + msg);
    }

    if (!sink(chunk.data(), produced)) {
      inflateEnd(&strm);
      return output_too_large(max_output_size);
    }

    // Input that stops inside a header can be taken in with Z_OK and yield no output. With nothing
    // left to feed, another round could not get further, so the stream is reported as truncated
    // here.
    if (!stream_end && ret == Z_OK && produced == 0 && strm.avail_in == 0 &&
        consumed == compressed_size) {
      inflateEnd(&strm);
      return invalid_data("Compressed data is truncated");
    }
  }

  inflateEnd(&strm);
  return Error::Ok;
}

Result<std::vector<uint8_t>> inflate_with_window(const std::vector<uint8_t>& compressed,
                                                 size_t max_output_size, int window_bits) {
  CappedOutput output(max_output_size);
  Error err = inflate_stream(compressed.data(), compressed.size(), max_output_size, window_bits,
                             [&](const uint8_t* data, size_t n) { return output.append(data, n); });
  if (err) return err;
  // output.data() is an lvalue, so without the move the whole buffer would be copied into the
  // result.
  return std::move(output.data());
}

// A brotli decoder state, destroyed at the end of its scope.
using BrotliDecoder = std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)>;

BrotliDecoder new_brotli_decoder() {
  // Null arguments select brotli's default allocator. A failed creation gives an empty pointer,
  // for which unique_ptr does not call the deleter; callers test for it.
  return BrotliDecoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr),
                       &BrotliDecoderDestroyInstance);
}

Error brotli_init_error() {
  return Error(orvi_error_Memory_allocation_error, orvi_suberror_Compression_initialisation_error,
               "Cannot initialise the brotli decoder");
}

// What a decoding step that neither ended the stream nor wants more room
// for its output says about the stream.
Error brotli_failure(BrotliDecoderResult result, const BrotliDecoderState* state) {
  // The callers offer the whole input from the first step, so a request for more can only mean
  // that the stream was cut short.
  if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
    return invalid_data("Compressed data is truncated");
  }
  return invalid_data(std::string("Error while decompressing: ") +
                      BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state)));
}

// The brotli twin of inflate_stream.
template <typename Sink>
Error brotli_stream(const uint8_t* compressed, size_t compressed_size, size_t max_output_size,
                    Sink&& sink) {
  g_decompressions++;
  const BrotliDecoder state = new_brotli_decoder();
  if (!state) return brotli_init_error();

  std::vector<uint8_t> chunk(kChunkSize);
  // Brotli counts in size_t, so the input needs no slicing as it does for zlib. The decoder
  // advances next_in and available_in itself.
  size_t available_in = compressed_size;
  const uint8_t* next_in = compressed;

  for (;;) {
    size_t available_out = chunk.size();
    uint8_t* next_out = chunk.data();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);

    // The sink runs before the result is examined, so the final piece is delivered on success, and
    // passing the cap takes precedence over an error from the same step.
    if (!sink(chunk.data(), chunk.size() - available_out)) return output_too_large(max_output_size);

    if (result == BROTLI_DECODER_RESULT_SUCCESS) return Error::Ok;
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT)
      return brotli_failure(result, state.get());
  }
}

// A sink that only counts; past the cap (0: no cap) it stops the stream at
// cap + 1.
struct CountingSink {
  size_t max;
  // 64 bits wide whatever the size of size_t, so an uncapped count can pass 4 GiB on a 32-bit
  // platform.
  uint64_t total = 0;
  bool operator()(const uint8_t*, size_t n) {
    // total stays at or below max until the cap is passed, so the subtraction cannot wrap. With a
    // cap of 100, a first piece of 65536 bytes sets total to 101 and stops the stream.
    if (max != 0 && n > max - total) {
      total = uint64_t{max} + 1;
      return false;
    }
    total += n;
    return true;
  }
};

Result<uint64_t> counted_size(Error err, const CountingSink& sink) {
  // This test must come before the one for err: a stream stopped at the cap also carries the
  // output_too_large error, but here cap + 1 is the answer. Errors met below the cap are passed
  // on.
  if (sink.max != 0 && sink.total > sink.max) return sink.total;
  if (err) return err;
  return sink.total;
}

// Inflates into out[0, out_size). Once the buffer is full, one byte of
// scratch space tells a stream that ends there from one that goes on.
Error inflate_into(const uint8_t* compressed, size_t compressed_size, uint8_t* out, size_t out_size,
                   size_t* produced, int window_bits) {
  // On failure out may already hold part of the output, while *produced stays 0; it is set only
  // when the stream has ended properly.
  g_decompressions++;
  *produced = 0;
  z_stream strm{};
  if (inflateInit2(&strm, window_bits) != Z_OK) {
    return Error(orvi_error_Memory_allocation_error, orvi_suberror_Compression_initialisation_error,
                 "Cannot initialise the zlib decoder");
  }

  size_t consumed = 0;
  size_t written = 0;
  uint8_t scratch;
  for (;;) {
    if (strm.avail_in == 0 && consumed < compressed_size) {
      size_t n = std::min<size_t>(compressed_size - consumed, UINT_MAX);
      strm.next_in = const_cast<Bytef*>(compressed + consumed);
      strm.avail_in = static_cast<uInt>(n);
      consumed += n;
    }
    const bool full = written == out_size;
    // zlib needs room for at least one byte to make progress. For an out_size of 10, a 10-byte
    // stream reaches its end with the scratch byte untouched, while an 11-byte stream writes to it
    // and is refused. An out_size of 0 starts out full, so only an empty stream succeeds.
    const size_t room = full ? 1 : std::min<size_t>(out_size - written, UINT_MAX);
    strm.next_out = full ? &scratch : out + written;
    strm.avail_out = static_cast<uInt>(room);
    const int ret = inflate(&strm, Z_NO_FLUSH);
    const size_t got = room - strm.avail_out;

    // Checked before Z_STREAM_END, since the step that yields the surplus byte may also be the one
    // that ends the stream.
    if (full && got > 0) {
      inflateEnd(&strm);
      return output_too_large(out_size);
    }
    written += got;
    if (ret == Z_STREAM_END) break;
    // Z_BUF_ERROR only says that this step made no progress, so it is left to the truncation test
    // below.
    if (ret != Z_OK && ret != Z_BUF_ERROR) {
      std::string msg = strm.msg ? strm.msg : "corrupt stream";
      inflateEnd(&strm);
      return invalid_data("Error while decompressing: " + msg);
    }
    // No progress and nothing more to give: the input ended early.
    if (got == 0 && strm.avail_in == 0 && consumed == compressed_size) {
      inflateEnd(&strm);
      return invalid_data("Compressed data is truncated");
    }
  }

  inflateEnd(&strm);
  *produced = written;
  return Error::Ok;
}

}  // namespace

std::vector<uint8_t> compress_deflate(const uint8_t* input, size_t size) {
  // Negative window bits select raw deflate, without the header and Adler-32 checksum that a zlib
  // stream carries. The decoder must be given the same form.
  return deflate_with_window(input, size, -15);
}

std::vector<uint8_t> compress_zlib(const uint8_t* input, size_t size) {
  return deflate_with_window(input, size, 15);
}

std::vector<uint8_t> compress_brotli(const uint8_t* input, size_t size) {
  BrotliEncoderState* state = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return {};

  std::vector<uint8_t> out;
  std::vector<uint8_t> chunk(kChunkSize);
  size_t available_in = size;
  const uint8_t* next_in = input;

  for (;;) {
    size_t available_out = chunk.size();
    uint8_t* next_out = chunk.data();
    // All input is present from the start, so FINISH is requested on every call, and the loop only
    // drains output chunk by chunk.
    if (!BrotliEncoderCompressStream(state, BROTLI_OPERATION_FINISH, &available_in, &next_in,
                                     &available_out, &next_out, nullptr)) {
      BrotliEncoderDestroyInstance(state);
      return {};
    }
    out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - available_out));
    // Both conditions matter: leaving while the encoder still holds output would cut off the end
    // of the stream.
    if (BrotliEncoderIsFinished(state) && !BrotliEncoderHasMoreOutput(state)) break;
  }

  BrotliEncoderDestroyInstance(state);
  return out;
}

Result<std::vector<uint8_t>> decompress_deflate(const std::vector<uint8_t>& compressed,
                                                size_t max_output_size) {
  return inflate_with_window(compressed, max_output_size, -15);
}

Result<std::vector<uint8_t>> decompress_zlib(const std::vector<uint8_t>& compressed,
                                             size_t max_output_size) {
  return inflate_with_window(compressed, max_output_size, 15);
}

Result<std::vector<uint8_t>> decompress_brotli(const std::vector<uint8_t>& compressed,
                                               size_t max_output_size) {
  CappedOutput output(max_output_size);
  Error err = brotli_stream(compressed.data(), compressed.size(), max_output_size,
                            [&](const uint8_t* data, size_t n) { return output.append(data, n); });
  if (err) return err;
  return std::move(output.data());
}

Result<uint64_t> decompressed_size_deflate(const uint8_t* compressed, size_t compressed_size,
                                           size_t max_output_size) {
  CountingSink sink{max_output_size};
  // The sink is passed as an lvalue and bound by reference, so the total ends up in this object,
  // where counted_size reads it.
  Error err = inflate_stream(compressed, compressed_size, max_output_size, -15, sink);
  return counted_size(err, sink);
}

Result<uint64_t> decompressed_size_zlib(const uint8_t* compressed, size_t compressed_size,
                                        size_t max_output_size) {
  CountingSink sink{max_output_size};
  Error err = inflate_stream(compressed, compressed_size, max_output_size, 15, sink);
  return counted_size(err, sink);
}

Result<uint64_t> decompressed_size_brotli(const uint8_t* compressed, size_t compressed_size,
                                          size_t max_output_size) {
  CountingSink sink{max_output_size};
  Error err = brotli_stream(compressed, compressed_size, max_output_size, sink);
  return counted_size(err, sink);
}

uint64_t decompression_count() { return g_decompressions.load(); }

Error decompress_deflate_into(const uint8_t* compressed, size_t compressed_size, uint8_t* out,
                              size_t out_size, size_t* produced) {
  return inflate_into(compressed, compressed_size, out, out_size, produced, -15);
}

Error decompress_zlib_into(const uint8_t* compressed, size_t compressed_size, uint8_t* out,
                           size_t out_size, size_t* produced) {
  return inflate_into(compressed, compressed_size, out, out_size, produced, 15);
}

Error decompress_brotli_into(const uint8_t* compressed, size_t compressed_size, uint8_t* out,
                             size_t out_size, size_t* produced) {
  g_decompressions++;
  *produced = 0;
  const BrotliDecoder state = new_brotli_decoder();
  if (!state) return brotli_init_error();

  size_t available_in = compressed_size;
  const uint8_t* next_in = compressed;
  size_t written = 0;
  uint8_t scratch;
  for (;;) {
    // Once the buffer is full, one byte of scratch space tells a stream that
    // ends there from one that goes on.
    const bool full = written == out_size;
    // Same scheme as inflate_into, but the room is a size_t and needs no clamp to UINT_MAX.
    size_t available_out = full ? 1 : out_size - written;
    const size_t room = available_out;
    uint8_t* next_out = full ? &scratch : out + written;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    const size_t got = room - available_out;
    if (full && got > 0) return output_too_large(out_size);
    written += got;

    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      *produced = written;
      return Error::Ok;
    }
    // NEEDS_MORE_OUTPUT leads to another round, either into the rest of out or, once that is full,
    // into the scratch byte.
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT)
      return brotli_failure(result, state.get());
  }
}

}  // namespace orvi
