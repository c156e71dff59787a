/*
 * Reads the arguments of the two export calls into request structs and starts the exports in the
 * media layer. Each call settles its channel and the ffmpeg first, then reads its arguments one by
 * one and returns at the first that fails, so nothing is noted or started on a half-read request.
 * Once the request is whole, the output folder is remembered and the export gets the slot claim
 * and a sink for its progress. The sink sends progress back on the call's channel. A single export
 * parses a cut list here, while a batch passes its text on.
 */
#include "app/export_commands.hpp"

#include "app/args.hpp"
#include "app/call_helpers.hpp"
#include "app/output_folders.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "media/probe.hpp"
#include "media/segments.hpp"

#include <initializer_list>
#include <utility>

namespace snip {

namespace {

// The list given as "segments".
Result<std::vector<media::Segment>>
read_segment_array(const ArgReader &in, const std::string &command) {
  auto list = in.array("segments");
  if (!list) {
    return list.failure();
  }
  auto segments = media::segments_from_json(**list);
  if (!segments) {
    // The same reader serves both exports, so the command's name is put in front to tell which
    // call was wrong.
    return Error{command + ": " + segments.error()};
  }
  return segments;
}

// How a list is written: "separate" or "join".
Result<media::SegmentMode> read_mode(const ArgReader &in,
                                     const std::string &command) {
  auto mode = in.text("mode");
  if (!mode) {
    return mode.failure();
  }
  // Past this check the word is one of the two, so the choice below needs to test only for "join".
  if (*mode != "separate" && *mode != "join") {
    return Error{command + ": \"mode\" must be \"separate\" or \"join\""};
  }
  return *mode == "join" ? media::SegmentMode::Join
                         : media::SegmentMode::Separate;
}

// The optional true-or-false choices, each false when not given.
Status
read_flags(const ArgReader &in,
           std::initializer_list<std::pair<const char *, bool *>> flags) {
  // Each flag is stored as soon as it is read, so a bad one leaves those before it already set.
  // Both callers then drop the whole request, so a half-filled one is not used.
  for (const auto &[key, to] : flags) {
    auto v = in.optional_boolean(key);
    if (!v) {
      return v.failure();
    }
    *to = *v;
  }
  return ok_status();
}

// What both exports need of their call: its channel and the ffmpeg.
struct ExportCall {
  std::uint64_t channel = 0;
  std::string ffmpeg;
};

// Runs before any export argument is read: a call without a usable channel, or with no ffmpeg to
// be found, fails with that error even when its arguments are wrong too.
Result<ExportCall> export_call(const AppContext &ctx, const Call &call) {
  auto channel = channel_of(call);
  if (!channel) {
    return channel.failure();
  }
  auto ffmpeg = find_ffmpeg(ctx);
  if (!ffmpeg) {
    return ffmpeg.failure();
  }
  return ExportCall{*channel, std::move(*ffmpeg)};
}

// The segments as a list, or as a cut list's text ("cutList", as a file
// holds it: CSV, chapter lines or JSON).
Result<std::vector<media::Segment>> read_segments(const ArgReader &in,
                                                  const Json &args,
                                                  const std::string &ffmpeg,
                                                  const std::string &input) {
  // When both are given, "cutList" wins and "segments" is not looked at.
  if (args.is_object() && args.contains("cutList")) {
    auto text = in.text("cutList");
    if (!text) {
      return text.failure();
    }
    // The length is asked for through a callback, so the input is probed only if the parser calls
    // it. A list that makes no use of the length costs no ffmpeg run.
    auto list = media::parse_cut_list(*text, [&]() -> Result<double> {
      auto info = media::probe_video(ffmpeg, input);
      if (!info) {
        return info.failure();
      }
      return info->duration_secs;
    });
    if (!list) {
      return Error{"export_segments: the cut list: " + list.error()};
    }
    return list;
  }
  return read_segment_array(in, "export_segments");
}

// The fields are read in an order that matters twice: the input path before the segments, and the
// mode before the output, as the mode decides which output arguments are asked for.
Result<media::ExportRequest> read_export_request(const ArgReader &in,
                                                 const Json &args,
                                                 const std::string &ffmpeg) {
  media::ExportRequest r;
  auto input = in.path("inputPath");
  if (!input) {
    return input.failure();
  }
  r.input_path = std::move(*input);
  // Needs input_path already filled in, since a cut list may have that file probed for its length.
  auto segments = read_segments(in, args, ffmpeg, r.input_path);
  if (!segments) {
    return segments.failure();
  }
  r.segments = std::move(*segments);
  auto mode = read_mode(in, "export_segments");
  if (!mode) {
    return mode.failure();
  }
  r.mode = *mode;
  // Joining writes one file and needs "outputPath"; separate clips need "outputFolder" and may
  // take a name template. The arguments of the other mode are not read, so giving them is no
  // error.
  if (r.mode == media::SegmentMode::Join) {
    auto output = in.path("outputPath");
    if (!output) {
      return output.failure();
    }
    r.output_path = std::move(*output);
  } else {
    auto folder = in.path("outputFolder");
    if (!folder) {
      return folder.failure();
    }
    r.output_folder = std::move(*folder);
    auto name = in.optional_text("nameTemplate");
    if (!name) {
      return name.failure();
    }
    // Without a template the field stays as ExportRequest sets it.
    if (*name) {
      r.name_template = std::move(**name);
    }
  }
  auto remove_audio = in.boolean("removeAudio");
  if (!remove_audio) {
    return remove_audio.failure();
  }
  r.remove_audio = *remove_audio;
  auto tracks = in.optional_indexes("tracks");
  if (!tracks) {
    return tracks.failure();
  }
  r.tracks = std::move(*tracks);
  if (auto ok = read_flags(in, {{"exactStart", &r.exact_start},
                                {"exactEnd", &r.exact_end},
                                {"chapters", &r.chapters},
                                {"pictures", &r.pictures}});
      !ok) {
    return ok.failure();
  }
  if (auto ok = read_edits(in, r.edits); !ok) {
    return ok.failure();
  }
  return r;
}

// An export's messages onto the call's channel, paths as the wire
// carries them.
media::ExportSink sender(const AppContext &ctx, std::uint64_t id) {
  // The message comes by value, so its paths can be rewritten here without touching the caller's
  // copy. The id is copied but ctx is held by reference, so ctx must outlive the sink. The result
  // of sending is dropped: a message that does not get through does not stop the export.
  return [&ctx, id](media::ExportProgress p) {
    if (p.trim.output_path) {
      p.trim.output_path = text::to_wire(*p.trim.output_path);
    }
    if (p.outputs) {
      for (std::string &o : *p.outputs) {
        o = text::to_wire(o);
      }
    }
    (void)ctx.send_on_channel(id, media::to_json(p));
  };
}

} // namespace

// The claim is a parameter by value: an early return destroys it with the call, and otherwise it
// is moved into the export, which holds it from then on.
Reply export_segments(const AppContext &ctx, const Call &call,
                      media::SlotClaim claim) {
  const ArgReader in("export_segments", call.args);
  auto ready = export_call(ctx, call);
  if (!ready) {
    return ready.failure();
  }
  auto request = read_export_request(in, call.args, ready->ffmpeg);
  if (!request) {
    return request.failure();
  }
  if (ctx.output_folders) {
    // Only for finding what a killed run left; a failure changes nothing.
    // The folder of a file in it is the folder.
    (void)remember_output_folder(*ctx.output_folders,
                                 request->mode == media::SegmentMode::Join
                                     ? request->output_path
                                     : request->output_folder + "/-");
  }
  return to_reply(media::export_segments(
      ready->ffmpeg, std::move(claim), *request, sender(ctx, ready->channel)));
}

namespace {

// One entry that is not a string, or is empty, refuses the whole batch rather than being left out.
// The entries are plain JSON here, so each is converted from its wire form one at a time.
Result<std::vector<std::string>> read_inputs(const ArgReader &in) {
  auto list = in.array("inputPaths");
  if (!list) {
    return list.failure();
  }
  std::vector<std::string> paths;
  for (const Json &p : **list) {
    if (!p.is_string() || p.get<std::string>().empty()) {
      return Error{"export_batch: \"inputPaths\" must list files' paths"};
    }
    paths.push_back(text::from_wire(p.get<std::string>()));
  }
  return paths;
}

Result<media::BatchRequest> read_batch_request(const ArgReader &in,
                                               const Json &args) {
  media::BatchRequest r;
  auto inputs = read_inputs(in);
  if (!inputs) {
    return inputs.failure();
  }
  r.input_paths = std::move(*inputs);
  // Kept as text, unlike in read_segments: with many inputs there is no single file whose length
  // the parser could ask for. Only one of cut_list and segments is filled in here.
  if (args.is_object() && args.contains("cutList")) {
    auto text = in.text("cutList");
    if (!text) {
      return text.failure();
    }
    r.cut_list = std::move(*text);
  } else {
    auto segments = read_segment_array(in, "export_batch");
    if (!segments) {
      return segments.failure();
    }
    r.segments = std::move(*segments);
  }
  auto mode = read_mode(in, "export_batch");
  if (!mode) {
    return mode.failure();
  }
  r.mode = *mode;
  // Asked for in both modes: a batch takes no "outputPath", even when it joins.
  auto folder = in.path("outputFolder");
  if (!folder) {
    return folder.failure();
  }
  r.output_folder = std::move(*folder);
  auto name = in.optional_text("nameTemplate");
  if (!name) {
    return name.failure();
  }
  r.name_template = name->value_or("");
  // "removeAudio" may be left out here, while a single export reads it as a required choice.
  if (auto ok = read_flags(in, {{"removeAudio", &r.remove_audio},
                                {"exactStart", &r.exact_start},
                                {"exactEnd", &r.exact_end},
                                {"pictures", &r.pictures}});
      !ok) {
    return ok.failure();
  }
  if (auto ok = read_edits(in, r.edits); !ok) {
    return ok.failure();
  }
  return r;
}

} // namespace

Reply export_batch(const AppContext &ctx, const Call &call,
                   media::SlotClaim claim) {
  const ArgReader in("export_batch", call.args);
  auto ready = export_call(ctx, call);
  if (!ready) {
    return ready.failure();
  }
  auto request = read_batch_request(in, call.args);
  if (!request) {
    return request.failure();
  }
  // The "-" stands in for a file name, because remember_output_folder keeps the parent of what it
  // is given: "/videos/-" is listed as "/videos". Without it "/videos" would be listed as "/".
  if (ctx.output_folders) {
    // Only for finding what a killed run left; a failure changes nothing.
    (void)remember_output_folder(*ctx.output_folders,
                                 request->output_folder + "/-");
  }
  return to_reply(media::export_batch(ready->ffmpeg, std::move(claim), *request,
                                      sender(ctx, ready->channel)));
}

} // namespace snip
