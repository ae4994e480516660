/* A program built against an installed liborvi, the way a user would build
 * one (pkg-config or find_package).
 *   consumer <expected version> [<id of a decoder plug-in that must be found>]
 */
#include <liborvi/orvi.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s <expected version> [<plug-in id>]\n", argv[0]);
    return 2;
  }

  const char* version = orvi_get_version();
  if (version == NULL || strcmp(version, argv[1]) != 0) {
    fprintf(stderr, "version is %s, expected %s\n", version ? version : "(null)", argv[1]);
    return 1;
  }

  orvi_context* context = orvi_context_alloc();
  if (context == NULL) {
    fprintf(stderr, "orvi_context_alloc failed\n");
    return 1;
  }
  orvi_context_free(context);

  if (argc > 2) {
    struct orvi_error error = orvi_init(NULL);
    if (error.code != orvi_error_Ok) {
      fprintf(stderr, "orvi_init: %s\n", error.message ? error.message : "failed");
      return 1;
    }
    const orvi_decoder_descriptor* decoders[16];
    const int count = orvi_get_decoder_descriptors(orvi_compression_AVC, decoders, 16);
    int found = 0;
    for (int i = 0; i < count; i++) {
      const char* id = orvi_decoder_descriptor_get_id_name(decoders[i]);
      if (id != NULL && strcmp(id, argv[2]) == 0) found = 1;
    }
    orvi_deinit();
    if (!found) {
      fprintf(stderr, "no decoder plug-in %s was discovered\n", argv[2]);
      return 1;
    }
  }

  printf("liborvi %s\n", version);
  return 0;
}
