#pragma once

#include "app/command_table.hpp"

// What the timeline shows of a file, made by the core.
namespace snip {

// {filePath, times, height} -> {"thumbnails": [{timeSecs, keyframeSecs,
// picture}]}; {"status": "making", "progress"} on the channel, where the
// call has one.
Reply probe_thumbnails(const AppContext &ctx, const Call &call);

// {filePath, track?, peaksPerSecond, startSecs?, endSecs?} ->
// {peaksPerSecond, startSecs, peaks: [[low, high], ...]}; on the channel,
// {"status": "making", "progress", and each piece as it is done:
// "startSecs", "peaks"}.
Reply probe_waveform(const AppContext &ctx, const Call &call);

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
