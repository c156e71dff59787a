#include "shell/dialogs.hpp"

#include "app/args.hpp"
#include "base/text.hpp"
#include "server/gobject_ptr.hpp"
#include "shell/policy.hpp"

namespace snip::shell {

namespace {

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
          gtk_file_filter_add_suffix(filter,
                                     e.get_ref<const std::string &>().c_str());
        }
      }
    }
    gtk_file_chooser_add_filter(chooser, filter); // takes the reference
  }
}

// Keeps the reply until the dialog answers, then frees the dialog.
struct Pending {
  GtkFileChooserNative *dialog;
  PathChosen chosen;
};

void on_response(GtkNativeDialog *dialog, int response, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending *>(data));
  std::optional<std::string> answer;
  if (response == GTK_RESPONSE_ACCEPT) {
    const GObjectPtr<GFile> file(
        gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
    if (file) {
      const GCharPtr path(g_file_get_path(file.get()));
      if (path) {
        answer = path.get();
      }
    }
  }
  gtk_native_dialog_destroy(dialog);
  g_object_unref(dialog);
  pending->chosen(std::move(answer));
}

void show(GtkWindow *parent, GtkFileChooserAction action, const char *title,
          const char *accept, const Json &args, PathChosen chosen) {
  GtkFileChooserNative *dialog =
      gtk_file_chooser_native_new(title, parent, action, accept, "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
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
  auto *pending = new Pending{dialog, std::move(chosen)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

} // namespace

void show_open_dialog(GtkWindow *parent, const Json &args, PathChosen chosen) {
  show(parent, GTK_FILE_CHOOSER_ACTION_OPEN, "Open", "_Open", args,
       std::move(chosen));
}

void show_save_dialog(GtkWindow *parent, const Json &args, PathChosen chosen) {
  show(parent, GTK_FILE_CHOOSER_ACTION_SAVE, "Save", "_Save", args,
       std::move(chosen));
}

void show_folder_dialog(GtkWindow *parent, const Json &args,
                        PathChosen chosen) {
  show(parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Choose a folder",
       "_Choose", args, std::move(chosen));
}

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

} // namespace snip::shell
