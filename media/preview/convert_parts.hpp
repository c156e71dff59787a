#pragma once

#include "media/preview/convert.hpp"

#include <functional>

// The two kinds of conversion, which open_conversion chooses between.
namespace snip::media {

Result<std::unique_ptr<Conversion>> open_sound_conversion(const AVStream *in);

// A decoder for stream `in` on `threads` threads (0: as many as the
// processor has).
Result<CodecPtr> open_decoder_of(const AVStream *in, int threads);

// One segment's run of `Run` (constructed from the stream, a decoder, an
// encoder and the stretch): a decoder on `threads` threads and an encoder
// from `open_encoder`, both fresh, as segments come in any order.
template <class Run, class OpenEncoder>
Result<std::vector<PacketPtr>>
run_fresh(const AVStream *in, int threads, OpenEncoder open_encoder,
          const std::vector<const AVPacket *> &packets,
          const Stretch &stretch) {
  auto decoder = open_decoder_of(in, threads);
  if (!decoder) {
    return decoder.failure();
  }
  auto encoder = open_encoder();
  if (!encoder) {
    return encoder.failure();
  }
  Run run(in, std::move(*decoder), std::move(*encoder), stretch);
  return run.run(packets);
}

// Every packet through `decoder`, then its end, each frame handed to
// `take`; a damaged packet is left out of the preview.
Status decode_all(AVCodecContext *decoder,
                  const std::vector<const AVPacket *> &packets,
                  const std::function<Status(const AVFrame *)> &take);
Result<std::unique_ptr<Conversion>> open_picture_conversion(const AVStream *in);

} // namespace snip::media
