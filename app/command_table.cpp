#include "app/command_table.hpp"

#include "app/args.hpp"
#include "app/call_helpers.hpp"
#include "app/diagnostic_log.hpp"
#include "app/export_commands.hpp"
#include "app/list_commands.hpp"
#include "app/output_folders.hpp"
#include "app/project.hpp"
#include "app/queue_store.hpp"
#include "app/settings.hpp"
#include "app/timeline_commands.hpp"
#include "base/text.hpp"
#include "base/thread_priority.hpp"
#include "media/formats.hpp"
#include "media/keyframes.hpp"
#include "media/preview.hpp"
#include "media/probe.hpp"
#include "media/segments.hpp"
#include "media/tracks.hpp"
#include "media/trim.hpp"

#include <algorithm>
#include <array>

namespace snip {

namespace {

// How often the keyframe pass tells how far it has come, at most.
constexpr std::chrono::milliseconds kProgressEvery{150};

Reply probe_video(const AppContext &ctx, const Call &call) {
  auto path = ArgReader("probe_video", call.args).path("filePath");
  if (!path) {
    return path.failure();
  }
  // The player's plan opened the file already: its figures spare another
  // FFmpeg run, which the first frame would share the processors with.
  Result<media::VideoInfo> info = Error{""};
  if (auto known =
          ctx.previews != nullptr ? ctx.previews->probe(*path) : std::nullopt) {
    info = std::move(*known);
  } else {
    auto ffmpeg = find_ffmpeg(ctx);
    if (!ffmpeg) {
      return ffmpeg.failure();
    }
    info = media::probe_video(*ffmpeg, *path);
  }
  if (!info) {
    return info.failure();
  }
  // The page reads names as it reads paths, in the wire form.
  info->file_name = text::to_wire(info->file_name);
  return media::to_json(*info);
}

Reply probe_keyframes(const AppContext &ctx, const Call &call) {
  const ArgReader in("probe_keyframes", call.args);
  auto path = in.path("filePath");
  if (!path) {
    return path.failure();
  }
  auto channel = channel_of(call);
  if (!channel) {
    return channel.failure();
  }
  if (auto known = ctx.keyframes->find(*path)) {
    return Json(*known);
  }
  const std::uint64_t id = *channel;
  // The pass reads the whole file beside the player's first segments and
  // the probe, which the user waits on; its own thread ends with it.
  lower_this_thread_priority();
  double told = 0;
  auto told_at = std::chrono::steady_clock::time_point{};
  auto list = media::read_keyframes(*path, [&](double fraction) {
    // A seek's preview part reads the same disk: it goes first.
    if (ctx.previews) {
      ctx.previews->foreground().wait_idle(std::chrono::seconds(2));
    }
    // Each message repaints the page, beside the player's first frame: a
    // few a second say enough.
    const auto now = std::chrono::steady_clock::now();
    if ((fraction >= told + 0.01 && now - told_at >= kProgressEvery) ||
        fraction >= 1) {
      told = fraction;
      told_at = now;
      (void)ctx.send_on_channel(
          id, Json{{"status", "reading"}, {"progress", fraction}});
    }
  });
  // Its packets' buffers, kept for reuse while it read, are no longer
  // wanted; given back once the player's parts rest, as the heaps' memory
  // goes back all at once and a seek made meanwhile would take every page
  // of it again one fault at a time.
  ctx.give_back_memory();
  if (!list) {
    return list.failure();
  }
  if (list->error) {
    // What could be read still answers; the damage is told first.
    (void)ctx.send_on_channel(
        id, Json{{"status", "error"}, {"error", *list->error}});
  } else {
    ctx.keyframes->keep(*path, list->times);
  }
  return Json(list->times);
}

// How the player will get the file, and for the segment path what the
// segments are.
Reply preview_plan(const AppContext & /*ctx*/, const Call &call) {
  auto path = ArgReader("preview_plan", call.args).path("filePath");
  if (!path) {
    return path.failure();
  }
  auto source = media::open_preview(*path);
  if (!source) {
    return source.failure();
  }
  return media::to_json((*source)->plan());
}

// The clip the page plays once at start-up to build the player's decoding
// side before the first file.
Reply preview_warm_up(const AppContext & /*ctx*/, const Call & /*call*/) {
  auto clip = media::warm_up_clip();
  if (!clip) {
    return clip.failure();
  }
  return Json{{"mime", clip->mime}, {"clip", text::base64(clip->bytes)}};
}

Reply probe_tracks(const AppContext & /*ctx*/, const Call &call) {
  auto path = ArgReader("probe_tracks", call.args).path("filePath");
  if (!path) {
    return path.failure();
  }
  auto tracks = media::probe_tracks(*path);
  if (!tracks) {
    return tracks.failure();
  }
  Json answer = Json::array();
  for (const auto &t : *tracks) {
    answer.push_back(media::to_json(t));
  }
  return answer;
}

// The frames around a time, for the player's frame steps.
Reply probe_frames(const AppContext & /*ctx*/, const Call &call) {
  const ArgReader in("probe_frames", call.args);
  auto path = in.path("filePath");
  if (!path) {
    return path.failure();
  }
  auto at = in.number("atSecs");
  if (!at) {
    return at.failure();
  }
  auto frames = media::read_frame_times(*path, std::max(0.0, *at));
  if (!frames) {
    return frames.failure();
  }
  return Json{{"times", frames->times},
              {"from_first", frames->from_first},
              {"end", frames->end ? Json(*frames->end) : Json(nullptr)}};
}

Result<media::TrimRequest> read_trim_request(const ArgReader &in) {
  auto input = in.path("inputPath");
  if (!input) {
    return input.failure();
  }
  auto output = in.path("outputPath");
  if (!output) {
    return output.failure();
  }
  auto start = in.number("startSecs");
  if (!start) {
    return start.failure();
  }
  auto end = in.number("endSecs");
  if (!end) {
    return end.failure();
  }
  auto remove_audio = in.boolean("removeAudio");
  if (!remove_audio) {
    return remove_audio.failure();
  }
  auto tracks = in.optional_indexes("tracks");
  if (!tracks) {
    return tracks.failure();
  }
  auto exact_start = in.optional_boolean("exactStart");
  if (!exact_start) {
    return exact_start.failure();
  }
  auto exact_end = in.optional_boolean("exactEnd");
  if (!exact_end) {
    return exact_end.failure();
  }
  // The proof's pictures only for a caller that shows them (the page).
  auto pictures = in.optional_boolean("pictures");
  if (!pictures) {
    return pictures.failure();
  }
  media::TrimRequest request{std::move(*input),
                             std::move(*output),
                             *start,
                             *end,
                             *remove_audio,
                             *tracks,
                             *exact_start,
                             *exact_end,
                             *pictures};
  if (auto ok = read_edits(in, request.edits); !ok) {
    return ok.failure();
  }
  return request;
}

Reply trim_video(const AppContext &ctx, const Call &call,
                 media::SlotClaim claim) {
  const ArgReader in("trim_video", call.args);
  auto channel = channel_of(call);
  if (!channel) {
    return channel.failure();
  }
  auto request = read_trim_request(in);
  if (!request) {
    return request.failure();
  }
  auto ffmpeg = find_ffmpeg(ctx);
  if (!ffmpeg) {
    return ffmpeg.failure();
  }
  const std::uint64_t id = *channel;
  // A message that cannot be delivered is dropped; the run goes on.
  if (ctx.output_folders) {
    // Only for finding what a killed run left; a failure changes nothing.
    (void)remember_output_folder(*ctx.output_folders, request->output_path);
  }
  return to_reply(media::trim_video(
      *ffmpeg, std::move(claim), *request, [&](media::TrimProgress p) {
        if (p.output_path) {
          p.output_path = text::to_wire(*p.output_path);
        }
        (void)ctx.send_on_channel(id, media::to_json(p));
      }));
}

Reply cancel_trim(const AppContext &ctx, const Call & /*call*/) {
  return to_reply(ctx.trim_slot->cancel());
}

Reply write_log(const AppContext &ctx, const Call &call) {
  auto message = ArgReader("write_log", call.args).text("message");
  if (!message) {
    return message.failure();
  }
  if (!ctx.log_dir) {
    return ctx.log_dir.failure();
  }
  return to_reply(snip::write_log(*ctx.log_dir, *message));
}

Reply get_formats(const AppContext & /*ctx*/, const Call & /*call*/) {
  return media::formats_json();
}

Reply get_log_path(const AppContext &ctx, const Call & /*call*/) {
  if (!ctx.log_dir) {
    return ctx.log_dir.failure();
  }
  return Json(log_path_in(*ctx.log_dir));
}

Reply get_settings(const AppContext &ctx, const Call & /*call*/) {
  if (!ctx.settings_file) {
    return ctx.settings_file.failure();
  }
  return read_settings(*ctx.settings_file);
}

Reply save_settings(const AppContext &ctx, const Call &call) {
  if (!ctx.settings_file) {
    return ctx.settings_file.failure();
  }
  auto settings = ArgReader("save_settings", call.args).object("settings");
  if (!settings) {
    return settings.failure();
  }
  if (auto saved = snip::save_settings(*ctx.settings_file, **settings);
      !saved) {
    return saved.failure();
  }
  return Json(nullptr);
}

using Kind = CommandTable::Kind;

struct Command {
  std::string_view name;
  Kind kind;
  Reply (*run)(const AppContext &, const Call &) = nullptr;
  Reply (*run_trim)(const AppContext &, const Call &,
                    media::SlotClaim) = nullptr;
};

// A trim claims the slot when its call comes in, before its task starts,
// so a cancel sent right after it always finds it.
constexpr std::array<Command, 28> kCommands = {{
    {"probe_video", Kind::Async, probe_video},
    {"probe_keyframes", Kind::Async, probe_keyframes},
    {"probe_tracks", Kind::Async, probe_tracks},
    {"probe_frames", Kind::Async, probe_frames},
    {"probe_thumbnails", Kind::Async, probe_thumbnails},
    {"probe_waveform", Kind::Async, probe_waveform},
    {"capture_frame", Kind::Async, capture_frame},
    {"detect_segments", Kind::Trim, nullptr, detect_segments},
    {"preview_plan", Kind::Async, preview_plan},
    {"preview_warm_up", Kind::Async, preview_warm_up},
    {"trim_video", Kind::Trim, nullptr, trim_video},
    {"export_segments", Kind::Trim, nullptr, export_segments},
    {"export_batch", Kind::Trim, nullptr, export_batch},
    {"cancel_trim", Kind::Async, cancel_trim},
    {"write_log", Kind::Sync, write_log},
    {"get_log_path", Kind::Sync, get_log_path},
    {"get_formats", Kind::Sync, get_formats},
    {"get_settings", Kind::Sync, get_settings},
    {"save_settings", Kind::Sync, save_settings},
    {"read_cut_list", Kind::Async, read_cut_list},
    {"write_cut_list", Kind::Async, write_cut_list},
    {"recall_segments", Kind::Async, recall_segments},
    {"list_videos", Kind::Async, list_videos},
    {"remember_segments", Kind::Async, remember_segments},
    {"write_project", Kind::Async, write_project},
    {"read_project", Kind::Async, read_project},
    {"load_queue", Kind::Sync, load_queue_command},
    {"save_queue", Kind::Sync, save_queue_command},
}};

constexpr bool distinct_names() {
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    for (std::size_t j = i + 1; j < kCommands.size(); ++j) {
      if (kCommands[i].name == kCommands[j].name) {
        return false;
      }
    }
  }
  return true;
}
static_assert(distinct_names(), "each command is named once");

} // namespace

