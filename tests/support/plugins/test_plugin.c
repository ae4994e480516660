/*
 * A decoder plug-in library for the loader tests. It decodes nothing: its
 * decode_image fails with a message that lists, in hex, every byte pushed
 * into the decoder, so that a test can see what reached it.
 *
 * Built in variants (compile definitions):
 *   TEST_PLUGIN_API_VERSION  the record's plugin_api_version
 *   TEST_PLUGIN_ID           the record's id_name
 *   TEST_PLUGIN_NO_INFO      export no "plugin_info" symbol
 *   TEST_PLUGIN_COUNT_INIT   count the init_plugin and deinit_plugin calls,
 *                            read with test_plugin_init_calls() and
 *                            test_plugin_deinit_calls()
 *   TEST_PLUGIN_NO_NEW_DECODER  leave new_decoder empty, and claim every
 *                            format with a priority above any real plug-in
 *   TEST_PLUGIN_UNRESOLVED   call a function that no library defines
 *   TEST_PLUGIN_FORMATS_NOTE carry the note that names the decoder's formats
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "liborvi/orvi_plugin.h"

#define TEST_PLUGIN_EXPORT __attribute__((visibility("default")))

struct test_decoder {
  unsigned char* data;
  size_t size;
};

static const struct orvi_error ok = {orvi_error_Ok, orvi_suberror_Unspecified, "Success"};
static const struct orvi_error no_memory = {orvi_error_Memory_allocation_error,
                                            orvi_suberror_Unspecified, "out of memory"};

/* The last report; the message of the error returned by decode_image. */
static char report[4096];

static const char* test_plugin_name(void) { return "loader test plugin " TEST_PLUGIN_ID; }

#ifdef TEST_PLUGIN_UNRESOLVED
/* Defined nowhere: the library can only be loaded with lazy binding. */
extern int test_plugin_function_that_no_library_defines(void);
#endif

#ifdef TEST_PLUGIN_FORMATS_NOTE
/* The decoder's one format, AVC, in the note that the search of orvi_init
   reads: the library stays closed until an AVC decoder is looked for. */
__attribute__((section(".note.orvi.formats"), used, aligned(4))) static const struct {
  unsigned int name_size, desc_size, type;
  char name[8];
  unsigned int count, formats[1];
} formats_note = {5, 8, 1, "orvi", 1, {orvi_compression_AVC}};
#endif

static int test_supports_format(enum orvi_compression_format format) {
#ifdef TEST_PLUGIN_UNRESOLVED
  if (test_plugin_function_that_no_library_defines()) return 0;
#endif
#ifdef TEST_PLUGIN_NO_NEW_DECODER
  (void)format;
  return 1000000;
#else
  return format == orvi_compression_AVC ? 1 : 0;
#endif
}

#ifndef TEST_PLUGIN_NO_NEW_DECODER
static struct orvi_error test_new_decoder(void** decoder) {
  *decoder = calloc(1, sizeof(struct test_decoder));
  return *decoder ? ok : no_memory;
}
#endif

static void test_free_decoder(void* decoder) {
  struct test_decoder* d = (struct test_decoder*)decoder;
  if (d) {
    free(d->data);
    free(d);
  }
}

static struct orvi_error test_push_data(void* decoder, const void* data, size_t size) {
  struct test_decoder* d = (struct test_decoder*)decoder;
  unsigned char* grown = (unsigned char*)realloc(d->data, d->size + size + 1);
  if (!grown) return no_memory;
  memcpy(grown + d->size, data, size);
  d->data = grown;
  d->size += size;
  return ok;
}

static struct orvi_error test_decode_image(void* decoder, struct orvi_image** out_img) {
  const struct test_decoder* d = (const struct test_decoder*)decoder;
  size_t pos = 0;
  size_t i;
  struct orvi_error err = {orvi_error_Decoder_plugin_error, orvi_suberror_Unspecified, report};

  *out_img = NULL;
  pos += (size_t)snprintf(report, sizeof(report), "%s received", TEST_PLUGIN_ID);
  for (i = 0; i < d->size && pos + 4 < sizeof(report); i++) {
    pos += (size_t)snprintf(report + pos, sizeof(report) - pos, " %02x", d->data[i]);
  }
  return err;
}

#ifdef TEST_PLUGIN_COUNT_INIT
static int init_calls;
static int deinit_calls;
static void test_init_plugin(void) { __atomic_add_fetch(&init_calls, 1, __ATOMIC_SEQ_CST); }
static void test_deinit_plugin(void) { __atomic_add_fetch(&deinit_calls, 1, __ATOMIC_SEQ_CST); }
TEST_PLUGIN_EXPORT int test_plugin_init_calls(void) {
  return __atomic_load_n(&init_calls, __ATOMIC_SEQ_CST);
}
TEST_PLUGIN_EXPORT int test_plugin_deinit_calls(void) {
  return __atomic_load_n(&deinit_calls, __ATOMIC_SEQ_CST);
}
#endif

static struct orvi_error test_decode_next_image(void* decoder, struct orvi_image** out_img,
                                                const struct orvi_security_limits* limits) {
  (void)limits;
  return test_decode_image(decoder, out_img);
}

static const struct orvi_decoder_plugin test_decoder_plugin = {
    .plugin_api_version = TEST_PLUGIN_API_VERSION,
#ifdef TEST_PLUGIN_COUNT_INIT
    .init_plugin = test_init_plugin,
    .deinit_plugin = test_deinit_plugin,
#endif
    .get_plugin_name = test_plugin_name,
    .does_support_format = test_supports_format,
#ifndef TEST_PLUGIN_NO_NEW_DECODER
    .new_decoder = test_new_decoder,
#endif
    .free_decoder = test_free_decoder,
    .push_data = test_push_data,
    .decode_image = test_decode_image,
    .id_name = TEST_PLUGIN_ID,
    .decode_next_image = test_decode_next_image,
};

#ifndef TEST_PLUGIN_NO_INFO
TEST_PLUGIN_EXPORT struct orvi_plugin_info plugin_info = {1, orvi_plugin_type_decoder,
                                                          &test_decoder_plugin, NULL};
#else
/* Referenced, so that the record is not an unused static. */
TEST_PLUGIN_EXPORT const void* test_plugin_record = &test_decoder_plugin;
#endif
