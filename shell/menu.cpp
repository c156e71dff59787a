/*
 * Builds the application's menu bar and turns each choice into native work or an event for the
 * page. setup_menu registers the action table with the Desktop as user data, and the handlers cast
 * that pointer back to emit "menu-" events, ask for the program to quit or show the About dialog.
 * The actions hold a bare pointer, so the Desktop must outlive their use. The Open Recent submenu
 * is kept on the application object under one key, where show_recent finds and refills it, so
 * setup_menu has to store it before the first fill.
 */
#include "shell/menu.hpp"

#include "app/config.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "server/gobject_ptr.hpp"
#include "shell/desktop.hpp"

namespace snip {

namespace {

void on_open(GSimpleAction * /*action*/, GVariant * /*param*/, gpointer data) {
  auto *desktop = static_cast<shell::Desktop *>(data);
  // Only while the main window exists; a page not yet listening misses it.
  if (desktop->main_window() != nullptr) {
    desktop->emit("menu-open", Json(nullptr));
  }
}

// The page's own menu items: each is an event the page answers.
void on_page_item(GSimpleAction *action, GVariant * /*param*/, gpointer data) {
  auto *desktop = static_cast<shell::Desktop *>(data);
  if (desktop->main_window() != nullptr) {
    // The event name comes from the action's own name: choosing "app.find-black" emits
    // "menu-find-black". Renaming an entry in kActions therefore also renames the event the page
    // has to listen for.
    desktop->emit(std::string("menu-") + g_action_get_name(G_ACTION(action)),
                  Json(nullptr));
  }
}

// A video of File > Open Recent, named in the wire form.
void on_open_recent(GSimpleAction * /*action*/, GVariant *param,
                    gpointer data) {
  auto *desktop = static_cast<shell::Desktop *>(data);
  // The string is the item's target as show_recent set it, already through text::to_wire, and is
  // passed to the page unchanged.
  if (desktop->main_window() != nullptr && param != nullptr) {
    desktop->emit("menu-open-recent",
                  Json(g_variant_get_string(param, nullptr)));
  }
}

void on_exit(GSimpleAction * /*action*/, GVariant * /*param*/, gpointer data) {
  static_cast<shell::Desktop *>(data)->request_quit();
}

void on_about(GSimpleAction * /*action*/, GVariant * /*param*/, gpointer data) {
  auto *desktop = static_cast<shell::Desktop *>(data);
  // GTK 4 deprecates its message dialog, and these macros quiet the warning for this stretch
  // alone. The text goes in through "%s" so that a percent sign in it is not read as a format.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkWidget *dialog = gtk_message_dialog_new(
      desktop->main_window(),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL |
                                  GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", about_text().c_str());
  const std::string title = "About " + std::string(config::kProductName);
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // The signal passes the dialog as its first argument, so gtk_window_destroy can serve as the
  // handler itself.
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_window_destroy), nullptr);
  G_GNUC_END_IGNORE_DEPRECATIONS
  // Modal but not blocking: the main loop runs on while it is open.
  gtk_window_present(GTK_WINDOW(dialog));
}

// The names here must match the "app." names used by the menu items and accelerators in
// setup_menu. The "s" makes open-recent accept a string target, while the others take no
// parameter.
const GActionEntry kActions[] = {
    {"open", on_open, nullptr, nullptr, nullptr, {}},
    {"open-recent", on_open_recent, "s", nullptr, nullptr, {}},
    {"add-videos", on_page_item, nullptr, nullptr, nullptr, {}},
    {"open-project", on_page_item, nullptr, nullptr, nullptr, {}},
    {"save-project", on_page_item, nullptr, nullptr, nullptr, {}},
    {"batch", on_page_item, nullptr, nullptr, nullptr, {}},
    {"find-silence", on_page_item, nullptr, nullptr, nullptr, {}},
    {"find-black", on_page_item, nullptr, nullptr, nullptr, {}},
    {"find-scenes", on_page_item, nullptr, nullptr, nullptr, {}},
    {"shortcuts", on_page_item, nullptr, nullptr, nullptr, {}},
    {"exit", on_exit, nullptr, nullptr, nullptr, {}},
    {"about", on_about, nullptr, nullptr, nullptr, {}},
};

// Where the application keeps its Open Recent submenu.
constexpr const char *kRecentMenu = "snipwright-recent-menu";

// A menu label shows an underscore only doubled; one alone marks the key.
std::string menu_label(const std::string &text) {
  std::string label;
  for (const char c : text) {
    label += c;
    // "my_clip.mp4" becomes "my__clip.mp4" and is drawn with one underscore. Working byte by byte
    // cannot split a UTF-8 character, since an underscore byte never occurs inside a longer one.
    if (c == '_') {
      label += '_';
    }
  }
  return label;
}

} // namespace

