/*
 * Holds the steps that command handlers share: reading a cut's edits out of its arguments, and
 * turning a bare status, a missing channel or a missing ffmpeg into a reply or an error. Each list
 * item gets an ArgReader of its own under the same command name, so its errors read like those of
 * the top-level arguments.
 */
#include "app/call_helpers.hpp"

#include "base/json.hpp"

#include <cctype>

namespace snip {

namespace {

// A language as MP4 and Matroska write it: three lowercase letters.
bool is_language(const std::string &s) {
  return s.size() == 3 && std::all_of(s.begin(), s.end(), [](char c) {
           return c >= 'a' && c <= 'z';
         });
}

Result<media::TrackEdit> read_track_edit(const std::string &command,
                                         const Json &e) {
  const ArgReader in(command, e);
  auto index = in.whole_number("index");
  auto language = in.optional_text("language");
  auto title = in.optional_text("title");
  // The three reads are dereferenced below, so this has to return first if one failed.
  if (auto failed = first_error(index, language, title)) {
    return *failed;
  }
  media::TrackEdit edit;
  // Capped before the narrowing: 4294967296 would become 0 and name the first track, while the cap
  // makes it 1048576.
  edit.index = static_cast<int>(std::min<std::uint64_t>(*index, 1U << 20U));
  if (*language && !is_language(**language)) {
    return Error{command + ": a track's \"language\" is three lowercase "
                           "letters (ISO 639-2, as \"eng\")"};
  }
  edit.language = *language;
  edit.title = *title;
  // Assigned only when given; optional_boolean would turn an absent "default" into an explicit
  // false.
  if (e.is_object() && e.contains("default") && !e.at("default").is_null()) {
    auto is_default = in.boolean("default");
    if (!is_default) {
      return is_default.failure();
    }
    edit.is_default = *is_default;
  }
  return edit;
}

} // namespace

// Clears `edits` first. On failure it may hold the rotation and the tracks read so far, so use it
// only on success.
Status read_edits(const ArgReader &in, media::OutputEdits &edits) {
  edits = {};
  auto rotation = in.optional_number("rotation");
  if (!rotation) {
    return rotation.failure();
  }
  if (*rotation) {
    const double r = **rotation;
    // Compared as a double, so 90.0 passes while 90.5, -90 and 360 fail, and the cast below loses
    // nothing.
    if (r != 0 && r != 90 && r != 180 && r != 270) {
      return Error{in.command() + ": \"rotation\" is 0, 90, 180 or 270"};
    }
    edits.rotation = static_cast<int>(r);
  }
  const Json &args = in.args();
  if (!args.is_object() || !args.contains("trackEdits") ||
      args.at("trackEdits").is_null()) {
    return ok_status();
  }
  auto list = in.array("trackEdits");
  if (!list) {
    return list.failure();
  }
  for (const Json &e : **list) {
    auto edit = read_track_edit(in.command(), e);
    if (!edit) {
      return edit.failure();
    }
    edits.tracks.push_back(std::move(*edit));
  }
  return ok_status();
}

Reply to_reply(const Status &s) {
  if (!s) {
    return s.failure();
  }
  return Json(nullptr);
}

Result<std::uint64_t> channel_of(const Call &call) {
  if (!call.channel) {
    return Error{call.name + ": the call has no channel for its messages"};
  }
  return *call.channel;
}

Result<std::string> find_ffmpeg(const AppContext &ctx) {
  if (!ctx.ffmpeg) {
    return Error{"Failed to find ffmpeg: " + ctx.ffmpeg.error()};
  }
  return *ctx.ffmpeg;
}

} // namespace snip
