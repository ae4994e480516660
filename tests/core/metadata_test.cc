// Metadata items read back through the core: the size after decompression
// learnt once, the data inflated straight into the caller's buffer, and the
// bound on how far a block may inflate beyond its stored size.
#include "core/metadata.h"

#include <brotli/encode.h>

#include <catch2/catch_test_macros.hpp>
#include <string>
#include <vector>

#include "core/compression.h"
#include "core/context.h"
#include "core/security_limits.h"
#include "support/bombs.h"
#include "support/memory_probe.h"

using namespace orvi;

namespace {

constexpr uint64_t MiB = 1024 * 1024;

// An XMP packet of the usual form: a few properties and the customary
// whitespace padding at its end.
std::vector<uint8_t> xmp_packet() {
  std::string x =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
  for (int i = 0; i < 200; i++) {
    x += " <rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
         "dc:format=\"image/heic\" xmp:Rating=\"" +
         std::to_string(i % 5) + "\"/>\n";
  }
  x += "</rdf:RDF></x:xmpmeta>\n";
  for (int i = 0; i < 40; i++) x += std::string(99, ' ') + "\n";
  x += "<?xpacket end=\"w\"?>";
  return {x.begin(), x.end()};
}

std::vector<uint8_t> brotli_best(const std::vector<uint8_t>& data) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  std::vector<uint8_t> out(size);
  REQUIRE(BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_TEXT,
                                data.size(), data.data(), &size, out.data()));
  out.resize(size);
  return out;
}

}  // namespace

TEST_CASE("a compressed metadata block is inflated once to learn its size, then into the buffer") {
  const auto packet = xmp_packet();
  struct Case {
    const char* name;
    std::vector<uint8_t> stored;
    const char* encoding;
  };
  const Case cases[] = {
      {"plain", packet, ""},
      {"deflate", compress_deflate(packet.data(), packet.size()), "deflate"},
      {"zlib under the name deflate", compress_zlib(packet.data(), packet.size()), "deflate"},
      {"zlib", compress_zlib(packet.data(), packet.size()), "compress_zlib"},
      {"brotli at its best", brotli_best(packet), "br"},
  };
  for (const Case& c : cases) {
    INFO(c.name);
    OrviContext ctx;
    const auto bytes = bombs::image_with_metadata(c.stored, c.encoding);
    REQUIRE_FALSE(ctx.read_from_memory(bytes.data(), bytes.size(), true));
    const OrviFile& file = *ctx.get_file();

    const uint64_t before = decompression_count();
    for (int i = 0; i < 3; i++) {
      auto size = metadata_item_size(file, 2);
      INFO(size.error().message);
      REQUIRE(size);
      CHECK(*size == packet.size());
    }
    const bool compressed = *c.encoding != 0;
    CHECK(decompression_count() - before == (compressed ? 1 : 0));

    std::vector<uint8_t> out(packet.size());
    REQUIRE_FALSE(read_metadata_item_into(file, 2, out.data(), out.size()));
    CHECK(out == packet);
    CHECK(decompression_count() - before <= (compressed ? 3 : 0));
    // A buffer of another size is refused before anything is written.
    std::vector<uint8_t> small(packet.size() - 1);
    CHECK(read_metadata_item_into(file, 2, small.data(), small.size()));
  }
}

TEST_CASE("a metadata block may inflate to a fixed multiple of its stored size") {
  struct Case {
    const char* name;
    std::vector<uint8_t> stored;
    const char* encoding;
    uint64_t inflated;
    bool readable;
  };
  const std::vector<uint8_t> zeros_64k(64 * 1024, 0), zeros_16m(16 * MiB, 0);
  const Case cases[] = {
      // Deflate cannot go past the bound at all.
      {"16 MiB of zeros, deflate", compress_deflate(zeros_16m.data(), zeros_16m.size()), "deflate",
       16 * MiB, true},
      // Small blocks may always inflate to 64 KiB.
      {"64 KiB of zeros, brotli", compress_brotli(zeros_64k.data(), zeros_64k.size()), "br",
       64 * 1024, true},
      {"16 MiB of zeros, brotli", compress_brotli(zeros_16m.data(), zeros_16m.size()), "br",
       16 * MiB, false},
  };
  for (const Case& c : cases) {
    INFO(c.name << ": " << c.stored.size() << " bytes stored");
    OrviContext ctx;
    const auto bytes = bombs::image_with_metadata(c.stored, c.encoding);
    REQUIRE_FALSE(ctx.read_from_memory(bytes.data(), bytes.size(), true));
    auto size = metadata_item_size(*ctx.get_file(), 2);
    if (c.readable) {
      INFO(size.error().message);
      REQUIRE(size);
      CHECK(*size == c.inflated);
    } else {
      REQUIRE_FALSE(size);
      CHECK(size.error().error_code == orvi_error_Memory_allocation_error);
      CHECK(size.error().sub_error_code == orvi_suberror_Security_limit_exceeded);
      // The refusal is kept: no second inflation, the buffer stays untouched.
      const uint64_t before = decompression_count();
      std::vector<uint8_t> out(16, 0x55);
      CHECK(read_metadata_item_into(*ctx.get_file(), 2, out.data(), out.size()));
      CHECK_FALSE(metadata_item_size(*ctx.get_file(), 2));
      CHECK(decompression_count() == before);
      CHECK(out == std::vector<uint8_t>(16, 0x55));
    }
  }
}

