/*
 * Turns files dropped on a widget into a list of local video paths or a reason for refusing them.
 * The drop handler passes the GTK value through the reader and gives the result to the callback in
 * both cases, so a refusal can be shown to the user.
 */
#include "shell/file_drop.hpp"

#include "base/text.hpp"
#include "media/formats.hpp"
#include "server/gobject_ptr.hpp"

#include <memory>

namespace snip::shell {

namespace {

using DropFn = std::function<void(const Drop &)>;

} // namespace

Drop read_file_drop(const GValue *value) {
  if (!G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST)) {
    return {{}, "not a file"};
  }
  auto *list = static_cast<GdkFileList *>(g_value_get_boxed(value));
  // Frees just the list's links: the files in it still belong to the dropped value.
  const std::unique_ptr<GSList, decltype(&g_slist_free)> files(
      list != nullptr ? gdk_file_list_get_files(list) : nullptr, g_slist_free);
  if (files == nullptr) {
    return {{}, "0 files dropped; drop a video"};
  }
  Drop drop;
  for (const GSList *l = files.get(); l != nullptr; l = l->next) {
    GFile *file = G_FILE(l->data);
    const GCharPtr path(g_file_get_path(file));
    if (!path) {
      const GCharPtr uri(g_file_get_uri(file));
      // Returning here discards the paths gathered so far: a.mp4 dropped with a remote file yields
      // no paths, just the reason.
      return {{}, std::string("not a local file: ") + uri.get()};
    }
    // The extensions the open dialog offers, in any letter case.
    if (!media::is_video_file_name(path.get())) {
      return {{}, "not a video file: " + text::to_wire(path.get())};
    }
    drop.paths.emplace_back(path.get());
  }
  return drop;
}

void accept_file_drops(GtkWidget *widget, DropFn on_drop) {
  GtkDropTarget *target =
      gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
  // Ahead of the web view, which would otherwise take the drop.
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(target),
                                             GTK_PHASE_CAPTURE);
  g_signal_connect_data(
      target, "drop",
      G_CALLBACK(+[](GtkDropTarget *, const GValue *value, double, double,
                     DropFn *fn) -> gboolean {
        (*fn)(read_file_drop(value));
        // The drop counts as handled even when its files were refused.
        return TRUE;
      }),
      new DropFn(std::move(on_drop)),
      [](gpointer fn, GClosure *) { delete static_cast<DropFn *>(fn); },
      G_CONNECT_DEFAULT);
  // The widget takes over the target; when the target goes, its closure deletes the callback's
  // copy.
  gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(target));
}

} // namespace snip::shell
