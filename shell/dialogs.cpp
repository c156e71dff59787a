/*
 * Shows GTK's file choosers for the page, and hands addresses and clips to the desktop's own
 * programs. A request builds a chooser, applies the page's JSON arguments, attaches a
 * heap-allocated record holding the callback, and returns while the dialog is still up. The answer
 * arrives later through the "response" signal: its handler collects the paths, disposes of the
 * dialog and calls back last. Internally an answer is a list of paths, narrowed to one optional
 * path for the dialogs that take one. The two open operations show no dialog: they check their
 * arguments, launch the address and reply at once.
 */
#include "shell/dialogs.hpp"

#include "app/args.hpp"
#include "base/text.hpp"
#include "server/gobject_ptr.hpp"
#include "shell/policy.hpp"

#include <cstring>

namespace snip::shell {

namespace {

// Malformed input is skipped, not reported: without a "filters" array the chooser gets no filter,
// an entry that is not an object is passed over, and a bad name or extension leaves out just that
// piece.
void add_filters(GtkFileChooser *chooser, const Json &args) {
  const auto filters = args.find("filters");
  if (filters == args.end() || !filters->is_array()) {
    return;
  }
  for (const auto &f : *filters) {
    if (!f.is_object()) {
      continue;
    }
    GtkFileFilter *filter = gtk_file_filter_new();
    const auto name = f.find("name");
    if (name != f.end() && name->is_string()) {
      gtk_file_filter_set_name(filter,
                               name->get_ref<const std::string &>().c_str());
    }
    const auto exts = f.find("extensions");
    if (exts != f.end() && exts->is_array()) {
      for (const auto &e : *exts) {
        if (e.is_string()) {
          // Takes the suffix without its dot and ignores letter case: "mp4" also matches CLIP.MP4.
          gtk_file_filter_add_suffix(filter,
                                     e.get_ref<const std::string &>().c_str());
        }
      }
    }
    gtk_file_chooser_add_filter(chooser, filter); // takes the reference
  }
}

// Where GTK would hand the choice to a portal (a sandbox, or asked for) or
// to the system's own dialog, its native chooser is kept.
bool native_chooser() {
#ifdef G_OS_WIN32
  return true;
#else
  const char *debug = g_getenv("GDK_DEBUG");
  // The first test finds the file Flatpak puts at the root of its sandboxes. The second is a
  // substring search, since GDK_DEBUG may list several words, as in "events,portals".
  return g_file_test("/.flatpak-info", G_FILE_TEST_EXISTS) ||
         (debug != nullptr && std::strstr(debug, "portals") != nullptr);
#endif
}

// Keeps the reply until the dialog answers, then frees the dialog.
struct Pending {
  GObject *dialog; // a GtkFileChooserNative or a GtkFileChooserDialog
  PathsChosen chosen;
};

// Every local file chosen, in the chooser's order.
std::vector<std::string> chosen_paths(GtkFileChooser *chooser) {
  std::vector<std::string> paths;
  if (!gtk_file_chooser_get_select_multiple(chooser)) {
    const GObjectPtr<GFile> file(gtk_file_chooser_get_file(chooser));
    // The path is null for a file with no local path, such as one on a remote share; it is then
    // left out, so even an accepted dialog can give an empty list.
    const GCharPtr path(file ? g_file_get_path(file.get()) : nullptr);
    if (path) {
      paths.emplace_back(path.get());
    }
    return paths;
  }
  const GObjectPtr<GListModel> files(gtk_file_chooser_get_files(chooser));
  const guint count = files ? g_list_model_get_n_items(files.get()) : 0;
  for (guint i = 0; i < count; ++i) {
    // The list model hands out a new reference for each item, which the pointer here releases.
    const GObjectPtr<GFile> file(G_FILE(g_list_model_get_item(files.get(), i)));
    const GCharPtr path(file ? g_file_get_path(file.get()) : nullptr);
    if (path) {
      paths.emplace_back(path.get());
    }
  }
  return paths;
}

// Ends the dialog's life. It takes ownership of the Pending record first, so the record is freed
// on return, and disconnects itself so that a further response cannot reach freed data. The paths
// are read while the chooser still exists. The callback comes last, when the dialog is already
// gone. A response other than accept leaves the list empty, which callers read as cancelled.
void on_response(GObject *dialog, int response, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending *>(data));
  g_signal_handlers_disconnect_by_data(dialog, data);
  std::vector<std::string> answer;
  if (response == GTK_RESPONSE_ACCEPT) {
    answer = chosen_paths(GTK_FILE_CHOOSER(dialog));
  }
  if (GTK_IS_NATIVE_DIALOG(dialog)) {
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
    // A native chooser belongs to whoever created it, so destroying it does not drop that
    // reference; a dialog window is held by GTK, and destroying it is enough.
    g_object_unref(dialog);
  } else {
    gtk_window_destroy(GTK_WINDOW(dialog));
  }
  pending->chosen(std::move(answer));
}

// One path where the dialog takes one.
PathsChosen first_of(PathChosen chosen) {
  // An empty list becomes nothing, and {"/a.mp4"} becomes "/a.mp4".
  return [chosen = std::move(chosen)](std::vector<std::string> paths) {
    chosen(paths.empty() ? std::nullopt
                         : std::optional<std::string>(std::move(paths[0])));
  };
}

// An Open button that answers as soon as it is activated. GTK's button,
// activated by Return, a double click or its mnemonic, answers a quarter
// second later, drawn pressed until then, and a typed path activates it
// twice. The click still comes from the main loop, as the chooser expects:
// it goes on using itself after asking for the answer.
struct SnipAnswerButton {
  GtkButton parent;
  guint click; // the idle source of a click to come
};
struct SnipAnswerButtonClass {
  GtkButtonClass parent;
};
G_DEFINE_TYPE(SnipAnswerButton, snip_answer_button, GTK_TYPE_BUTTON)

gboolean click_now(gpointer data) {
  auto *self = static_cast<SnipAnswerButton *>(data);
  // Cleared before the signal, because this source is already ending: a dispose during the click
  // must not remove it again. The extra reference keeps the button alive while the click's
  // handlers destroy the dialog around it.
  self->click = 0;
  const GObjectPtr<SnipAnswerButton> hold = ref_object(self);
  g_signal_emit_by_name(self, "clicked");
  return G_SOURCE_REMOVE;
}

void snip_answer_button_init(SnipAnswerButton *self) { self->click = 0; }

void snip_answer_button_class_init(SnipAnswerButtonClass *klass) {
  GTK_BUTTON_CLASS(klass)->activate = [](GtkButton *button) {
    auto *self = reinterpret_cast<SnipAnswerButton *>(button);
    // A second activation while a click is still waiting adds nothing, so a typed path that
    // activates twice answers once.
    if (self->click == 0) {
      self->click = g_idle_add(click_now, self);
    }
  };
  G_OBJECT_CLASS(klass)->dispose = [](GObject *object) {
    auto *self = reinterpret_cast<SnipAnswerButton *>(object);
    // The idle source holds a plain pointer to the button, so it must go before the button does.
    // Zeroing the id keeps this right if dispose runs more than once.
    if (self->click != 0) {
      g_source_remove(self->click);
      self->click = 0;
    }
    G_OBJECT_CLASS(snip_answer_button_parent_class)->dispose(object);
  };
}

// Returns either kind of chooser as a GObject, not yet shown; both implement GtkFileChooser, so
// later steps treat them alike until showing and destroying.
GObject *new_chooser(GtkWindow *parent, GtkFileChooserAction action,
                     const char *title, const char *accept) {
  if (native_chooser()) {
    GtkFileChooserNative *native =
        gtk_file_chooser_native_new(title, parent, action, accept, "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    return G_OBJECT(native);
  }
  GtkWidget *dialog = gtk_file_chooser_dialog_new(
      title, parent, action, "_Cancel", GTK_RESPONSE_CANCEL, nullptr);
  GtkWidget *open =
      GTK_WIDGET(g_object_new(snip_answer_button_get_type(), "label", accept,
                              "use-underline", TRUE, nullptr));
  gtk_widget_add_css_class(open, "suggested-action");
  // Ties the button's "clicked" signal to the accept response, so click_now ends up in
  // on_response.
  gtk_dialog_add_action_widget(GTK_DIALOG(dialog), open, GTK_RESPONSE_ACCEPT);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // Must follow the adding of the button: GTK looks among the widgets already there for the one
  // with this response and makes it the default, which Return activates.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  return G_OBJECT(dialog);
}

// Sets up the chooser, connects the handler, and only then shows it. "folder" is ignored for
// opening, and "defaultPath" counts for saving alone, the one mode in which GTK accepts a proposed
// name.
GObject *show(GtkWindow *parent, GtkFileChooserAction action, const char *title,
              const char *accept, const Json &args, PathsChosen chosen) {
  GObject *dialog = new_chooser(parent, action, title, accept);
  add_filters(GTK_FILE_CHOOSER(dialog), args);
  if (action != GTK_FILE_CHOOSER_ACTION_OPEN) {
    if (const auto folder = args.find("folder");
        folder != args.end() && folder->is_string() &&
        !folder->get_ref<const std::string &>().empty()) {
      const GObjectPtr<GFile> dir(g_file_new_for_path(
          text::from_wire(folder->get_ref<const std::string &>()).c_str()));
      // A folder that is gone leaves the dialog where GTK opens it.
      (void)gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog),
                                                dir.get(), nullptr);
    }
    const auto name = args.find("defaultPath");
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE && name != args.end() &&
        name->is_string()) {
      gtk_file_chooser_set_current_name(
          GTK_FILE_CHOOSER(dialog),
          name->get_ref<const std::string &>().c_str());
    }
  }
  // Owned by the signal connection from here on; on_response deletes it.
  auto *pending = new Pending{dialog, std::move(chosen)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  if (GTK_IS_NATIVE_DIALOG(dialog)) {
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  } else {
    gtk_window_present(GTK_WINDOW(dialog));
  }
  return dialog;
}

} // namespace

