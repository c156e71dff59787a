#pragma once

#include "base/result.hpp"
#include "media/libav/packet.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <memory>
#include <vector>

namespace snip::media {

// The core's clock, and the preview's.
inline constexpr AVRational kMicroseconds{1, 1000000};

// Where a segment's converted stream is shown, in microseconds of the
// source's clock: [from, to). Sound is made in frames counted from
// `origin`, the same for every segment, so that two segments' frames meet
// where one's end and the next one's start.
struct Stretch {
  std::int64_t origin = 0;
  std::int64_t from = 0;
  std::int64_t to = 0;
};

struct ParamsFree {
  void operator()(AVCodecParameters *p) const { avcodec_parameters_free(&p); }
};
using ParamsPtr = std::unique_ptr<AVCodecParameters, ParamsFree>;

// A stream the player cannot take as it is, made again for the preview
// only: sound as AAC, pictures as H.264 at preview size. The cut still
// copies the source's.
class Conversion {
public:
  virtual ~Conversion() = default;
  Conversion() = default;
  Conversion(const Conversion &) = delete;
  Conversion &operator=(const Conversion &) = delete;

  // What it makes, as the segment's track describes it.
  [[nodiscard]] const AVCodecParameters *params() const {
    return params_.get();
  }

  // One segment's stretch, made afresh (segments come in any order).
  // `packets`: the stream's, in the order read, with some before and after
  // the stretch for the decoder and encoder to settle. The packets made are
  // those shown in [from, to), their times in microseconds of the source's
  // clock.
  virtual Result<std::vector<PacketPtr>>
  convert(const std::vector<const AVPacket *> &packets,
          const Stretch &stretch) = 0;

protected:
  // The stream made, as `encoder` describes it.
  Status describe(const AVCodecContext *encoder) {
    if (!params_ ||
        avcodec_parameters_from_context(params_.get(), encoder) < 0) {
      return Error{"Out of memory"};
    }
    return ok_status();
  }

  ParamsPtr params_{avcodec_parameters_alloc()};
};

// Whether the preview converts such a stream rather than leaving it out.
bool converts_for_preview(const AVCodecParameters *par);

// Sound as AAC, or pictures as H.264, for stream `in` of an input that
// outlives it.
Result<std::unique_ptr<Conversion>> open_conversion(const AVStream *in);

} // namespace snip::media
