/*
 * Checks what an ipco does with its child properties, where a property is known by its position in
 * the list. The first case parses hand-built bytes in which some children have bad payloads, looks
 * at what stands at each index, and serializes the result to compare it with the input. The second
 * fills an ipco in memory and follows the indices handed out as equal and unequal properties come
 * in.
 */
#include "core/boxes/property_boxes.h"

#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <cstring>

#include "core/boxes/box_bytes.h"
#include "core/boxes/transform_boxes.h"
#include "core/security_limits.h"

using namespace orvi;
using namespace box_bytes;

TEST_CASE("ipco keeps a broken property in its place") {
  const Bytes broken_colr = box("colr", cat({tag("abcd"), {1}}));
  // The payload announces 5 channels but holds just three depth bytes, so reading runs out of
  // data.
  const Bytes broken_pixi = fullbox("pixi", 0, 0, {5, 8, 8, 8});
  // The first fraction, the width, is 1/0; the zero denominator is what makes this box unreadable.
  const Bytes broken_clap =
      box("clap", cat({be32(1), be32(0), be32(1), be32(1), be32(0), be32(1), be32(0), be32(1)}));
  const Bytes bytes =
      box("ipco", cat({ispe(64, 48), broken_colr, broken_pixi, box("irot", {1}), broken_clap}));

  auto ipco = parse_as<Box_ipco>(bytes);
  const auto& children = ipco->get_all_child_boxes();
  REQUIRE(children.size() == 5);
  CHECK(std::dynamic_pointer_cast<Box_ispe>(children[0]));
  CHECK(std::dynamic_pointer_cast<Box_irot>(children[3]));

  struct Expected {
    size_t index;
    const char* type;
    parse_error_fatality fatality;
  };
  // The error box carries a severity along with the type that failed: colr and pixi are optional
  // losses, clap is fatal.
  for (auto e : {Expected{1, "colr", parse_error_fatality::optional},
                 Expected{2, "pixi", parse_error_fatality::optional},
                 Expected{4, "clap", parse_error_fatality::fatal}}) {
    auto err = std::dynamic_pointer_cast<Box_Error>(children[e.index]);
    REQUIRE(err);
    CHECK(err->get_broken_box_type() == fourcc(e.type));
    CHECK(err->get_parse_error_fatality() == e.fatality);
    CHECK_FALSE(err->get_error().ok());
  }

  // Written back, the broken boxes keep their bytes and every index.
  CHECK(*ipco->serialize() == bytes);

  // A broken child header still fails the ipco.
  CHECK_FALSE(parse_error(box("ipco", cat({ispe(1, 1), be32(100), tag("ispe")}))).ok());
}

TEST_CASE("ipco deduplicates equal properties") {
  Box_ipco ipco;
  auto a = std::make_shared<Box_ispe>();
  a->set_size(10, 20);
  auto b = std::make_shared<Box_ispe>();
  b->set_size(10, 20);
  auto c = std::make_shared<Box_ispe>();
  c->set_size(10, 21);
  auto irot = std::make_shared<Box_irot>();
  CHECK(ipco.find_or_append_child_box(a) == 0);
  CHECK(ipco.find_or_append_child_box(irot) == 1);
  // b is another object than a but has the same 10x20 size, so index 0 comes back and nothing is
  // appended; that is why c, one row taller, gets 2 and not 3.
  CHECK(ipco.find_or_append_child_box(b) == 0);
  CHECK(ipco.find_or_append_child_box(c) == 2);
}

// ---------------------------------------------------------------------------
// iloc
