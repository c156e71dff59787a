// Loaded by WebKit into the page's process: reads the preview parts the
// shell passes as memory files into ArrayBuffers for the page, so that
// they need no fetch (see page_bytes.hpp).
#include "shell/page_bytes.hpp"

#include <cerrno>
#include <gio/gunixfdlist.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit/webkit-web-process-extension.h>

namespace {

namespace pb = snip::shell::page_bytes;

// The key under which on_window_cleared leaves the built-in page's script context on the
// WebKitWebPage for on_message to find. With nothing stored there, a message is dropped without an
// answer.
constexpr const char *kContextKey = "snipwright-page-context";

// Reads all of `fd` into a new ArrayBuffer of `context`; an error text in
// `error` otherwise.
JSCValue *read_buffer(JSCContext *context, int fd, std::string &error) {
  struct stat st {};
  // The size decides how much is allocated, so it is checked first. Only a regular file, which a
  // memory file counts as, has a size that can be relied on here.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<unsigned long long>(st.st_size) > pb::kMaxBytes) {
    error = "the part's memory file cannot be read";
    return nullptr;
  }
  const auto size = static_cast<gsize>(st.st_size);
  // An empty file gives an empty array: the loop below does not run, and the page gets a buffer of
  // length 0, not an error.
  JSCValue *array =
      jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size);
  gsize length = 0;
  auto *data =
      static_cast<char *>(jsc_value_typed_array_get_data(array, &length));
  // Read, not mapped: a file cut short under a mapping would kill the
  // process.
  for (gsize at = 0; at < size;) {
    // The offset is given explicitly because a passed descriptor shares its file position with the
    // sender's, and memory_file leaves that at the end after writing. A plain read would find
    // nothing there.
    const ssize_t n = ::pread(fd, data + at, size - at, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // Zero means the file is shorter now than fstat said. The half-filled array is released, so
    // the page never sees a part padded with zeros.
    if (n <= 0) {
      g_object_unref(array);
      error = "the part's memory file ended early";
      return nullptr;
    }
    at += static_cast<gsize>(n);
  }
  // The buffer value keeps the bytes alive by itself, so the array around them can go. The caller
  // owns the returned reference.
  JSCValue *buffer = jsc_value_typed_array_get_buffer(array);
  g_object_unref(array);
  return buffer;
}

// Calls the page's receiver with either a buffer or an error text. Each step is checked because
// the page may not have defined its object or function yet; the answer is then dropped silently.
void deliver(JSCContext *context, guint64 id, JSCValue *buffer,
             const std::string &error) {
  JSCValue *receiver = jsc_context_get_value(context, pb::kReceiver);
  if (jsc_value_is_object(receiver)) {
    JSCValue *receive = jsc_value_object_get_property(receiver, pb::kReceive);
    if (jsc_value_is_function(receive)) {
      JSCValue *nothing = jsc_value_new_null(context);
      // The id travels as a double, the page's own number type, which is exact for whole numbers
      // up to 2^53.
      JSCValue *result = jsc_value_function_call(
          receive, G_TYPE_DOUBLE, static_cast<double>(id), JSC_TYPE_VALUE,
          buffer != nullptr ? buffer : nothing, G_TYPE_STRING,
          error.empty() ? nullptr : error.c_str(), G_TYPE_NONE);
      g_object_unref(result);
      g_object_unref(nothing);
    }
    g_object_unref(receive);
  }
  g_object_unref(receiver);
}

gboolean on_message(WebKitWebPage *page, WebKitUserMessage *message,
                    gpointer /*unused*/) {
  if (g_strcmp0(webkit_user_message_get_name(message), pb::kMessage) != 0) {
    return FALSE;
  }
  auto *context =
      static_cast<JSCContext *>(g_object_get_data(G_OBJECT(page), kContextKey));
  GVariant *parameters = webkit_user_message_get_parameters(message);
  GUnixFDList *fds = webkit_user_message_get_fd_list(message);
  if (context == nullptr || parameters == nullptr ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(t)"))) {
    return TRUE;
  }
  guint64 id = 0;
  g_variant_get(parameters, "(t)", &id);
  std::string error;
  JSCValue *buffer = nullptr;
  // g_unix_fd_list_get returns a duplicate, which is closed here after reading; the list keeps its
  // own. A list with no descriptor or with several counts as none, and the page is told so.
  const int fd = fds != nullptr && g_unix_fd_list_get_length(fds) == 1
                     ? g_unix_fd_list_get(fds, 0, nullptr)
                     : -1;
  if (fd < 0) {
    error = "the part came without its memory file";
  } else {
    buffer = read_buffer(context, fd, error);
    ::close(fd);
  }
  deliver(context, id, buffer, error);
  if (buffer != nullptr) {
    g_object_unref(buffer);
  }
  return TRUE;
}

// Runs whenever a frame gets a fresh window object, before the page's own scripts, so these can
// test the flag from their first line. Subframes are passed over, or they would replace the main
// frame's context.
void on_window_cleared(WebKitScriptWorld *world, WebKitWebPage *page,
                       WebKitFrame *frame, gpointer /*unused*/) {
  if (!webkit_frame_is_main_frame(frame)) {
    return;
  }
  // Another page than the built-in one gets neither the flag nor bytes.
  const char *uri = webkit_web_page_get_uri(page);
  // The prefix ends in a slash, so a host whose name merely begins with "localhost" does not
  // match. Clearing the key also releases the context of the page shown before.
  if (uri == nullptr || !g_str_has_prefix(uri, pb::kPageUriPrefix)) {
    g_object_set_data(G_OBJECT(page), kContextKey, nullptr);
    return;
  }
  JSCContext *context =
      webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue *yes = jsc_value_new_boolean(context, TRUE);
  jsc_context_set_value(context, pb::kPresent, yes);
  g_object_unref(yes);
  // The page object takes over the reference to the context; storing a new one releases the one
  // before.
  g_object_set_data_full(G_OBJECT(page), kContextKey, context, g_object_unref);
}

void on_page(WebKitWebProcessExtension * /*extension*/, WebKitWebPage *page,
             gpointer /*unused*/) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message),
                   nullptr);
}

} // namespace

// WebKit looks this function up by name when it loads the module, hence the C linkage. The default
// script world is the one the page's own scripts run in, so they see the flag.
extern "C" G_MODULE_EXPORT void
webkit_web_process_extension_initialize(WebKitWebProcessExtension *extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_cleared), nullptr);
}
