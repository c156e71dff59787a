#pragma once

#include "base/result.hpp"
#include "media/libav/packet.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace snip::media {

// One stream's decoder, noting every fault it reports.
class StreamDecoder {
public:
  // A `from` that starts at the file's very beginning.
  static constexpr std::int64_t kFromStart =
      std::numeric_limits<std::int64_t>::min();

  static Result<StreamDecoder> open(const AVStream *st);

  // Decodes from the keyframe at or before `from` (the stream's time base)
  // and hands each picture, in the order shown, to `take` until one shown
  // at or after `until` has been handed or `take` answers false.
  // `packet`, when given, sees each packet of the stream as it is sent.
  Status run(AVFormatContext *f, int stream, std::int64_t from,
             std::int64_t until,
             const std::function<bool(const AVFrame *)> &take,
             const std::function<void(const AVPacket *)> &packet = nullptr);

  [[nodiscard]] const std::vector<std::string> &errors() const {
    return errors_;
  }

private:
  struct Free {
    void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
  };
  StreamDecoder(AVCodecContext *c, AVRational time_base)
      : codec_(c), time_base_(time_base) {}
  void fault(std::int64_t ts, const std::string &what);

  std::unique_ptr<AVCodecContext, Free> codec_;
  AVRational time_base_;
  std::vector<std::string> errors_;
  bool pictured_ = false; // a picture came out since the seek
};

// A packet's size and a hash of its bytes: a copied picture is found in
// the source by its packet, without decoding.
struct PacketPrint {
  int size = 0;
  std::uint64_t hash = 0;
  bool operator==(const PacketPrint &) const = default;
};
PacketPrint print_of(const AVPacket *p);

// How far apart two pictures are: the mean squared difference of their
// brightness on the 8-bit scale, sampled every fourth pixel each way;
// infinite when they differ in size or format.
double picture_distance(const AVFrame *a, const AVFrame *b);

} // namespace snip::media
