// Request paths to the media server: only an allowed file may come out.
#include "server/media_registry.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  // Built on the first call and never deleted, so all inputs meet the same three allowed files.
  static snip::server::MediaRegistry *registry = [] {
    auto *r =
        new snip::server::MediaRegistry("0123456789abcdef0123456789abcdef");
    r->allow("/videos/a b.mkv");
    r->allow("/videos/f\xC3\xAAte.mp4");
    // 0xFF never occurs in valid UTF-8, so this path covers names that are raw bytes.
    r->allow("/v/\xFF raw.avi");
    return r;
  }();
  const std::string_view path(reinterpret_cast<const char *>(data), size);
  // Resolving to nothing is a fine outcome; only a file outside the allowed three aborts.
  if (const auto file = registry->resolve(path)) {
    if (*file != "/videos/a b.mkv" && *file != "/videos/f\xC3\xAAte.mp4" &&
        *file != "/v/\xFF raw.avi") {
      std::abort();
    }
  }
  return 0;
}
