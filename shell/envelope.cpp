#include "shell/envelope.hpp"

namespace snip::shell {

Result<Envelope> decode_envelope(std::string_view text) {
  if (text.size() > kMaxMessageBytes) {
    return Error{"message too large"};
  }
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    return Error{"malformed message: expected a JSON object"};
  }
  const auto cmd = j.find("cmd");
  if (cmd == j.end() || !cmd->is_string()) {
    return Error{"malformed message: \"cmd\" must be a string"};
  }
  Envelope e{cmd->get<std::string>(), Json::object()};
  if (const auto args = j.find("args"); args != j.end()) {
    if (!args->is_object()) {
      return Error{"malformed message: \"args\" must be an object"};
    }
    e.args = std::move(*args);
  }
  return e;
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

std::string emit_script(std::string_view event, const Json &payload) {
  return "window.__snipwright&&window.__snipwright.emit(" +
         dump_json(Json(std::string(event))) + "," + dump_json(payload) + ");";
}

std::string deliver_script(std::uint64_t channel,
                           std::string_view message_json) {
  return "window.__snipwright&&window.__snipwright.deliver(" +
         std::to_string(channel) + "," + std::string(message_json) + ");";
}

} // namespace snip::shell
