#pragma once

#include "app/command_table.hpp"

#include <functional>
#include <gtk/gtk.h>
#include <optional>
#include <string>
#include <vector>

namespace snip::shell {

// The shell's own operations for the page. Dialog arguments:
// {"filters": [{"name": "Video", "extensions": ["mp4", ...]}]}, and for
// saving also "defaultPath", the proposed file name, and "folder", where
// the dialog opens (also for choosing a folder). Each answers the chosen path
// as its bytes stand, or nothing when the user cancels. Each returns the
// dialog, which is GTK's until `chosen` has been called.
using PathChosen = std::function<void(std::optional<std::string> path)>;
GObject *show_open_dialog(GtkWindow *parent, const Json &args,
                          PathChosen chosen);
// The same with several files chosen at once: every one, nothing when the
// user cancels.
using PathsChosen = std::function<void(std::vector<std::string> paths)>;
GObject *show_open_many_dialog(GtkWindow *parent, const Json &args,
                               PathsChosen chosen);
GObject *show_save_dialog(GtkWindow *parent, const Json &args,
                          PathChosen chosen);
// {"folder": where it opens}: answers the chosen folder.
GObject *show_folder_dialog(GtkWindow *parent, const Json &args,
                            PathChosen chosen);
// Brings a dialog that is still open to the front.
void raise_dialog(GObject *dialog);

// {"url": ...}: http, https, mailto and tel addresses open in the user's
// default program; anything else is refused.
Reply open_url(GtkWindow *parent, const Json &args);
// {"path", "folder"}: a clip in the desktop's player, or with "folder" its
// folder in the file manager; only a video file that is there.
Reply open_clip(GtkWindow *parent, const Json &args);

} // namespace snip::shell
