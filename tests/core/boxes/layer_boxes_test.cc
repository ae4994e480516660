// The layer properties a1op, lsel and a1lx, and the rref property: their
// fields, what they write back, their dumps and the boxes that are cut
// short.
#include "core/boxes/layer_boxes.h"

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>

#include <string>

#include "core/boxes/box_bytes.h"
#include "core/boxes/box_rref.h"

using namespace orvi;
using namespace box_bytes;

namespace {

Bytes written(const Box& b) {
  auto bytes = b.serialize();
  REQUIRE(bytes.ok());
  return *bytes;
}

bool dump_has(const Box& b, const std::string& line) {
  Indent indent;
  return b.dump(indent).find(line) != std::string::npos;
}

}  // namespace

TEST_CASE("a1op and lsel: one field each, written back as read") {
  Bytes a1op = box("a1op", Bytes{3});
  auto op = parse_as<Box_a1op>(a1op);
  CHECK(op->op_index == 3);
  CHECK(written(*op) == a1op);
  CHECK(dump_has(*op, "op_index: 3\n"));

  struct Case {
    uint16_t layer;
    const char* dumped;
  };
  const Case c = GENERATE(Case{0, "layer_id: 0\n"}, Case{2, "layer_id: 2\n"},
                          Case{0xFFFF, "layer_id: 65535 (any)\n"});
  Bytes lsel = box("lsel", be16(c.layer));
  auto sel = parse_as<Box_lsel>(lsel);
  CHECK(sel->layer_id == c.layer);
  CHECK(written(*sel) == lsel);
  CHECK(dump_has(*sel, c.dumped));
}

TEST_CASE("a1lx: 16- or 32-bit layer sizes") {
  Bytes small = box("a1lx", cat({Bytes{0}, be16(100), be16(200), be16(0)}));
  auto s = parse_as<Box_a1lx>(small);
  CHECK_FALSE(s->large_size);
  CHECK(s->layer_size[0] == 100);
  CHECK(s->layer_size[1] == 200);
  CHECK(s->layer_size[2] == 0);
  CHECK(written(*s) == small);
  CHECK(dump_has(*s, "layer_size: 100, 200, 0\n"));

  Bytes large = box("a1lx", cat({Bytes{1}, be32(70000), be32(1), be32(2)}));
  auto l = parse_as<Box_a1lx>(large);
  CHECK(l->large_size);
  CHECK(l->layer_size[0] == 70000);
  CHECK(written(*l) == large);

  // A size beyond 16 bits is not written in the short form.
  l->large_size = false;
  CHECK_FALSE(l->serialize().ok());
}

TEST_CASE("rref: the reference types a reader must follow") {
  Bytes rref = fullbox("rref", 0, 0, cat({Bytes{2}, tag("pred"), tag("dimg")}));
  auto r = parse_as<Box_rref>(rref);
  REQUIRE(r->reference_types.size() == 2);
  CHECK(r->lists(fourcc("pred")));
  CHECK(r->lists(fourcc("dimg")));
  CHECK_FALSE(r->lists(fourcc("thmb")));
  CHECK(written(*r) == rref);
  CHECK(dump_has(*r, "reference types: pred dimg\n"));

  // No type at all is a valid list.
  auto none = parse_as<Box_rref>(fullbox("rref", 0, 0, Bytes{0}));
  CHECK(none->reference_types.empty());
}

TEST_CASE("layer and rref boxes that are cut short or of another version are refused") {
  const Bytes broken = GENERATE(
      box("a1op", Bytes{}), box("lsel", Bytes{1}), box("a1lx", cat({Bytes{0}, be16(1), be16(2)})),
      box("a1lx", cat({Bytes{1}, be32(1), be32(2), be16(3)})), fullbox("rref", 0, 0, Bytes{}),
      // 255 types announced, room for one: nothing is reserved for them
      fullbox("rref", 0, 0, cat({Bytes{255}, tag("pred")})),
      fullbox("rref", 1, 0, cat({Bytes{1}, tag("pred")})));
  CHECK(parse_error(broken));
}
