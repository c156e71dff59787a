#pragma once

#include "media/preview/convert.hpp"

#include <functional>

// The two kinds of conversion, which open_conversion chooses between.
namespace snip::media {

Result<std::unique_ptr<Conversion>> open_sound_conversion(const AVStream *in);

// A decoder for stream `in` on `threads` threads (0: as many as the
// processor has).
Result<CodecPtr> open_decoder_of(const AVStream *in, int threads);

// Every packet through `decoder`, then its end, each frame handed to
// `take`; a damaged packet is left out of the preview.
Status decode_all(AVCodecContext *decoder,
                  const std::vector<const AVPacket *> &packets,
                  const std::function<Status(const AVFrame *)> &take);
Result<std::unique_ptr<Conversion>> open_picture_conversion(const AVStream *in);

} // namespace snip::media
