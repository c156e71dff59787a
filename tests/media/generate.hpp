#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace snip::test {

// How long a test waits for a program it runs itself: one that hangs fails
// its test by name instead of stalling the whole run.
inline constexpr std::chrono::seconds kChildLimit{120};

// Runs ffmpeg on its own test sources (a test picture and a tone) for
// `seconds`, with `options` (split at spaces) before the output; "-" as the
// output keeps what it writes on standard output in `path` (a file written
// without seeking back).
void make_video(const std::string &path, const std::string &options,
                double seconds = 6,
                const std::string &picture = "testsrc2=size=160x120:rate=24");

// ffprobe beside the ffmpeg the tests use; its standard output.
std::string ffprobe(const std::vector<std::string> &args);

// The container's start time in seconds, 0 where it has none.
double start_time(const std::string &file);

// The first video stream's keyframes in the file's own seconds, sorted (as
// decoded where a keyframe has no time of its own: AVI's with B-frames, a
// program stream's that does not start a packet).
std::vector<double> keyframe_times(const std::string &file);

} // namespace snip::test
