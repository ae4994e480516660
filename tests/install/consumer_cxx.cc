// A C++ program built against an installed liborvi through the C++ wrapper,
// the way a user would build one (pkg-config or find_package).
//   consumer_cxx <expected version> [<ignored>...]
#include <liborvi/orvi_cxx.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <expected version>\n", argv[0]);
    return 2;
  }
  const char* version = orvi_get_version();
  if (version == nullptr || std::strcmp(version, argv[1]) != 0) {
    std::fprintf(stderr, "version is %s, expected %s\n", version ? version : "(null)", argv[1]);
    return 1;
  }

  try {
    const orvi::Context context;
    context.get_image_handle(1);
    std::fprintf(stderr, "an empty context gave an image handle\n");
    return 1;
  } catch (const orvi::Error& error) {
    if (error.get_code() == orvi_error_Ok) {
      std::fprintf(stderr, "the error has no code\n");
      return 1;
    }
  }

  std::printf("liborvi %s\n", version);
  return 0;
}
