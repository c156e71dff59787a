#pragma once

#include "base/result.hpp"

#include <gtk/gtk.h>
#include <string>
#include <vector>

namespace snip::shell {
class Desktop;
}

namespace snip {

// The About box's text, line by line as the menu shows it.
std::string about_text();

// The setup step: builds the menu bar (File: Open..., Open Recent, Exit;
// Help: About), makes it the application menu and installs its actions
// and shortcuts; Open Recent lists `recent`, newest first.
Status setup_menu(GtkApplication *app, shell::Desktop &desktop,
                  const std::vector<std::string> &recent);

// File > Open Recent shows `paths`, newest first.
void show_recent(GtkApplication *app, const std::vector<std::string> &paths);

} // namespace snip
