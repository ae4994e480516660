// The C++ wrapper as a consumer uses it. Built twice, as C++17 and as C++20,
// with every warning an error. Ownership is checked by running it under
// AddressSanitizer: a copy that released its object twice, or an object
// that no owner released, fails the run.
#include "liborvi/orvi_cxx.h"

#include <catch2/catch_test_macros.hpp>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/heif_builder.h"
#include "support/unci_builder.h"

using heif_builder::Bytes;

// std::vector moves its elements when it grows only if the move cannot throw; otherwise it copies
// them, which here would mean taking and dropping a share for each one.
static_assert(std::is_nothrow_move_constructible_v<orvi::Context>);
static_assert(std::is_nothrow_move_constructible_v<orvi::ImageHandle>);
static_assert(std::is_nothrow_move_constructible_v<orvi::Image>);
static_assert(std::is_copy_constructible_v<orvi::Error>);

namespace {

const Bytes kPlanes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // 4 x 2 Y, 2 x 1 Cb, Cr
const Bytes kNote = {'n', 'o', 't', 'e'};

// Image 1: 4 x 2 YCbCr 4:2:0; item 2 a metadata block of it. Image 3 has
// too little data to decode.
std::string test_file() {
  unci_builder::Header h = unci_builder::header(4, 2, {1, 2, 3});
  // Sampling 2 is 4:2:0, so the image needs 8 Y bytes, 2 Cb bytes and 2 Cr bytes, which are the 12
  // bytes of kPlanes.
  h.sampling = 2;
  heif_builder::File f;
  f.properties = {heif_builder::ispe(4, 2), unci_builder::cmpd({1, 2, 3}), unci_builder::uncC(h)};
  heif_builder::Item image;
  image.id = 1;
  image.type = "unci";
  // Indexes into f.properties count from 1, so reordering that list means changing these pairs
  // too. The flag marks a property as essential: a reader may ignore ispe but not cmpd or uncC.
  image.properties = {{1, false}, {2, true}, {3, true}};
  image.data = kPlanes;
  heif_builder::Item note;
  note.id = 2;
  note.type = "mime";
  note.content_type = "text/plain";
  note.data = kNote;
  // Copied after the image is complete, so only the id and the data differ: 3 bytes where the same
  // header calls for 12.
  heif_builder::Item broken = image;
  broken.id = 3;
  broken.data = {1, 2, 3};
  f.items = {image, note, broken};
  // The reference runs from the metadata to the image it describes; this is what lets
  // get_metadata(2) on image 1 find the note.
  f.references = {{"cdsc", 2, {1}}};
  const Bytes bytes = heif_builder::build(f);

  // CTest runs each test case in a process of its own, several at once: the
  // file is written under a name of this process and then renamed, so that
  // no reader ever sees it half written.
  const std::string path = "cxx_wrapper_test_" + std::to_string(__cplusplus) + ".bin";
  // The process id keeps two processes from writing to the same temporary name, while the language
  // version in the path separates the two builds.
  const std::string written = path + "." + std::to_string(getpid());
  {
    // The inner scope closes the stream, and so flushes it, before the rename makes the file
    // visible under its final name.
    std::ofstream out(written, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    REQUIRE(out.good());
  }
  REQUIRE(std::rename(written.c_str(), path.c_str()) == 0);
  return path;
}

orvi::Context read_context() {
  // The file is written on the first call in a process. Each call still parses it into a new
  // context, so two results share no object.
  static const std::string path = test_file();
  orvi::Context ctx;
  ctx.read_from_file(path);
  return ctx;
}

// Collects the visible samples row by row. The stride may be larger than the width, so the padding
// after each row is skipped and the result can be compared with a plain byte list.
Bytes y_plane(const orvi::Image& image) {
  size_t stride = 0;
  const uint8_t* p = image.get_plane(orvi_channel_Y, &stride);
  REQUIRE(p != nullptr);
  Bytes rows;
  for (int y = 0; y < image.get_height(orvi_channel_Y); y++) {
    rows.insert(rows.end(), p + static_cast<size_t>(y) * stride,
                p + static_cast<size_t>(y) * stride + image.get_width(orvi_channel_Y));
  }
  return rows;
}

// The first 8 bytes of kPlanes, which is the whole 4 x 2 Y plane.
const Bytes kY = {1, 2, 3, 4, 5, 6, 7, 8};

}  // namespace

TEST_CASE("orvi::Error copies the record, and a null message becomes empty") {
  std::string text = "a message";
  const orvi_error with_message{orvi_error_Invalid_input, orvi_suberror_End_of_data, text.c_str()};
  const orvi::Error e(with_message);
  // Overwriting the source string shows that the error owns its text: had it kept the pointer, the
  // message check below would see the change.
  text = "changed";
  CHECK(e.get_code() == orvi_error_Invalid_input);
  CHECK(e.get_subcode() == orvi_suberror_End_of_data);
  CHECK(e.get_message() == "a message");
  CHECK(static_cast<bool>(e));

  const orvi_error without_message{orvi_error_Usage_error, orvi_suberror_Unspecified, nullptr};
  const orvi::Error n(without_message);
  CHECK(n.get_message().empty());
  CHECK(n.get_code() == orvi_error_Usage_error);

  // A default error stands for success and converts to false, the opposite of the failed one
  // above.
  CHECK_FALSE(static_cast<bool>(orvi::Error()));
  CHECK_NOTHROW(orvi::Error::throw_if_failed({orvi_error_Ok, orvi_suberror_Unspecified, nullptr}));
  try {
    orvi::Error::throw_if_failed(without_message);
    // FAIL leaves by an exception of Catch2's own, which the handler for orvi::Error does not
    // catch, so a missing throw is still reported.
    FAIL("no error thrown");
  } catch (const orvi::Error& thrown) {
    CHECK(thrown.get_code() == orvi_error_Usage_error);
    CHECK(thrown.get_message().empty());
  }
}

TEST_CASE("orvi wrapper calls give the library's results") {
  orvi::Context ctx = read_context();
  CHECK(ctx.get_raw_context() != nullptr);

  const orvi::ImageHandle handle = ctx.get_image_handle(1);
  CHECK_FALSE(handle.empty());
  CHECK(orvi_image_handle_get_item_id(handle.get_raw_image_handle()) == 1);
  CHECK(handle.get_metadata(2) == kNote);

  // With both arguments undefined the caller asks for no conversion, so the image keeps the file's
  // YCbCr planes: there is a Cr channel and no R.
  const orvi::Image image = handle.decode_image(orvi_colorspace_undefined, orvi_chroma_undefined);
  CHECK(image.has_channel(orvi_channel_Cr));
  CHECK_FALSE(image.has_channel(orvi_channel_R));
  CHECK(image.get_bits_per_pixel(orvi_channel_Y) == 8);
  CHECK(y_plane(image) == kY);

  const struct {
    const char* name;
    // A plain function pointer is enough because none of the lambdas captures anything; each gets
    // the context as its argument.
    void (*call)(const orvi::Context&);
    orvi_error_code code;
  } failures[] = {
      {"no such item", [](const orvi::Context& c) { c.get_image_handle(9); },
       orvi_error_Usage_error},
      {"no such metadata", [](const orvi::Context& c) { c.get_image_handle(1).get_metadata(7); },
       orvi_error_Usage_error},
      {"data too short to decode",
       [](const orvi::Context& c) {
         c.get_image_handle(3).decode_image(orvi_colorspace_undefined, orvi_chroma_undefined);
       },
       orvi_error_Invalid_input},
      {"empty handle",
       [](const orvi::Context&) {
         // A default handle refers to no image. The call must end in an error with a message, not
         // in a null access.
         orvi::ImageHandle().decode_image(orvi_colorspace_undefined, orvi_chroma_undefined);
       },
       orvi_error_Usage_error},
  };
  for (const auto& f : failures) {
    // Names the failing row in the report, since all rows share the same checks.
    INFO(f.name);
    try {
      f.call(ctx);
      FAIL("no error thrown");
    } catch (const orvi::Error& e) {
      CHECK(e.get_code() == f.code);
      CHECK_FALSE(e.get_message().empty());
    }
  }

  orvi::Context unread;
  try {
    unread.read_from_file("no-such-file.bin");
    FAIL("no error thrown");
  } catch (const orvi::Error& e) {
    CHECK(e.get_code() == orvi_error_Input_does_not_exist);
  }
}

TEST_CASE("orvi::Image::get_plane of a missing channel gives null and a stride of 0") {
  orvi::Context ctx = read_context();
  orvi::Image image =
      ctx.get_image_handle(1).decode_image(orvi_colorspace_undefined, orvi_chroma_undefined);
  const orvi::Image& readonly = image;
  // None of these can exist in a decoded YCbCr image without alpha.
  for (orvi_channel channel : {orvi_channel_R, orvi_channel_Alpha, orvi_channel_interleaved}) {
    INFO("channel " << channel);
    size_t stride = 77;  // a caller's earlier value must not survive
    // The const and the non-const overload are separate functions, so the stride is reset to 77
    // and both are checked.
    CHECK(readonly.get_plane(channel, &stride) == nullptr);
    CHECK(stride == 0);
    stride = 77;
    CHECK(image.get_plane(channel, &stride) == nullptr);
    CHECK(stride == 0);
  }
  size_t stride = 0;
  CHECK(image.get_plane(orvi_channel_Y, &stride) != nullptr);
  // A row has 4 samples of one byte. Padding may make the stride larger, so only the lower bound
  // is fixed.
  CHECK(stride >= 4);
}

TEST_CASE("orvi wrapper copies share the object, moves hand it over, the last owner releases") {
  SECTION("a copy outlives its original") {
    // Declared outside the block so that it is still there when both contexts have been destroyed.
    orvi::ImageHandle handle;
    {
      orvi::Context original = read_context();
      orvi::Context copy = original;
      CHECK(copy.get_raw_context() == original.get_raw_context());
      handle = copy.get_image_handle(1);
    }
    // The handle keeps what it needs of the context it came from.
    CHECK(y_plane(handle.decode_image(orvi_colorspace_undefined, orvi_chroma_undefined)) == kY);
  }

  SECTION("a move leaves the source empty") {
    orvi::Context a = read_context();
    // Saved before the move, to show that the same object changes hands and is not cloned.
    const orvi_context* raw = a.get_raw_context();
    orvi::Context b = std::move(a);
    CHECK(b.get_raw_context() == raw);
    CHECK(a.get_raw_context() == nullptr);  // NOLINT(bugprone-use-after-move)

    orvi::ImageHandle h1 = b.get_image_handle(1);
    orvi::ImageHandle h2 = std::move(h1);
    CHECK(h1.empty());  // NOLINT(bugprone-use-after-move)
    CHECK_FALSE(h2.empty());

    orvi::Image i1 = h2.decode_image(orvi_colorspace_undefined, orvi_chroma_undefined);
    orvi::Image i2;
    // Move assignment into an existing object, where the two cases above use move construction.
    i2 = std::move(i1);
    CHECK(i1.empty());  // NOLINT(bugprone-use-after-move)
    CHECK(y_plane(i2) == kY);
  }

  SECTION("assignment releases what was held before") {
    orvi::Context ctx = read_context();
    orvi::Image image =
        ctx.get_image_handle(1).decode_image(orvi_colorspace_undefined, orvi_chroma_undefined);
    // Decoded as 4:4:4, so its Cb plane is 4 wide where that of the first image is 2. The width
    // check below thus tells which image is held after the assignment.
    const orvi::Image other =
        ctx.get_image_handle(1).decode_image(orvi_colorspace_YCbCr, orvi_chroma_444);
    image = other;  // the first decoded image has no owner left
    CHECK(image.get_raw_image() == other.get_raw_image());
    CHECK(image.get_width(orvi_channel_Cb) == 4);

    orvi::ImageHandle handle = ctx.get_image_handle(1);
    handle = ctx.get_image_handle(1);
    // The alias keeps the self-assignment out of sight of compiler warnings. An assignment that
    // released its old object before taking the new share would destroy the only one here.
    const orvi::ImageHandle& same = handle;
    handle = same;  // assigned to itself
    CHECK(handle.get_metadata(2) == kNote);

    orvi::Context second = read_context();
    ctx = second;
    CHECK(ctx.get_raw_context() == second.get_raw_context());
  }

  SECTION("an image outlives its handle and context") {
    orvi::Image image;
    {
      const orvi::Context ctx = read_context();
      image =
          ctx.get_image_handle(1).decode_image(orvi_colorspace_undefined, orvi_chroma_undefined);
    }
    // Three more owners are made and the first one is dropped, so the pixels read below are held
    // by the copies alone.
    std::vector<orvi::Image> copies(3, image);
    image = orvi::Image();
    for (const orvi::Image& c : copies) CHECK(y_plane(c) == kY);
  }

  SECTION("null pointers give empty objects") {
    CHECK(orvi::ImageHandle(nullptr).empty());
    CHECK(orvi::Image(nullptr).empty());
    CHECK(orvi::Image(nullptr).get_raw_image() == nullptr);
  }
}