TEST_CASE("a brotli XMP block of 511 MiB in a small file costs no memory") {
  if (!memory_probe::available()) SKIP("peak memory is not measurable under the sanitizers");
  const auto bytes = bombs::xmp_brotli_zeros(511 * MiB);
  REQUIRE(bytes.size() < 2048);
  auto run = memory_probe::run_in_child([&] {
    OrviContext ctx;
    if (ctx.read_from_memory(bytes.data(), bytes.size(), false)) return 2;
    for (int i = 0; i < 4; i++) {
      auto size = metadata_item_size(*ctx.get_file(), 2);
      if (size || size.error().sub_error_code != orvi_suberror_Security_limit_exceeded) return 3;
      auto data = read_metadata_item(*ctx.get_file(), 2);
      if (data) return 4;
    }
    return 0;
  });
  REQUIRE(run.ran);
  REQUIRE(run.exit_code == 0);
  INFO("peak growth " << run.growth() / 1024 << " KiB");
  // The brotli decoder's window (up to 16 MiB) and the block's bound, never
  // the 511 MiB.
  CHECK(run.growth() < 24 * MiB);
}

// A size refused or let through is judged anew when the context's security
// limits change.
TEST_CASE("a metadata size is judged again under new security limits") {
  const auto packet = xmp_packet();
  const auto stored = compress_deflate(packet.data(), packet.size());
  OrviContext ctx;
  const auto bytes = bombs::image_with_metadata(stored, "deflate");
  REQUIRE_FALSE(ctx.read_from_memory(bytes.data(), bytes.size(), true));

  REQUIRE(metadata_item_size(*ctx.get_file(), 2));
  orvi_security_limits tight = *ctx.get_security_limits();
  tight.max_memory_block_size = packet.size() - 1;
  ctx.set_security_limits(&tight);
  auto refused = metadata_item_size(*ctx.get_file(), 2);
  REQUIRE_FALSE(refused);
  CHECK(refused.error().sub_error_code == orvi_suberror_Security_limit_exceeded);

  orvi_security_limits wide = tight;
  wide.max_memory_block_size = packet.size();
  ctx.set_security_limits(&wide);
  auto size = metadata_item_size(*ctx.get_file(), 2);
  INFO(size.error().message);
  REQUIRE(size);
  CHECK(*size == packet.size());
}

TEST_CASE("an inflated metadata block is bounded by a security limit that the caller may raise") {
  // 400 MiB of zeros as raw deflate: about 408 KB, within the ratio that
  // deflate reaches, beyond what real metadata takes.
  const auto bytes = bombs::xmp_deflate_zeros(400 * MiB);
  CHECK(bytes.size() < 420 * 1024);
  struct Case {
    uint64_t limit;  // 1: the default
    bool readable;
  };
  for (const Case& c :
       {Case{1, false}, Case{400 * MiB - 1, false}, Case{400 * MiB, true}, Case{0, true}}) {
    INFO("limit " << c.limit);
    OrviContext ctx;
    REQUIRE_FALSE(ctx.read_from_memory(bytes.data(), bytes.size(), false));
    if (c.limit != 1) {
      orvi_security_limits limits = *ctx.get_security_limits();
      limits.max_inflated_metadata_size = c.limit;
      ctx.set_security_limits(&limits);
    }
    auto size = metadata_item_size(*ctx.get_file(), 2);
    if (c.readable) {
      INFO(size.error().message);
      REQUIRE(size);
      CHECK(*size == 400 * MiB);
    } else {
      REQUIRE_FALSE(size);
      CHECK(size.error().error_code == orvi_error_Memory_allocation_error);
      CHECK(size.error().sub_error_code == orvi_suberror_Security_limit_exceeded);
    }
  }
  // Real blocks of a few megabytes pass the default.
  CHECK(global_security_limits.max_inflated_metadata_size >= 16 * MiB);
}
