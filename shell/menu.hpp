#pragma once

#include "base/result.hpp"

#include <gtk/gtk.h>
#include <string>

namespace snip::shell {
class Desktop;
}

namespace snip {

// The About box's text, line by line as the menu shows it.
std::string about_text();

// The setup step: builds the menu bar (File: Open..., Exit; Help: About),
// makes it the application menu and installs its actions and shortcuts.
Status setup_menu(GtkApplication *app, shell::Desktop &desktop);

} // namespace snip
