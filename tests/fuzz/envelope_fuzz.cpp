// The page's messages to the shell: any text the page may post.
#include "shell/envelope.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  const auto envelope = snip::shell::decode_envelope(text);
  const snip::Reply reply =
      envelope ? snip::Reply(envelope->args) : snip::Reply(envelope.failure());
  // Whatever came in, what goes back is JSON.
  const std::string encoded = snip::shell::encode_reply(reply);
  if (snip::Json::parse(encoded, nullptr, false).is_discarded()) {
    std::abort();
  }
  if (envelope) {
    (void)snip::shell::emit_script(envelope->name, envelope->args);
    (void)snip::shell::deliver_script(envelope->channel.value_or(0),
                                      envelope->args);
  }
  return 0;
}
