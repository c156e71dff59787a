/*
 * Carries out the page's commands: a name and JSON arguments come in, and a JSON value or an error
 * text goes back through the reply callback. The two log commands run inline in dispatch; probing,
 * trimming and cancelling go to the task runner and reply from there. Each handler checks its
 * arguments first and returns the first error it meets. Trim and cancel share one TrimProcess,
 * which is how a cancel finds the running trim.
 */
#include "core/command_table.hpp"

#include "core/args.hpp"
#include "core/diagnostic_log.hpp"
#include "media/probe.hpp"
#include "media/trim.hpp"

#include <array>

namespace snip {

namespace {

// The names knows() accepts. dispatch() compares against its own literals, so a new command has to
// be added in both places.
constexpr std::array<std::string_view, 5> kCommands = {
    "probe_video", "trim_video", "cancel_trim", "write_log", "get_log_path"};

// For commands with nothing to give back: success is answered with JSON null, failure with the
// status's text.
Reply to_reply(const Status &s) {
  if (!s) {
    return Error{s.error()};
  }
  return Json(nullptr);
}

Reply probe_video(const AppHandle &app, const Json &args) {
  const ArgReader in("probe_video", args);
  auto path = in.text("filePath");
  if (!path) {
    return Error{path.error()};
  }
  auto info = media::probe_video(app, *path);
  if (!info) {
    return Error{info.error()};
  }
  return media::to_json(*info);
}

// Nothing starts until the channel and all five fields have been read. The strings are moved into
// the request only after the last check.
Reply trim_video(const AppHandle &app, media::TrimProcess &state,
                 const Json &args) {
  const ArgReader in("trim_video", args);
  auto channel = in.channel("channel");
  if (!channel) {
    return Error{channel.error()};
  }
  media::TrimRequest request;
  auto input = in.text("inputPath");
  if (!input) {
    return Error{input.error()};
  }
  auto output = in.text("outputPath");
  if (!output) {
    return Error{output.error()};
  }
  auto start = in.number("startSecs");
  if (!start) {
    return Error{start.error()};
  }
  auto end = in.number("endSecs");
  if (!end) {
    return Error{end.error()};
  }
  auto remove_audio = in.boolean("removeAudio");
  if (!remove_audio) {
    return Error{remove_audio.error()};
  }
  request = {std::move(*input), std::move(*output), *start, *end,
             *remove_audio};
  const auto &send = app.services().send_on_channel;
  const std::uint64_t id = *channel;
  // A message that cannot be delivered is dropped; the run goes on.
  return to_reply(
      media::trim_video(app, state, request, [&](const media::TrimProgress &p) {
        (void)send(id, dump_json(media::to_json(p)));
      }));
}

Reply write_log_command(const AppHandle &app, const Json &args) {
  const ArgReader in("write_log", args);
  auto message = in.text("message");
  if (!message) {
    return Error{message.error()};
  }
  return to_reply(write_log(app, *message));
}

Reply get_log_path_command(const AppHandle &app) {
  auto path = get_log_path(app);
  if (!path) {
    return Error{path.error()};
  }
  return Json(*path);
}

} // namespace

bool CommandTable::knows(std::string_view name) {
  for (const auto c : kCommands) {
    if (c == name) {
      return true;
    }
  }
  return false;
}

// `args` and `reply` are moved only inside the branch that matches, so the comparisons before it
// leave them whole.
bool CommandTable::dispatch(std::string_view name, Json args,
                            ReplyFn reply) const {
  if (name == "write_log") {
    reply(write_log_command(app_, args));
    return true;
  }
  if (name == "get_log_path") {
    reply(get_log_path_command(app_));
    return true;
  }
  if (name == "probe_video") {
    // The task owns its arguments and reply and a copy of the handle, never `this`, so it may
    // outlive the table.
    tasks_->spawn(
        [app = app_, args = std::move(args), reply = std::move(reply)] {
          reply(probe_video(app, args));
        });
    return true;
  }
  if (name == "trim_video") {
    // Sharing the pointer keeps the TrimProcess alive until the trim ends, even if the table goes
    // first.
    tasks_->spawn(
        [app = app_, state = state_, args = std::move(args),
         reply = std::move(reply)] { reply(trim_video(app, *state, args)); });
    return true;
  }
  if (name == "cancel_trim") {
    tasks_->spawn([state = state_, reply = std::move(reply)] {
      reply(to_reply(state->cancel()));
    });
    return true;
  }
  return false;
}

} // namespace snip
