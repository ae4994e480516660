#include "core/nal_units.h"

#include <catch2/catch_test_macros.hpp>
#include <string>
#include <vector>

using namespace orvi;

namespace {

// Units of one byte each for the role (S: SPS, P: PPS, L: slice, O:
// other), then the own id and the id named ('?': does not read).
NalUnitIds ids_of(const uint8_t* unit, size_t size) {
  NalUnitIds ids;
  if (size < 3) return ids;
  auto id = [](uint8_t c) { return c == '?' ? -1 : c - '0'; };
  switch (unit[0]) {
    case 'S':
      ids.role = NalUnitIds::Role::Sps;
      break;
    case 'P':
      ids.role = NalUnitIds::Role::Pps;
      break;
    case 'L':
      ids.role = NalUnitIds::Role::Slice;
      break;
    default:
      return ids;
  }
  ids.id = id(unit[1]);
  ids.referenced_id = id(unit[2]);
  return ids;
}

// The units behind 4-byte lengths; every unit is its text and a serial
// number, to tell units of equal ids apart.
std::vector<uint8_t> units(const std::vector<std::string>& texts, int first_serial) {
  std::vector<uint8_t> out;
  int serial = first_serial;
  for (const std::string& t : texts) {
    out.insert(out.end(), {0, 0, 0, 4});
    out.insert(out.end(), t.begin(), t.end());
    out.push_back(static_cast<uint8_t>('a' + serial++));
  }
  return out;
}

}  // namespace

TEST_CASE("the governing SPS is the one the first slice's PPS names, the last of its id") {
  struct Case {
    const char* name;
    std::vector<std::string> configuration, data;
    char governing;  // the serial of the SPS, 0: none
  };
  const std::vector<Case> cases = {
      {"one of each", {"S0-", "P00"}, {"L-0"}, 'a'},
      {"another id beside it", {"S1-", "S0-", "P00"}, {"L-0"}, 'b'},
      {"the PPS names id 1", {"S1-", "S0-", "P01"}, {"L-0"}, 'a'},
      {"the SPS replaced in the data", {"S0-", "P00"}, {"S0-", "L-0"}, 'c'},
      {"the PPS replaced in the data", {"S0-", "S1-", "P00"}, {"P01", "L-0"}, 'b'},
      {"the slice names another PPS", {"S0-", "S1-", "P00", "P11"}, {"L-1"}, 'b'},
      {"an SPS after the slice does not count", {"S0-", "P00"}, {"L-0", "S0-"}, 'a'},
      {"other units pass", {"O--", "S0-", "O--", "P00"}, {"O--", "L-0"}, 'b'},
      {"no slice", {"S0-", "P00"}, {}, 0},
      {"the PPS missing", {"S0-"}, {"L-0"}, 0},
      {"the SPS missing", {"S1-", "P00"}, {"L-0"}, 0},
      {"an SPS whose id does not read", {"S0-", "S?-", "P00"}, {"L-0"}, 0},
      {"a PPS whose SPS id does not read", {"S0-", "P0?"}, {"L-0"}, 0},
      {"a slice whose PPS id does not read", {"S0-", "P00"}, {"L-?"}, 0},
  };
  for (const Case& c : cases) {
    INFO(c.name);
    const std::vector<uint8_t> configuration = units(c.configuration, 0);
    const std::vector<uint8_t> data = units(c.data, static_cast<int>(c.configuration.size()));
    const NalUnitSpan sps = governing_sps(configuration, data, ids_of);
    if (c.governing == 0) {
      CHECK(sps.first == nullptr);
      continue;
    }
    REQUIRE(sps.first != nullptr);
    REQUIRE(sps.second == 4);
    CHECK(sps.first[3] == c.governing);
  }
}
