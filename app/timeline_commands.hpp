#pragma once

#include "app/command_table.hpp"

// What the timeline shows of a file, made by the core.
namespace snip {

// {filePath, times, height} -> {"thumbnails": [{timeSecs, keyframeSecs,
// picture}]}; {"status": "making", "progress"} on the channel, where the
// call has one.
Reply probe_thumbnails(const AppContext &ctx, const Call &call);

} // namespace snip
