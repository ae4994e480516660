/*
 * Parses hand-built altr groups inside a grpl list and checks that the entity ids keep their
 * order, that the list is written back byte for byte, and that a group with a bad count is refused
 * without failing its list. The altr helper takes the claimed count apart from the ids that
 * follow, so a case can claim more than it holds.
 */
#include "core/boxes/entity_group_boxes.h"

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>

#include "core/boxes/box_bytes.h"
#include "core/security_limits.h"

using namespace orvi;
using namespace box_bytes;

namespace {

Bytes altr(uint32_t group_id, uint32_t count, const Bytes& ids) {
  return fullbox("altr", 0, 0, cat({be32(group_id), be32(count), ids}));
}

}  // namespace

TEST_CASE("an alternatives group lists its entities in order and is written back as read") {
  const Bytes bytes = box("grpl", cat({altr(100, 3, cat({be32(10), be32(70000), be32(1)})),
                                       fullbox("ster", 0, 0, cat({be32(7), be32(0)}))}));
  auto grpl = parse_as<Box_grpl>(bytes);
  auto groups = grpl->get_child_boxes<Box_EntityToGroup>();
  REQUIRE(groups.size() == 1);
  CHECK(groups[0]->get_group_id() == 100);
  CHECK(groups[0]->get_entity_ids() == std::vector<uint32_t>{10, 70000, 1});
  // A grouping type that is not read as such stays as it came.
  CHECK(grpl->get_all_child_boxes().size() == 2);

  StreamWriter writer;
  REQUIRE(grpl->write(writer).ok());
  CHECK(writer.get_data() == bytes);
}

TEST_CASE("an alternatives group that claims more than it holds stays as a broken box") {
  struct Case {
    const char* name;
    Bytes group;
    orvi_suberror_code sub;
  };
  orvi_security_limits limits = global_security_limits;
  limits.max_size_entity_group = 4;
  // The limit is 4, so a count of 3 with one id passes it and runs out of bytes, while five ids
  // with all 20 bytes present fail on the limit alone. A count of 2^32-1 breaks both rules and
  // reports the limit, so that check comes first.
  auto c = GENERATE(
      Case{"more entities than bytes", altr(1, 3, be32(1)), orvi_suberror_End_of_data},
      Case{"2^32-1 entities", altr(1, 0xFFFFFFFF, be32(1)), orvi_suberror_Security_limit_exceeded},
      Case{"more entities than the limit", altr(1, 5, Bytes(20, 0)),
           orvi_suberror_Security_limit_exceeded},
      Case{"no entity count", fullbox("altr", 0, 0, be32(1)), orvi_suberror_End_of_data});
  INFO(c.name);
  CHECK(parse_error(c.group, &limits).sub_error_code == c.sub);
  // Inside the groups list it does not fail the list, so a file stays
  // readable without its alternatives.
  auto grpl = parse_as<Box_grpl>(box("grpl", c.group), &limits);
  CHECK(grpl->get_child_boxes<Box_EntityToGroup>().empty());
  REQUIRE(grpl->get_all_child_boxes().size() == 1);
  CHECK(grpl->get_all_child_boxes()[0]->get_short_type() == fourcc("ERR "));
}
