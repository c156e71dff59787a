#include "app/call_helpers.hpp"

namespace snip {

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
