#pragma once

#include "app/command_table.hpp"

// What the timeline shows of a file, made by the core.
namespace snip {

// {filePath, times, height} -> {"thumbnails": [{timeSecs, keyframeSecs,
// picture}]}; {"status": "making", "progress"} on the channel, where the
// call has one.
Reply probe_thumbnails(const AppContext &ctx, const Call &call);

// {filePath, kind: "silence" | "black" | "scene", threshold?, minSecs?,
// track?} -> {"ranges": [{startSecs, endSecs}]}, FFmpeg in the trim slot
// (cancel_trim stops it); {"status": "detecting", "progress"} on the
// channel.
Reply detect_segments(const AppContext &ctx, const Call &call,
                      media::SlotClaim claim);

// {filePath, timeSecs, outputPath} -> null, the frame shown at the time
// saved as PNG or JPEG.
Reply capture_frame(const AppContext &ctx, const Call &call);

} // namespace snip
