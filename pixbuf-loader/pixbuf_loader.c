/*
 * gdk-pixbuf loader module for HEIF and AVIF files.
 *
 * The module collects the file's bytes while gdk-pixbuf feeds them, and when
 * the load ends decodes the primary image through liborvi into 8-bit
 * interleaved RGB or RGBA. The pixbuf wraps the decoded plane without copying
 * it and releases the image when it is finalized.
 */

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <gmodule.h>
#include <liborvi/orvi.h>

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);

/* One load. */
typedef struct {
  GdkPixbufModuleUpdatedFunc updated_func;
  GdkPixbufModulePreparedFunc prepared_func;
  GdkPixbufModuleSizeFunc size_func;
  gpointer user_data;
  GByteArray* data;
} loader_context;

static void release_orvi_image(guchar* pixels, gpointer data) {
  (void)pixels;
  orvi_image_release((const orvi_image*)data);
}

/* gdk-pixbuf's error code for a library failure. */
static gint pixbuf_error_code(enum orvi_error_code code) {
  switch (code) {
    case orvi_error_Invalid_input:
    case orvi_error_Decoder_error:
      return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
    case orvi_error_Memory_allocation_error:
      return GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
    default:
      return GDK_PIXBUF_ERROR_FAILED;
  }
}

/* Logs the failure as a warning and sets it as the load's error. */
static void report_failure(GError** error, gint code, const char* message) {
  if (message == NULL || message[0] == '\0') message = "unknown error";
  g_log(NULL, G_LOG_LEVEL_WARNING, "%s", message);
  g_set_error_literal(error, GDK_PIXBUF_ERROR, code, message);
}

static void report_orvi_error(GError** error, struct orvi_error err) {
  report_failure(error, pixbuf_error_code(err.code), err.message);
}

static gpointer begin_load(GdkPixbufModuleSizeFunc size_func,
                           GdkPixbufModulePreparedFunc prepared_func,
                           GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data,
                           GError** error) {
  (void)error;
  loader_context* context = g_malloc0(sizeof(loader_context));
  context->size_func = size_func;
  context->prepared_func = prepared_func;
  context->updated_func = updated_func;
  context->user_data = user_data;
  context->data = g_byte_array_new();
  return context;
}

static gboolean load_increment(gpointer context_ptr, const guchar* buf, guint size,
                               GError** error) {
  loader_context* context = context_ptr;
  /* A GByteArray holds at most G_MAXUINT bytes; growing it further aborts. */
  if (size > G_MAXUINT - context->data->len) {
    report_failure(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "image file is too large");
    return FALSE;
  }
  g_byte_array_append(context->data, buf, size);
  return TRUE;
}

/* Attaches the image's raw colour profile as the option "icc-profile". A
 * missing or unreadable profile leaves the pixbuf without it. */
static void attach_color_profile(GdkPixbuf* pixbuf, const orvi_image_handle* handle) {
  size_t size = orvi_image_handle_get_raw_color_profile_size(handle);
  if (size == 0) return;
  guchar* profile = g_try_malloc0(size);
  if (profile == NULL) return;
  struct orvi_error err = orvi_image_handle_get_raw_color_profile(handle, profile);
  if (err.code == orvi_error_Ok) {
    gchar* text = g_base64_encode(profile, size);
    gdk_pixbuf_set_option(pixbuf, "icc-profile", text);
    g_free(text);
  }
  g_free(profile);
}

/* Decodes the collected file and delivers the pixbuf. The library context,
 * the handle and the image are released on every failure; on success the
 * image belongs to the pixbuf. */