// Refills the stored submenu in place, so the menu bar linked to it follows without being rebuilt.
// The order of `paths` is kept as given.
void show_recent(GtkApplication *app, const std::vector<std::string> &paths) {
  auto *menu =
      static_cast<GMenu *>(g_object_get_data(G_OBJECT(app), kRecentMenu));
  // Nothing is stored until setup_menu has run; until then the call does nothing.
  if (menu == nullptr) {
    return;
  }
  g_menu_remove_all(menu);
  for (const std::string &path : paths) {
    // File names may be any bytes but labels must be UTF-8, so both parts go through GLib's
    // display conversion. g_path_get_dirname returns raw bytes, hence the second step for the
    // folder.
    g_autofree char *name = g_filename_display_basename(path.c_str());
    g_autofree char *folder_bytes = g_path_get_dirname(path.c_str());
    g_autofree char *folder = g_filename_display_name(folder_bytes);
    const std::string label =
        menu_label(std::string(name) + "  (" + folder + ")");
    // The item starts without an action because g_menu_item_new would parse a detailed action
    // string; setting the target as a variant spares the path any quoting. The item takes over the
    // floating variant.
    const GObjectPtr<GMenuItem> item(g_menu_item_new(label.c_str(), nullptr));
    g_menu_item_set_action_and_target_value(
        item.get(), "app.open-recent",
        g_variant_new_string(text::to_wire(path).c_str()));
    // The menu copies the item's attributes, so the item can be released at the end of each pass.
    g_menu_append_item(menu, item.get());
  }
}

std::string about_text() {
  return "Name: " + std::string(config::kProductName) + "\n" +
         "Version: " + std::string(config::kVersion) + "\n" +
         "Website: " + std::string(config::kWebsite) + "\n" + "\n" +
         "Fast, lossless video trimming with native ffmpeg.\n" +
         "No file size limits. No internet required.\n";
}

// Needs the main window to exist already, as activate in run_app arranges. Without one it returns
// an error, by which time the actions, shortcuts and menu bar are set on the application.
Status setup_menu(GtkApplication *app, shell::Desktop &desktop,
                  const std::vector<std::string> &recent) {
  g_action_map_add_action_entries(G_ACTION_MAP(app), kActions,
                                  G_N_ELEMENTS(kActions), &desktop);
  // GTK reads each list up to its null entry, so the terminator must stay.
  const char *open_accels[] = {"<Primary>o", nullptr};
  const char *exit_accels[] = {"<Alt>F4", nullptr};
  const char *shortcuts_accels[] = {"<Primary>question", nullptr};
  gtk_application_set_accels_for_action(app, "app.open", open_accels);
  gtk_application_set_accels_for_action(app, "app.exit", exit_accels);
  gtk_application_set_accels_for_action(app, "app.shortcuts", shortcuts_accels);

  // Each GObjectPtr drops only the local reference at the end; a menu that links to another holds
  // its own.
  const GObjectPtr<GMenu> file(g_menu_new());
  g_menu_append(file.get(), "Open...", "app.open");
  // The application keeps the submenu, which changes as videos open.
  GMenu *recent_menu = g_menu_new();
  // Hands over the reference from g_menu_new. It is dropped when the application goes or the key
  // is set again, so recent_menu must not be released here as well.
  g_object_set_data_full(G_OBJECT(app), kRecentMenu, recent_menu,
                         g_object_unref);
  g_menu_append_submenu(file.get(), "Open _Recent", G_MENU_MODEL(recent_menu));
  show_recent(app, recent);
  g_menu_append(file.get(), "Add Videos...", "app.add-videos");
  const GObjectPtr<GMenu> project(g_menu_new());
  g_menu_append(project.get(), "Open Project...", "app.open-project");
  g_menu_append(project.get(), "Save Project...", "app.save-project");
  g_menu_append(project.get(), "Batch...", "app.batch");
  g_menu_append_section(file.get(), nullptr, G_MENU_MODEL(project.get()));
  const GObjectPtr<GMenu> exit_section(g_menu_new());
  g_menu_append(exit_section.get(), "Exit", "app.exit");
  // A section draws as a separator line.
  g_menu_append_section(file.get(), nullptr, G_MENU_MODEL(exit_section.get()));
  // Each find marks what it found on the timeline; the page then asks
  // whether to keep it as segments.
  const GObjectPtr<GMenu> segments(g_menu_new());
  g_menu_append(segments.get(), "Find Silence...", "app.find-silence");
  g_menu_append(segments.get(), "Find Black Parts...", "app.find-black");
  g_menu_append(segments.get(), "Find Scene Cuts...", "app.find-scenes");
  const GObjectPtr<GMenu> help(g_menu_new());
  g_menu_append(help.get(), "_Keyboard Shortcuts", "app.shortcuts");
  g_menu_append(help.get(), "_About", "app.about");
  const GObjectPtr<GMenu> bar(g_menu_new());
  g_menu_append_submenu(bar.get(), "File", G_MENU_MODEL(file.get()));
  g_menu_append_submenu(bar.get(), "Segments", G_MENU_MODEL(segments.get()));
  g_menu_append_submenu(bar.get(), "Help", G_MENU_MODEL(help.get()));

  gtk_application_set_menubar(app, G_MENU_MODEL(bar.get()));
  GtkWindow *window = desktop.main_window();
  if (window == nullptr) {
    return Error{"the main window does not exist"};
  }
  // A GtkApplicationWindow does not draw the application's menu bar unless this property is on.
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), TRUE);
  return ok_status();
}

} // namespace snip
