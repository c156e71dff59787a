#pragma once

#include "app/command_table.hpp"
#include "base/json_fwd.hpp"

#include <string>
#include <string_view>
#include <vector>

// A project: the segment list with its files, as one .snipwright file the
// user keeps and opens again. Each file is kept with its size and its time
// of change, so that one moved or changed since is named when it opens.
namespace snip {

inline constexpr int kProjectVersion = 1;

// The project's text: `files` (paths) as they are now, the list (each
// segment with its "inputPath") and the page's export choices as given.
Result<std::string> project_text(const std::vector<std::string> &files,
                                 const Json &segments, const Json &choices);

// The project read back: {"files": [{"path", "size", "modified", "state":
// "ok" | "missing" | "changed"}], "segments", "choices"}. A segment of a
// missing or changed file is kept: the user chooses what becomes of it.
Result<Json> read_project_text(std::string_view text);

// The project file at `path`, read back as read_project_text does.
Result<Json> read_project_file(const std::string &path);

// {path, files, segments, choices}
Reply write_project(const AppContext &ctx, const Call &call);
// {path} -> as read_project_text
Reply read_project(const AppContext &ctx, const Call &call);

} // namespace snip
