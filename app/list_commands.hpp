#pragma once

#include "app/command_table.hpp"

namespace snip {

// The segment list's files: a cut list read from or written to a file the
// user chose, and the list kept for each input file.
// {path, durationSecs} -> {"segments": [...]}; an error names the line.
Reply read_cut_list(const AppContext &ctx, const Call &call);
// {path, segments}: CSV, chapter lines (.txt) or JSON by the extension.
Reply write_cut_list(const AppContext &ctx, const Call &call);
// {folderPath} -> the video files in it (not below it), sorted by name.
Reply list_videos(const AppContext &ctx, const Call &call);
// {inputPath} -> {"segments": [...]} or null.
Reply recall_segments(const AppContext &ctx, const Call &call);
// {inputPath, segments}
Reply remember_segments(const AppContext &ctx, const Call &call);

} // namespace snip
