#pragma once

#include "app/command_table.hpp"
#include "media/trim.hpp"

// The exports of segment lists: one file's list, and one list over many
// files.
namespace snip {

// {inputPath, segments | cutList, mode, outputPath | outputFolder, ...}
Reply export_segments(const AppContext &ctx, const Call &call,
                      media::SlotClaim claim);
// {inputPaths, segments | cutList, mode, outputFolder, nameTemplate, ...}
Reply export_batch(const AppContext &ctx, const Call &call,
                   media::SlotClaim claim);

} // namespace snip
