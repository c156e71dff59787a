#pragma once

#include "app/args.hpp"
#include "app/command_table.hpp"
#include "media/trim.hpp"

#include <optional>

// What every command does with its call: the reply of a step that answers
// nothing, its channel, the ffmpeg it runs.
namespace snip {

Reply to_reply(const Status &s);
Result<std::uint64_t> channel_of(const Call &call);
Result<std::string> find_ffmpeg(const AppContext &ctx);

// A cut's optional "rotation" (0, 90, 180, 270) and "trackEdits"
// ([{index, language?, title?, default?}]).
Status read_edits(const ArgReader &in, media::OutputEdits &edits);

// The first of several reads that failed, in the order given: for a
// command that reads all its arguments before it checks any.
template <class... R> std::optional<Error> first_error(const R &...read) {
  std::optional<Error> e;
  ((e = e || read ? e : std::optional<Error>(read.failure())), ...);
  return e;
}

} // namespace snip
