// FFmpeg's input report, as the probe reads it: any bytes FFmpeg (or the
// tags and names in a file) may write.
#include "base/text.hpp"
#include "media/probe.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  const std::string report = snip::text::utf8_lossy(bytes);
  (void)snip::media::parse_duration(report);
  (void)snip::media::duration_not_given(report);
  if (const auto stream = snip::media::parse_video_stream(report)) {
    // The codec is a word of the report.
    if (report.find(stream->codec) == std::string::npos) {
      std::abort();
    }
  }
  (void)snip::media::last_progress_time(report);
  const std::string name = snip::text::to_wire(snip::text::path_name(bytes));
  if (snip::text::utf8_lossy(name) != name) {
    std::abort(); // a name goes out as valid UTF-8
  }
  return 0;
}