static gboolean decode_and_deliver(loader_context* context, GError** error) {
  orvi_context* ctx = orvi_context_alloc();
  if (ctx == NULL) {
    report_failure(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "cannot allocate orvi_context");
    return FALSE;
  }

  orvi_image_handle* handle = NULL;
  orvi_image* image = NULL;
  gboolean ok = FALSE;

  struct orvi_error err = orvi_context_read_from_memory_without_copy(ctx, context->data->data,
                                                                     context->data->len, NULL);
  if (err.code == orvi_error_Ok) err = orvi_context_get_primary_image_handle(ctx, &handle);
  if (err.code != orvi_error_Ok) {
    report_orvi_error(error, err);
    goto out;
  }

  gboolean has_alpha = orvi_image_handle_has_alpha_channel(handle) != 0;
  err = orvi_decode_image(handle, &image, orvi_colorspace_RGB,
                          has_alpha ? orvi_chroma_interleaved_RGBA : orvi_chroma_interleaved_RGB,
                          NULL);
  if (err.code != orvi_error_Ok) {
    report_orvi_error(error, err);
    goto out;
  }

  int width = orvi_image_get_width(image, orvi_channel_interleaved);
  int height = orvi_image_get_height(image, orvi_channel_interleaved);
  int requested_width = width;
  int requested_height = height;
  if (context->size_func) {
    context->size_func(&requested_width, &requested_height, context->user_data);
  }

  if (requested_width > 0 && requested_height > 0 &&
      (requested_width != width || requested_height != height)) {
    orvi_image* scaled = NULL;
    err = orvi_image_scale_image(image, &scaled, requested_width, requested_height, NULL);
    if (err.code != orvi_error_Ok) {
      report_orvi_error(error, err);
      goto out;
    }
    orvi_image_release(image);
    image = scaled;
    width = requested_width;
    height = requested_height;
  }

  /* gdk-pixbuf reads width * channels bytes of 8-bit samples from each row. */
  int channels = has_alpha ? 4 : 3;
  int stride = 0;
  const uint8_t* pixels = orvi_image_get_plane_readonly(image, orvi_channel_interleaved, &stride);
  if (pixels == NULL || width <= 0 || height <= 0 || width > G_MAXINT / channels ||
      stride < width * channels ||
      orvi_image_get_bits_per_pixel(image, orvi_channel_interleaved) != 8 * channels ||
      orvi_image_get_width(image, orvi_channel_interleaved) != width ||
      orvi_image_get_height(image, orvi_channel_interleaved) != height) {
    report_failure(error, GDK_PIXBUF_ERROR_FAILED,
                   "decoded image has no 8-bit interleaved RGB plane of its size");
    goto out;
  }

  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(pixels, GDK_COLORSPACE_RGB, has_alpha, 8, width,
                                               height, stride, release_orvi_image, image);
  if (pixbuf == NULL) {
    report_failure(error, GDK_PIXBUF_ERROR_FAILED, "cannot create the pixbuf");
    goto out;
  }
  image = NULL; /* the pixbuf's now */

  attach_color_profile(pixbuf, handle);

  if (context->prepared_func) context->prepared_func(pixbuf, NULL, context->user_data);
  if (context->updated_func) {
    context->updated_func(pixbuf, 0, 0, gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf),
                          context->user_data);
  }
  g_object_unref(pixbuf);
  ok = TRUE;

out:
  if (image) orvi_image_release(image);
  if (handle) orvi_image_handle_release(handle);
  /* The context reads the byte array in place: it goes first. */
  orvi_context_free(ctx);
  return ok;
}

static gboolean stop_load(gpointer context_ptr, GError** error) {
  loader_context* context = context_ptr;
  gboolean ok = FALSE;

  struct orvi_error err = orvi_init(NULL);
  if (err.code != orvi_error_Ok) {
    report_failure(error, GDK_PIXBUF_ERROR_FAILED, err.message);
  } else {
    ok = decode_and_deliver(context, error);
  }

  g_byte_array_free(context->data, TRUE);
  g_free(context);
  orvi_deinit();
  return ok;
}

void fill_vtable(GdkPixbufModule* module) {
  module->begin_load = begin_load;
  module->stop_load = stop_load;
  module->load_increment = load_increment;
}

void fill_info(GdkPixbufFormat* info) {
  /* Any ISO base media file: bytes 4 to 7 are the type of the first box. */
  static const GdkPixbufModulePattern signature[] = {{"    ftyp", "xxxx    ", 100},
                                                     {NULL, NULL, 0}};
  static const gchar* mime_types[] = {"image/heif", "image/heic", "image/avif", NULL};
  static const gchar* extensions[] = {"heif", "heic", "avif", NULL};

  info->name = "heif/avif";
  info->signature = (GdkPixbufModulePattern*)signature;
  info->domain = "pixbufloader-orvi";
  info->description = "HEIF/AVIF Image";
  info->mime_types = (gchar**)mime_types;
  info->extensions = (gchar**)extensions;
  info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
  info->disabled = FALSE;
  info->license = "LGPL3";
}