// The dialog must not have answered yet, since on_response destroys it.
void raise_dialog(GObject *dialog) {
  // A native one is the system's to place.
  if (GTK_IS_WINDOW(dialog)) {
    gtk_window_present(GTK_WINDOW(dialog));
  }
}

GObject *show_open_dialog(GtkWindow *parent, const Json &args,
                          PathChosen chosen) {
  return show(parent, GTK_FILE_CHOOSER_ACTION_OPEN, "Open", "_Open", args,
              first_of(std::move(chosen)));
}

GObject *show_open_many_dialog(GtkWindow *parent, const Json &args,
                               PathsChosen chosen) {
  GObject *dialog = show(parent, GTK_FILE_CHOOSER_ACTION_OPEN, "Open", "_Open",
                         args, std::move(chosen));
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), TRUE);
  return dialog;
}

GObject *show_save_dialog(GtkWindow *parent, const Json &args,
                          PathChosen chosen) {
  return show(parent, GTK_FILE_CHOOSER_ACTION_SAVE, "Save", "_Save", args,
              first_of(std::move(chosen)));
}

GObject *show_folder_dialog(GtkWindow *parent, const Json &args,
                            PathChosen chosen) {
  return show(parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Choose a folder",
              "_Choose", args, first_of(std::move(chosen)));
}

