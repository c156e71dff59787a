#pragma once

#include <functional>
#include <gtk/gtk.h>
#include <optional>
#include <string>
#include <vector>

namespace snip::shell {

// What a drop on the window brought: the video files, or why they were not
// taken (none is when one of them is not a local video file).
struct Drop {
  std::vector<std::string> paths;
  std::string ignored_because;
};

// Reads what a drop of files carried (a GdkFileList value).
Drop read_file_drop(const GValue *value);

// Takes file drops on `widget` before the web view inside it sees them:
// local video files are handed on, anything else is reported as ignored.
// The callback lives as long as the widget.
void accept_file_drops(GtkWidget *widget,
                       std::function<void(const Drop &)> on_drop);

} // namespace snip::shell
