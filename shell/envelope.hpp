#pragma once

#include "app/command_table.hpp"
#include "base/json_fwd.hpp"
#include "base/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>

// The wire between page and shell, free of GTK so it can be tested alone.
namespace snip::shell {

inline constexpr std::size_t kMaxMessageBytes = 1 << 20;

// {"cmd": NAME, "args": {...}, "channel": ID}; args and channel may be
// left out. A channel is a whole number the page chose.
Result<Call> decode_envelope(std::string_view text);

// {"ok": VALUE} or {"err": "TEXT"}.
std::string encode_reply(const Reply &reply);

// Scripts that hand an event or a channel message to the page; every value
// in them is written by the JSON library.
std::string emit_script(std::string_view event, const Json &payload);
std::string deliver_script(std::uint64_t channel, const Json &message);

} // namespace snip::shell
