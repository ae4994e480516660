// The codec bases of the core live in namespace orvi, so a program that links
// the library's internals together with orviio holds two distinct classes
// named Encoder, each with its own vtable and type information.
#include "core/codec.h"

#include <catch2/catch_test_macros.hpp>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "codecs/uncompressed/unc_encoder.h"
#include "encoder.h"
#include "encoder_png.h"

static_assert(!std::is_same_v<::Encoder, orvi::Encoder>);

TEST_CASE("the core's Encoder and orviio's Encoder are distinct classes", "[codec]") {
  CHECK(std::string(typeid(orvi::Encoder).name()) != typeid(::Encoder).name());

  std::unique_ptr<::Encoder> png = std::make_unique<PngEncoder>();
  std::unique_ptr<orvi::Encoder> unci = std::make_unique<orvi::Encoder_unci>();

  // Virtual calls reach the object's own class.
  CHECK(png->supports_alpha());
  CHECK(unci->get_forced_output_nclx() == nullptr);

  // Each object derives from its own base only.
  CHECK(dynamic_cast<PngEncoder*>(png.get()) != nullptr);
  CHECK(dynamic_cast<orvi::Encoder_unci*>(unci.get()) != nullptr);
  CHECK(dynamic_cast<orvi::Encoder*>(png.get()) == nullptr);
  CHECK(dynamic_cast<::Encoder*>(unci.get()) == nullptr);
}
