// Reading files of many items: a file of 5,000 small unci items against one
// of 1,000, timed alternately in the same run. Counter "time_5000_vs_1000"
// is the ratio of the two times (5 when reading is linear in the items).

#include <benchmark/benchmark.h>

#include <string>

#include "bench_files.h"
#include "core/context.h"
#include "core/security_limits.h"

using namespace orvi;
using namespace bench;

namespace {

// n items of 1 x 1 RGB, each with its own 3 bytes, sharing three properties.
Bytes items_file(uint32_t n) {
  Bytes ispe;
  put(ispe, 1, 4);
  put(ispe, 1, 4);
  Bytes cmpd;
  put(cmpd, 3, 4);
  for (int t : {4, 5, 6}) put(cmpd, t, 2);
  Bytes uncC;
  put(uncC, 0, 4);
  put(uncC, 3, 4);
  for (int i = 0; i < 3; i++) {
    put(uncC, i, 2);
    // Bit depth is stored minus one, so 7 means 8 bits per component; the two zero bytes after it
    // are format and alignment.
    put(uncC, 7, 1);
    put(uncC, 0, 2);
  }
  put(uncC, 0, 4);  // sampling, interleave, block size, flags
  // Pixel size, row and tile alignment, then tile columns and rows, both minus one: zeros give a
  // single tile.
  for (int i = 0; i < 5; i++) put(uncC, 0, 4);
  // The order here fixes the property indices 1 to 3 that ipma refers to below.
  Bytes ipco = box("ipco", cat({box("ispe", ispe, 0), box("cmpd", cmpd), box("uncC", uncC, 0)}));

  Bytes ipma;
  put(ipma, n, 4);
  Bytes iinf;
  // The count and the item ids take two bytes, so n must stay at or below 65,535.
  put(iinf, n, 2);
  for (uint32_t id = 1; id <= n; id++) {
    put(ipma, id, 2);
    put(ipma, 3, 1);
    // The high bit marks the property as essential, the low seven bits hold its index: 0x81, 0x82,
    // 0x83.
    for (int i = 1; i <= 3; i++) put(ipma, 0x80 | i, 1);
    Bytes infe;
    put(infe, id, 2);
    put(infe, 0, 2);
    put4cc(infe, "unci");
    put(infe, 0, 1);
    iinf = cat({iinf, box("infe", infe, 2)});
  }
  Bytes iprp = box("iprp", cat({ipco, box("ipma", ipma, 0)}));
  Bytes hdlr;
  put(hdlr, 0, 4);
  put4cc(hdlr, "pict");
  put(hdlr, 0, 13);
  Bytes pitm;
  put(pitm, 1, 2);
  Bytes ftyp;
  put4cc(ftyp, "mif1");
  put(ftyp, 0, 4);
  put4cc(ftyp, "mif1");
  ftyp = box("ftyp", ftyp);

  // Called twice: once with 0 to learn the size, then with the real offset. The offset field is
  // always four bytes, so both results have the same length.
  auto meta_with = [&](uint64_t data_start) {
    Bytes iloc;
    put(iloc, 0x44, 1);
    put(iloc, 0, 1);
    put(iloc, n, 2);
    for (uint32_t id = 1; id <= n; id++) {
      put(iloc, id, 2);
      put(iloc, 0, 2);
      put(iloc, 1, 2);
      // Item 1 starts at data_start, item 2 three bytes later, item 5,000 at data_start + 14,997.
      put(iloc, data_start + 3 * (id - 1), 4);
      put(iloc, 3, 4);
    }
    return box("meta",
               cat({box("hdlr", hdlr, 0), box("pitm", pitm, 0), box("iinf", iinf, 0),
                    box("iloc", iloc, 0), iprp}),
               0);
  };
  // The 8 is the mdat header, size and type, which precedes the first item's bytes.
  const uint64_t data_start = ftyp.size() + meta_with(0).size() + 8;
  Bytes mdat = box("mdat", random_bytes(3 * size_t{n}));
  return cat({ftyp, meta_with(data_start), mdat});
}

bool read(const Bytes& file) {
  OrviContext context;
  context.set_security_limits(&disabled_security_limits);
  // The returned error tests true on failure, hence the negation. The context is destroyed on
  // return, so its teardown is timed too.
  return !context.read_from_memory(file.data(), file.size(), false);
}

void BM_read_items(benchmark::State& state) {
  const Bytes small = items_file(1000), large = items_file(5000);
  Clock::duration small_time{}, large_time{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (!read(small)) {
      state.SkipWithError("cannot read the file of 1,000 items");
      return;
    }
    auto t1 = Clock::now();
    if (!read(large)) {
      state.SkipWithError("cannot read the file of 5,000 items");
      return;
    }
    auto t2 = Clock::now();
    // Both sums grow only after both reads succeed, so they cover the same iterations and the
    // ratio needs no division by their count.
    small_time += t1 - t0;
    large_time += t2 - t1;
  }
  state.counters["ms_1000"] = seconds(small_time) * 1e3 / double(state.iterations());
  state.counters["ms_5000"] = seconds(large_time) * 1e3 / double(state.iterations());
  state.counters["time_5000_vs_1000"] = seconds(large_time) / seconds(small_time);
}

}  // namespace

BENCHMARK(BM_read_items)->Unit(benchmark::kMillisecond)->UseRealTime();
