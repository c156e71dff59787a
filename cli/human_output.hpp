#pragma once

#include "base/json.hpp"

#include <chrono>
#include <string>

// What the commands for people print: a progress line on standard error
// while a run goes on (on a terminal only), and the result in words.
namespace snip::cli {

// "00:01:05.005"
std::string clock_text(double secs);

// The one progress line, rewritten in place as messages come.
class ProgressLine {
public:
  explicit ProgressLine(bool terminal);
  // A "trimming" message: the share done, the speed, the time left.
  void show(const Json &message);
  // Clears the line before the result is printed.
  void clear();

private:
  bool terminal_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point began_;
};

// A trim's or an export's "done" message in words, one line each.
std::string done_text(const Json &message);

// probe_video's, probe_tracks' and probe_keyframes' answers as a summary.
std::string probe_text(const std::string &path, const Json &video,
                       const Json &tracks, const Json &keyframes);

} // namespace snip::cli
