// FFmpeg's -progress report and its standard error, line by line, as a
// trim reads them.
#include "base/json.hpp"
#include "base/text.hpp"
#include "media/ffmpeg/arguments.hpp"
#include "media/ffmpeg/run.hpp"
#include "media/trim.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  const std::string decoded = snip::text::utf8_lossy(bytes);
  snip::media::ProgressState state(10.0, "/out.mp4");
  snip::media::LastError reason;
  for (const auto line : snip::text::lines(decoded)) {
    if (const auto m = state.apply_progress_line(line)) {
      // A fraction is never above one; JSON writing never throws.
      if (m->progress > 1.0) {
        std::abort();
      }
      (void)snip::dump_json(snip::media::to_json(*m));
    }
    reason.feed(line);
  }
  if (reason.text().size() > snip::media::LastError::kMaxBytes ||
      snip::text::utf8_lossy(reason.text()) != reason.text()) {
    std::abort();
  }
  (void)snip::text::parse_float(bytes);
  (void)snip::text::split_whitespace(decoded);
  return 0;
}
