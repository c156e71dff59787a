/*
 * Makes the clips the media tests work on and reads their times back through ffprobe. make_video
 * copies a clip from the build's cache when one with the same settings is there, and otherwise
 * encodes it and then fills the cache. The time helpers parse ffprobe's CSV text. Failures are
 * reported as gtest assertions, so callers have to check for them before relying on a result.
 */
#include "media/generate.hpp"

#include "process/runner.hpp"
#include "support.hpp"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>

namespace snip::test {

namespace {

// canonical follows symbolic links, so ffprobe is looked for beside the real ffmpeg binary, and it
// throws when that path does not exist.
std::string ffprobe_path() {
  return (std::filesystem::canonical(ffmpeg_path()).parent_path() / "ffprobe")
      .string();
}

// Splits at whitespace with no quoting, so a single option value cannot contain a space.
std::vector<std::string> words(const std::string &text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) {
    out.push_back(w);
  }
  return out;
}

} // namespace

namespace {

// Where a clip made from these settings is kept for every test process of
// this build: the encoders are the slow part of the media tests, and each
// test runs in a process of its own.
std::string cached_name(const std::string &path, const std::string &key) {
  const std::string ext = std::filesystem::path(path).extension().string();
  return std::string(BUILD_DIR) + "/test-media/" +
         std::to_string(std::hash<std::string>{}(key)) + ext;
}

} // namespace

void make_video(const std::string &path, const std::string &options,
                double seconds, const std::string &picture) {
  namespace fs = std::filesystem;
  // The arguments fixed below, such as the tone, are not in the key: after changing them, clips
  // already cached stay in use until they are deleted.
  const std::string cached = cached_name(
      path, options + "|" + std::to_string(seconds) + "|" + picture);
  std::error_code ec;
  if (fs::copy_file(cached, path, fs::copy_options::overwrite_existing, ec)) {
    return;
  }
  // -t follows both inputs and so limits the output; the generated tone has no end of its own.
  std::vector<std::string> args = {"-v",
                                   "error",
                                   "-y",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   picture,
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "sine=frequency=440:sample_rate=48000",
                                   "-t",
                                   std::to_string(seconds)};
  for (auto &w : words(options)) {
    args.push_back(w);
  }
  // With "-" the path never reaches ffmpeg, which then has no file extension to pick a container
  // from, so the options must name one with -f.
  const bool piped = args.back() == "-";
  if (piped) {
    args.back() = "pipe:1";
  } else {
    args.push_back(path);
  }
  auto out = process::Command(ffmpeg_path()).args(args).run(kChildLimit);
  // A failure returns from here, before the cache is filled, but the calling test runs on.
  ASSERT_TRUE(out.ok() && out->exit_code == 0)
      << path << ": " << (out.ok() ? out->stderr_bytes : out.error());
  if (piped) {
    write_file(path, out->stdout_bytes);
  }
  // Copied under a private name and renamed, so a process that reads the
  // cache never sees half a file.
  fs::create_directories(fs::path(cached).parent_path(), ec);
  const std::string part = cached + "." + std::to_string(::getpid());
  // Errors are dropped because the clip is already at its path; a failed copy only means encoding
  // again later.
  if (fs::copy_file(path, part, fs::copy_options::overwrite_existing, ec)) {
    fs::rename(part, cached, ec);
  }
}

std::string ffprobe(const std::vector<std::string> &args) {
  auto out = process::Command(ffprobe_path()).args(args).run(kChildLimit);
  EXPECT_TRUE(out.ok() && out->exit_code == 0)
      << "ffprobe: " << (out.ok() ? out->stderr_bytes : out.error());
  return out.ok() ? out->stdout_bytes : "";
}

double start_time(const std::string &file) {
  const std::string text =
      ffprobe({"-v", "error", "-show_entries", "format=start_time", "-of",
               "csv=p=0", file});
  // The prefix test allows for the newline after "N/A"; std::stod would throw on that text or on
  // none.
  return text.empty() || text.rfind("N/A", 0) == 0 ? 0 : std::stod(text);
}

namespace {

// A keyframe without a time of its own (AVI's with B-frames, a program
// stream's that does not start a packet) is shown when the decoder shows
// it.
std::vector<double> shown_keyframe_times(const std::string &file) {
  std::vector<double> times;
  std::istringstream lines(ffprobe(
      {"-v", "error", "-select_streams", "v:0", "-show_entries",
       "frame=key_frame,best_effort_timestamp_time", "-of", "csv=p=0", file}));
  for (std::string line; std::getline(lines, line);) {
    const auto comma = line.find(',');
    // "1,2.000000" gives 2.0, "0,2.041667" is not a keyframe, and "1,N/A" is skipped because
    // std::stod would throw.
    if (line.rfind("1,", 0) == 0 && comma != std::string::npos &&
        line.compare(comma + 1, 3, "N/A") != 0) {
      times.push_back(std::stod(line.substr(comma + 1)));
    }
  }
  std::sort(times.begin(), times.end());
  return times;
}

} // namespace

std::vector<double> keyframe_times(const std::string &file) {
  std::vector<double> times;
  std::istringstream lines(
      ffprobe({"-v", "error", "-select_streams", "v:0", "-show_entries",
               "packet=pts_time,dts_time,flags", "-of", "csv=p=0", file}));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string pts;
    std::string dts;
    std::string flags;
    std::getline(fields, pts, ',');
    // Read only to step over it: in "2.000000,1.916667,K__" the flags come third.
    std::getline(fields, dts, ',');
    std::getline(fields, flags, ',');
    if (flags.find('K') == std::string::npos) {
      continue;
    }
    if (pts == "N/A") {
      // One keyframe without a time drops the list so far, so the result never mixes packet times
      // with decoded ones.
      return shown_keyframe_times(file);
    }
    times.push_back(std::stod(pts));
  }
  std::sort(times.begin(), times.end());
  return times;
}

} // namespace snip::test
