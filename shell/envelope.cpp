/*
 * Turns the page's JSON text into a Call and turns replies, events and channel messages back into
 * text for the page. Bad input comes back as an Error with a message, and the first check that
 * fails decides which one.
 */
#include "shell/envelope.hpp"

namespace snip::shell {

Result<Call> decode_envelope(std::string_view text) {
  if (text.size() > kMaxMessageBytes) {
    return Error{"message too large"};
  }
  // With exceptions turned off, a syntax error yields a discarded value, which the next test
  // catches together with valid JSON that is no object.
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    return Error{"malformed message: expected a JSON object"};
  }
  const auto cmd = j.find("cmd");
  if (cmd == j.end() || !cmd->is_string()) {
    return Error{"malformed message: \"cmd\" must be a string"};
  }
  Call call{cmd->get<std::string>(), Json::object(), std::nullopt};
  if (const auto args = j.find("args"); args != j.end()) {
    // Leaving args out keeps the empty object set above, but an explicit null is refused.
    if (!args->is_object()) {
      return Error{"malformed message: \"args\" must be an object"};
    }
    call.args = std::move(*args);
  }
  if (const auto channel = j.find("channel"); channel != j.end()) {
    // The parser stores whole numbers from 0 up as unsigned, so -1 and 1.0 are both refused.
    if (!channel->is_number_unsigned()) {
      return Error{
          "malformed message: \"channel\" must be a whole number from 0"};
    }
    call.channel = channel->get<std::uint64_t>();
  }
  return call;
}

std::string encode_reply(const Reply &reply) {
  Json j = Json::object();
  if (reply) {
    j["ok"] = reply.value();
  } else {
    j["err"] = reply.error();
  }
  return dump_json(j);
}

// The guard before the call makes the script do nothing in a page where window.__snipwright is not
// set.
std::string emit_script(std::string_view event, const Json &payload) {
  return "window.__snipwright&&window.__snipwright.emit(" +
         dump_json(Json(std::string(event))) + "," + dump_json(payload) + ");";
}

std::string deliver_script(std::uint64_t channel, const Json &message) {
  return "window.__snipwright&&window.__snipwright.deliver(" +
         std::to_string(channel) + "," + dump_json(message) + ");";
}

} // namespace snip::shell
