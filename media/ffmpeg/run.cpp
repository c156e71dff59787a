/*
 * Runs FFmpeg as a child process and turns its event stream into one RunEnd. Standard output goes
 * line by line to ProgressState, which gathers figures until a "progress" line turns them into a
 * message; standard error goes to LastError, whose text explains a bad exit code. The slot holds
 * the child from store() until end_child(), so a cancel from elsewhere can reach it while the loop
 * here waits for events.
 */
#include "media/ffmpeg/run.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <cmath>

namespace snip::media {

std::optional<TrimProgress>
ProgressState::apply_progress_line(std::string_view line) {
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view key = text::trim(line.substr(0, eq));
  const std::string_view value = text::trim(line.substr(eq + 1));
  if (key == "speed") {
    speed_ = std::string(value);
  } else if (key == "frame") {
    // Any number FFmpeg writes, held to what a count can be.
    if (const auto n = text::parse_float(value); n && *n >= 0 && *n < 1e15) {
      // The range check comes first because casting a NaN or an oversized double to an integer is
      // undefined; a rejected value leaves the earlier count standing.
      frames_ = static_cast<long long>(*n);
    }
  } else if (key == "out_time_us") {
    if (const auto us = text::parse_float(value)) {
      out_time_secs_ = *us / 1'000'000.0;
    }
  } else if (key == "progress") {
    // With 5 s written of a 20 s clip this gives 0.25. A clip of zero length gives 0/0, a NaN,
    // which counts as complete, and output past the clip's length is held at 1.
    const double q = out_time_secs_ / clip_secs_;
    const double p = std::isnan(q) ? 1.0 : std::min(q, 1.0);
    if (value == "end") {
      TrimProgress done =
          progress_message(TrimStatus::Done, 1.0, out_time_secs_);
      done.speed = speed_;
      done.output_path = output_path_;
      return done;
    }
    TrimProgress going =
        progress_message(TrimStatus::Trimming, p, out_time_secs_);
    going.speed = speed_;
    return going;
  }
  return std::nullopt;
}

TrimProgress error_progress(std::string text) {
  TrimProgress p = progress_message(TrimStatus::Error, 0.0);
  p.error = std::move(text);
  return p;
}

std::string exit_text(const process::Exit &exit) {
  return "ffmpeg exited with code " +
         (exit.code ? "Some(" + std::to_string(*exit.code) + ")"
                    : std::string("None"));
}

std::string LastError::text() const { return last_; }

void LastError::feed(std::string_view bytes) {
  const std::string line = text::utf8_lossy(bytes);
  const std::string_view trimmed = text::trim(line);
  // A blank line must not wipe out the reason kept from an earlier one.
  if (trimmed.empty()) {
    return;
  }
  std::size_t cut = std::min(trimmed.size(), kMaxBytes);
  // Never inside a character.
  while (cut < trimmed.size() && cut > 0 &&
         (static_cast<unsigned char>(trimmed[cut]) & 0xC0) == 0x80) {
    // `cut` indexes the first byte dropped. If a two-byte character starts at 499, byte 500 is its
    // continuation, so the cut moves back to 499 and drops the whole character.
    --cut;
  }
  last_ = std::string(trimmed.substr(0, cut));
}

Result<RunEnd>
run_in_slot(const std::string &ffmpeg, const std::vector<std::string> &args,
            TrimProcess &slot, double clip_secs, const std::string &output_path,
            const ProgressSink &on_progress, const LogSink &on_log) {
  process::Command command(ffmpeg);
  command.args(args);
  auto spawned = command.spawn();
  if (!spawned) {
    return Error{"Failed to spawn ffmpeg: " + spawned.error()};
  }
  slot.store(std::move(spawned->child));
  ProgressState state(clip_secs, output_path);
  LastError reason;
  RunEnd end;
  std::optional<process::Exit> exited;
  while (auto event = spawned->events.next()) {
    if (const auto *out = std::get_if<process::StdoutLine>(&*event)) {
      const std::string decoded = text::utf8_lossy(out->bytes);
      for (const auto line : text::lines(decoded)) {
        if (auto message = state.apply_progress_line(line)) {
          if (message->status == TrimStatus::Done) {
            // Held back from on_progress, since the exit code is still unknown and may yet turn
            // the run into a failure.
            end.end = std::move(message);
          } else {
            on_progress(*message);
          }
        }
      }
    } else if (const auto *err = std::get_if<process::StderrLine>(&*event)) {
      reason.feed(err->bytes);
      if (on_log) {
        const std::string decoded = text::utf8_lossy(err->bytes);
        for (const auto line : text::lines(decoded)) {
          on_log(line);
        }
      }
    } else if (const auto *failure = std::get_if<process::Failure>(&*event)) {
      end.error = failure->text;
    } else if (const auto *exit = std::get_if<process::Exit>(&*event)) {
      exited = *exit;
    }
  }
  end.frames = state.frames();
  const bool cancelled = slot.end_child();
  // An empty code also compares unequal to 0, so a death by signal takes this branch.
  if (exited && exited->code != 0) {
    const std::string why = reason.text();
    end.error = exit_text(*exited) + (why.empty() ? "" : ": " + why);
  } else if (exited && cancelled) {
    // FFmpeg exited with 0 although a cancel was accepted: the run is reported as if killed, with
    // code "None".
    end.error = exit_text(process::Exit{});
  }
  return end;
}

} // namespace snip::media