// A null reply means the request was handed over, not that a program opened: gtk_show_uri reports
// no result. The address is checked before anything is launched.
Reply open_url(GtkWindow *parent, const Json &args) {
  auto url = ArgReader("shell:open_url", args).text("url");
  if (!url) {
    return Error{url.error()};
  }
  if (!url_allowed(*url)) {
    return Error{"refused to open the address: only http, https, mailto and "
                 "tel addresses are allowed"};
  }
  gtk_show_uri(parent, url->c_str(), GDK_CURRENT_TIME);
  return Json(nullptr);
}

Reply open_clip(GtkWindow *parent, const Json &args) {
  const ArgReader reader("shell:open_clip", args);
  auto path = reader.path("path");
  if (!path) {
    return Error{path.error()};
  }
  auto folder = reader.optional_boolean("folder");
  if (!folder) {
    return Error{folder.error()};
  }
  // Checked for the folder case too, so a path that is refused as a clip does not open its folder
  // either.
  if (auto why = clip_refusal(*path)) {
    return Error{"refused to open the clip: " + *why};
  }
  // The folder as the file manager opens it; GIO escapes the address.
  g_autoptr(GFile) file = g_file_new_for_path(path->c_str());
  g_autoptr(GFile) parent_folder = g_file_get_parent(file);
  g_autofree char *uri = g_file_get_uri(*folder ? parent_folder : file);
  gtk_show_uri(parent, uri, GDK_CURRENT_TIME);
  return Json(nullptr);
}

} // namespace snip::shell
