#pragma once

#include "app/command_table.hpp"

// What every command does with its call: the reply of a step that answers
// nothing, its channel, the ffmpeg it runs.
namespace snip {

Reply to_reply(const Status &s);
Result<std::uint64_t> channel_of(const Call &call);
Result<std::string> find_ffmpeg(const AppContext &ctx);

} // namespace snip
