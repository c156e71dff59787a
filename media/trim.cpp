/*
 * Cuts one time range out of a file by running FFmpeg with stream copy, and turns its output into
 * progress messages for the caller's sink. The request is checked first, then FFmpeg writes to a
 * temporary file while its standard output feeds `ProgressState` and its standard error feeds
 * `LastError`. Only its exit decides whether the file is moved into place. Problems found before
 * the process starts come back as the returned status; later ones are sent as error messages, and
 * the status is then still ok.
 */
#include "media/trim.hpp"

#include "base/text.hpp"
#include "media/exact_start.hpp"
#include "media/ffmpeg_path.hpp"
#include "media/output_file.hpp"
#include "process/runner.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace snip::media {

namespace {

// Saturating conversion, as a float-to-unsigned cast that cannot overflow.
std::uint32_t saturate_u32(double v) {
  if (!(v > 0)) { // also NaN
    return 0;
  }
  // Casting a double beyond the target's range is undefined, so the limit is tested before the
  // cast.
  if (v >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(v);
}

// The zeros go after a minus sign, which counts towards the width: "-5" at width 4 becomes "-005".
std::string pad_left(std::string s, std::size_t width) {
  const bool negative = !s.empty() && s[0] == '-';
  if (s.size() < width) {
    s.insert(negative ? 1 : 0, width - s.size(), '0');
  }
  return s;
}

} // namespace

Json to_json(const TrimProgress &p) {
  Json j;
  j["status"] = p.status;
  j["progress"] = p.progress;
  j["speed"] = p.speed;
  j["out_time_secs"] = p.out_time_secs;
  // Written as null when absent, so a reader finds both keys in each message.
  j["error"] = p.error ? Json(*p.error) : Json(nullptr);
  j["output_path"] = p.output_path ? Json(*p.output_path) : Json(nullptr);
  return j;
}

std::string format_seek_time(double secs) {
  // Rounded to milliseconds before it is split, so 59.9996 is a minute,
  // not "00:00:60.000", which FFmpeg refuses.
  const double ms = std::round(secs * 1000.0);
  // Traced for 3725.5 s: 3725500 ms is 1 hour with 125500 left, which is 2 minutes with 5500 left,
  // giving "01:02:05.500". The time must be finite and not negative, which `check_trim_range`
  // makes sure of before `trim_video` builds the arguments.
  const std::uint32_t hours = saturate_u32(std::floor(ms / 3'600'000.0));
  const double in_hour = std::fmod(ms, 3'600'000.0);
  const auto minutes = static_cast<std::uint32_t>(in_hour / 60'000.0);
  const auto in_minute =
      static_cast<std::uint32_t>(std::fmod(in_hour, 60'000.0));
  std::array<char, 16> sec{};
  std::snprintf(sec.data(), sec.size(), "%02u.%03u", in_minute / 1000,
                in_minute % 1000);
  return pad_left(std::to_string(hours), 2) + ":" +
         pad_left(std::to_string(minutes), 2) + ":" + sec.data();
}

std::string format_duration_text(double secs) { return text::fixed(secs, 3); }

// `-ss` stands before `-i`, so FFmpeg seeks in the input and `-t` takes a length, not the out
// point: 10 to 25 seconds asks for 15. `-progress pipe:1` sends the key=value lines that
// `apply_progress_line` reads. `-y` settles the overwrite question, which cannot be asked with
// `-nostdin`.
std::vector<std::string> trim_arguments(const TrimRequest &request,
                                        const std::string &write_to) {
  // No standard input, errors only on standard error (its last line is the
  // reason a run failed), and paths that can only be files: a name such as
  // "-x.mp4" or "pipe:0" is not an option or a protocol.
  std::vector<std::string> args = {
      "-nostdin",  "-v",
      "error",     "-y",
      "-progress", "pipe:1",
      "-ss",       format_seek_time(request.start_secs),
      "-i",        file_argument(request.input_path),
      "-t",        format_duration_text(request.end_secs - request.start_secs)};
  if (request.tracks) {
    // Every kept stream is copied, subtitles and attachments too.
    for (const int index : *request.tracks) {
      args.insert(args.end(), {"-map", "0:" + std::to_string(index)});
    }
    args.insert(args.end(), {"-c", "copy"});
    if (request.remove_audio) {
      // This drops an audio stream even when the list above mapped it.
      args.emplace_back("-an");
    }
  } else if (request.remove_audio) {
    args.insert(args.end(), {"-c:v", "copy", "-an"});
  } else {
    args.insert(args.end(), {"-c", "copy"});
  }
  // A copy starts on a keyframe that may lie before the in point, which would give negative
  // timestamps; `make_zero` shifts the first one to zero.
  args.insert(args.end(),
              {"-avoid_negative_ts", "make_zero", file_argument(write_to)});
  return args;
}

// Speed and time are only remembered; the `progress` line that closes each block returns a message
// built from them. For a 10 second clip, `out_time_us=2500000` and then `progress=continue` report
// 0.25.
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
  } else if (key == "out_time_us") {
    // A value that is no number, such as "N/A", leaves the last known time in place.
    if (const auto us = text::parse_float(value)) {
      out_time_secs_ = *us / 1'000'000.0;
    }
  } else if (key == "progress") {
    const double q = out_time_secs_ / clip_secs_;
    // NaN comes from 0 / 0 and is tested first because `std::min` would pass it through. The cap
    // covers a copy that runs past the requested length.
    const double p = std::isnan(q) ? 1.0 : std::min(q, 1.0);
    if (value == "end") {
      return TrimProgress{"done",         1.0,          speed_,
                          out_time_secs_, std::nullopt, output_path_};
    }
    return TrimProgress{"trimming",   p,           speed_, out_time_secs_,
                        std::nullopt, std::nullopt};
  }
  return std::nullopt;
}

TrimProgress error_progress(std::string text) {
  return TrimProgress{"error", 0.0, "", 0.0, std::move(text), std::nullopt};
}

std::string exit_text(const process::Exit &exit) {
  return "ffmpeg exited with code " +
         (exit.code ? "Some(" + std::to_string(*exit.code) + ")"
                    : std::string("None"));
}

// Finiteness is tested first because NaN compares false with everything and would slip past the
// negative check. Equal start and end are refused as well.
Status check_trim_range(const TrimRequest &request) {
  if (!std::isfinite(request.start_secs) || !std::isfinite(request.end_secs)) {
    return Error{"Start and end times must be finite numbers"};
  }
  if (request.start_secs < 0) {
    return Error{"Start time must not be negative"};
  }
  if (!(request.end_secs - request.start_secs > 0)) {
    return Error{"End time must be after start time"};
  }
  return ok_status();
}

std::string LastError::text() const { return last_; }

void LastError::feed(std::string_view bytes) {
  // `trimmed` is a view into this string, so it has to stay alive until the end of the function.
  const std::string line = text::utf8_lossy(bytes);
  const std::string_view trimmed = text::trim(line);
  // A blank line does not wipe out the reason kept from an earlier one.
  if (trimmed.empty()) {
    return;
  }
  // Steps back while the byte at the cut is a UTF-8 continuation byte: a limit between the two
  // bytes of "é" drops the whole character. When the line fits, there is no byte at the cut to
  // test.
  std::size_t cut = std::min(trimmed.size(), kMaxBytes);
  // Never inside a character.
  while (cut < trimmed.size() && cut > 0 &&
         (static_cast<unsigned char>(trimmed[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  last_ = std::string(trimmed.substr(0, cut));
}

Status trim_video(const std::string &ffmpeg, TrimProcess &slot,
                  const TrimRequest &request, const ProgressSink &send) {
  // The claim is moved into the other overload, so the slot is taken once and a second trim is
  // turned away before any work.
  auto claim = slot.claim();
  if (!claim) {
    return Error{kAnotherTrim};
  }
  return trim_video(ffmpeg, std::move(*claim), request, send);
}

Status trim_video(const std::string &ffmpeg, SlotClaim claim,
                  const TrimRequest &request, const ProgressSink &send) {
  TrimProcess &slot = claim.slot();
  if (auto range = check_trim_range(request); !range) {
    return range;
  }
  if (auto distinct = check_not_input(request.input_path, request.output_path);
      !distinct) {
    return distinct;
  }
  if (request.exact_start) {
    if (auto why = exact_start_output_refusal(request.output_path)) {
      return Error{*why};
    }
  }
  if (request.exact_start) {
    return trim_exact(ffmpeg, slot, request, send);
  }
  // FFmpeg writes only to this temporary path; `commit` below is what puts the clip at the
  // requested one.
  auto temp = TempOutput::create(request.output_path);
  if (!temp) {
    return temp.failure();
  }
  process::FfmpegCommand command(ffmpeg);
  command.args(trim_arguments(request, temp->path()));
  auto spawned = command.spawn();
  if (!spawned) {
    return Error{"Failed to spawn ffmpeg: " + spawned.error()};
  }
  // Handing the child to the slot links the process to the object that cancels are requested on,
  // and that the exit branch asks about them.
  slot.store(std::move(spawned->child));

  // "done" waits until the clip is in its place.
  const double clip = request.end_secs - request.start_secs;
  ProgressState state(clip, request.output_path);
  std::optional<TrimProgress> done;
  LastError reason;
  while (auto event = spawned->events.next()) {
    if (const auto *out = std::get_if<process::StdoutLine>(&*event)) {
      const std::string decoded = text::utf8_lossy(out->bytes);
      for (const auto line : text::lines(decoded)) {
        if (auto message = state.apply_progress_line(line)) {
          if (message->status == "done") {
            done = std::move(message);
          } else {
            send(*message);
          }
        }
      }
    } else if (const auto *err = std::get_if<process::StderrLine>(&*event)) {
      reason.feed(err->bytes);
    } else if (const auto *failure = std::get_if<process::Failure>(&*event)) {
      send(error_progress(failure->text));
    } else if (const auto *exit = std::get_if<process::Exit>(&*event)) {
      // The order of these tests matters: cancel, failed exit and empty clip are each ruled out
      // before `commit`, so none of them leaves a file at the output path. A cancelled run is
      // reported with an `Exit` that has no code, which reads "code None", although FFmpeg itself
      // returned 0.
      if (exit->code == 0 && slot.cancel_requested()) {
        // A cancel that was answered ok wins, even over an FFmpeg that
        // ended on its own just before the kill: nothing is written.
        send(error_progress(exit_text(process::Exit{})));
      } else if (exit->code != 0) {
        // The last line from standard error is added when there is one, as in "ffmpeg exited with
        // code Some(1): " and then the reason.
        const std::string why = reason.text();
        send(
            error_progress(exit_text(*exit) + (why.empty() ? "" : ": " + why)));
      } else if (done && !(done->out_time_secs > 0)) {
        // FFmpeg ends with success when the input ran out before the in
        // point (a truncated file): the clip holds nothing to keep.
        send(error_progress(kEmptyClip));
      } else if (auto saved = temp->commit(); !saved) {
        send(error_progress(saved.error()));
      } else if (done) {
        send(*done);
      }
    }
  }
  return ok_status();
}

} // namespace snip::media