CommandTable::CommandTable(std::shared_ptr<const AppContext> context,
                           std::shared_ptr<TaskRunner> tasks)
    : context_(std::move(context)), tasks_(std::move(tasks)) {
  for (const Command &c : kCommands) {
    entries_.push_back({std::string(c.name), c.kind, c.run, c.run_trim, {}});
  }
}

bool CommandTable::knows(std::string_view name) {
  return std::any_of(kCommands.begin(), kCommands.end(),
                     [&](const Command &c) { return c.name == name; });
}

Status CommandTable::add(std::string name, MainOperation operation) {
  if (std::any_of(entries_.begin(), entries_.end(),
                  [&](const Entry &e) { return e.name == name; })) {
    return Error{"The command " + name + " is already in the table"};
  }
  entries_.push_back(
      {std::move(name), Kind::Main, nullptr, nullptr, std::move(operation)});
  return ok_status();
}

bool CommandTable::dispatch(Call call, ReplyFn reply) const {
  const auto command =
      std::find_if(entries_.begin(), entries_.end(),
                   [&](const Entry &e) { return e.name == call.name; });
  if (command == entries_.end()) {
    return false;
  }
  switch (command->kind) {
  case Kind::Sync:
    reply(command->run(*context_, call));
    break;
  case Kind::Main:
    command->operation(call.args, std::move(reply));
    break;
  case Kind::Async:
    tasks_->spawn([run = command->run, ctx = context_, call = std::move(call),
                   reply = std::move(reply)] { reply(run(*ctx, call)); });
    break;
  case Kind::Trim: {
    auto claim = context_->trim_slot->claim();
    if (!claim) {
      reply(Error{media::kAnotherTrim});
      break;
    }
    // A task must be copyable; the claim moves in once.
    auto held =
        std::make_shared<std::optional<media::SlotClaim>>(std::move(*claim));
    tasks_->spawn([run = command->run_trim, ctx = context_,
                   call = std::move(call), reply = std::move(reply), held] {
      Reply answer = run(*ctx, call, std::move(**held));
      // The slot is free before the answer goes out, so a trim called
      // once this one has answered is never refused.
      held->reset();
      reply(std::move(answer));
    });
    break;
  }
  }
  return true;
}

} // namespace snip
