/*
 * Turns the JSON messages and answers of a run into lines a person reads. While the run goes on,
 * ProgressLine redraws one line on standard error, and clear has to wipe it before the result is
 * written, or the two would share a line. done_text and probe_text only build newline-ended
 * strings and leave the printing to their caller. Many fields are read with a default, so an
 * absent one zeroes or shortens the text.
 */
#include "cli/human_output.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace snip::cli {

std::string clock_text(double secs) {
  const auto ms =
      static_cast<long long>(std::llround(std::max(0.0, secs) * 1000));
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%02lld:%02lld:%02lld.%03lld",
                ms / 3'600'000, ms / 60'000 % 60, ms / 1000 % 60, ms % 1000);
  return text.data();
}

// The time left is worked out from this moment, so the object should be created just as the run
// begins.
ProgressLine::ProgressLine(bool terminal)
    : terminal_(terminal), began_(std::chrono::steady_clock::now()) {}

void ProgressLine::show(const Json &message) {
  if (!terminal_ || message.value("status", "") != "trimming") {
    return;
  }
  const double done = message.value("progress", 0.0);
  std::string line = text::fixed(done * 100, 0) + "%";
  const std::string speed = message.value("speed", "");
  if (!speed.empty() && speed != "N/A") {
    line += "  " + speed;
  }
  const double spent =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began_)
          .count();
  // Assumes the rest goes at the average pace so far: 30 s spent at 0.25 done gives 30 * 0.75 /
  // 0.25 = 90, shown as 1:30 left. The lower bound keeps out a division by zero and wild early
  // guesses.
  if (done > 0.01 && done < 1) {
    const long long left = std::llround(spent * (1 - done) / done);
    line += "  " + std::to_string(left / 60) + ":" +
            (left % 60 < 10 ? "0" : "") + std::to_string(left % 60) + " left";
  }
  if (message.contains("segment") && message["segment"].is_number() &&
      message["segment"].get<int>() > 0) {
    line += "  segment " + std::to_string(message["segment"].get<int>());
  }
  // The padding to 60 columns covers what a longer line before this one left behind.
  std::fprintf(stderr, "\r%-60s", line.c_str());
  std::fflush(stderr);
  shown_ = true;
}

void ProgressLine::clear() {
  if (shown_) {
    std::fprintf(stderr, "\r%-60s\r", "");
    std::fflush(stderr);
    shown_ = false;
  }
}

namespace {

std::string proof_text(const Json &proof) {
  const auto first = proof.value("first_secs", Json());
  const auto last = proof.value("last_secs", Json());
  const auto frames = proof.value("frames", 0);
  if (!first.is_number() || !last.is_number()) {
    return std::to_string(frames) +
           " frames; the source frames they show were not found";
  }
  return "Starts on " + clock_text(first.get<double>()) + ", ends on " +
         clock_text(last.get<double>()) + ": " + std::to_string(frames) +
         " frames";
}

} // namespace

std::string done_text(const Json &message) {
  // A list of outputs takes precedence: output_path and the proof are read only without one.
  if (message.contains("outputs") && message["outputs"].is_array()) {
    const Json &outputs = message["outputs"];
    std::string text = "Saved " + std::to_string(outputs.size()) +
                       (outputs.size() == 1 ? " file" : " files") + "\n";
    for (const Json &o : outputs) {
      text += "  " + o.get<std::string>() + "\n";
    }
    return text;
  }
  std::string text = "Saved " + message.value("output_path", "") + "\n";
  if (message.contains("proof")) {
    text += proof_text(message["proof"]) + "\n";
  } else if (message.contains("proof_error")) {
    text +=
        "Not read back: " + message["proof_error"].get<std::string>() + "\n";
  }
  return text;
}

namespace {

std::string track_text(const Json &t) {
  const std::string kind = t.value("kind", "");
  std::string text = kind + " " + t.value("codec", "");
  if (kind == "video") {
    // Appended piece by piece: GCC 12's -Wrestrict misreads a chain of
    // operator+ on a literal here when it optimises.
    text.append(" ").append(std::to_string(t.value("width", 0)));
    text.append("x").append(std::to_string(t.value("height", 0)));
    // Whole rates print without decimals, others with three: 25 against 29.970. An absent or zero
    // rate is left out.
    if (const double rate = t.value("frame_rate", 0.0); rate > 0) {
      text +=
          ", " + text::fixed(rate, rate == std::round(rate) ? 0 : 3) + " fps";
    }
  } else if (const std::string layout = t.value("channel_layout", "");
             !layout.empty()) {
    text += " " + layout;
  }
  if (const std::string lang = t.value("language", "");
      !lang.empty() && lang != "und") {
    text += " (" + lang + ")";
  }
  if (const std::string title = t.value("title", ""); !title.empty()) {
    text += " \"" + title + "\"";
  }
  if (t.value("cover", false)) {
    text += ", cover picture";
  }
  return text;
}

std::string keyframes_text(const Json &keyframes) {
  std::vector<double> times;
  for (const Json &k : keyframes) {
    if (k.is_number()) {
      times.push_back(k.get<double>());
    }
  }
  // A single time has no gap, and the mean below would divide by zero.
  if (times.size() < 2) {
    return std::to_string(times.size());
  }
  double longest = 0;
  for (std::size_t i = 1; i < times.size(); ++i) {
    longest = std::max(longest, times[i] - times[i - 1]);
  }
  // The gaps add up to last minus first, so the ends suffice: 0, 2 and 5 give 5 / 2 = 2.50, beside
  // a longest gap of 3.00. This relies on ascending times.
  const double mean =
      (times.back() - times.front()) / static_cast<double>(times.size() - 1);
  return std::to_string(times.size()) + ", every " + text::fixed(mean, 2) +
         " s on average, at most " + text::fixed(longest, 2) + " s apart";
}

} // namespace

std::string probe_text(const std::string &path, const Json &video,
                       const Json &tracks, const Json &keyframes) {
  std::string ext = std::filesystem::path(path).extension().string();
  ext = ext.empty() ? "unknown" : ext.substr(1);
  // toupper is undefined for negative char values, hence the unsigned parameter.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::toupper(c); });
  const double bytes = video.value("file_size_bytes", 0.0);
  std::string text = path + "\n";
  text += "  Container  " + ext + "\n";
  text +=
      "  Duration   " + clock_text(video.value("duration_secs", 0.0)) + "\n";
  text += "  Size       " + text::fixed(bytes / 1e6, 1) + " MB\n";
  for (const Json &t : tracks) {
    text += "  Track " + std::to_string(t.value("index", 0)) + "    " +
            track_text(t) + "\n";
  }
  text += "  Keyframes  " + keyframes_text(keyframes) + "\n";
  return text;
}

} // namespace snip::cli
