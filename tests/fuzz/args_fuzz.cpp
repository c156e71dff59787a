// Command arguments as the page or a script sends them, and the wire form
// of paths.
#include "app/args.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  // Any bytes survive the wire form and back.
  const std::string wire = snip::text::to_wire(bytes);
  if (snip::text::from_wire(wire) != bytes ||
      snip::text::utf8_lossy(wire) != wire) {
    std::abort();
  }
  const auto args = snip::Json::parse(bytes, nullptr, false);
  if (args.is_discarded()) {
    return 0;
  }
  const snip::ArgReader in("trim_video", args);
  for (const char *key : {"inputPath", "outputPath", "startSecs", "endSecs",
                          "removeAudio", "filePath"}) {
    (void)in.text(key);
    (void)in.path(key);
    (void)in.number(key);
    (void)in.boolean(key);
  }
  return 0;
}
