#pragma once

#include "base/result.hpp"
#include "media/libav/input.hpp"
#include "media/libav/packet.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace snip::media {

// Opens a file for reading back: the header alone where it describes the
// video fully (probing decodes pictures, the dearest part of the work).
// `stop`, when given, cuts the probing short once it is set; `how` is how
// far a transport stream is probed (half a second does for a clip).
Result<LibavInput>
open_for_proof(const std::string &path, const std::atomic<bool> *stop = nullptr,
               LibavInput::Probing how = LibavInput::Probing::Thorough);

// A decoder for `st` on one thread (the callers' own threads are the
// parallel part), told to skip all but keyframes where `keyframes_only`;
// `what` names the stream in the error ("the video").
Result<CodecPtr> open_decoder(const AVStream *st, const std::string &what,
                              bool keyframes_only = false);

// Back to the file's first packet of `stream`.
Status seek_to_start(AVFormatContext *f, int stream);

// How far back a decode starts again when the seek landed past what it
// needs: a container without an index seeks by bytes.
inline constexpr double kSeekMargins[] = {0.0, 1.0, 5.0, 30.0};

// Whether a decoded picture is a keyframe: what comes out before the first
// after a seek into the middle of a GOP is made from missing pictures.
inline bool is_keyframe(const AVFrame *frame) {
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(58, 7, 100)
  return (frame->flags & AV_FRAME_FLAG_KEY) != 0;
#else
  return frame->key_frame != 0;
#endif
}

// One stream's decoder, noting every fault it reports.
class StreamDecoder {
public:
  // A `from` that starts at the file's very beginning.
  static constexpr std::int64_t kFromStart =
      std::numeric_limits<std::int64_t>::min();

  // `threads` 0: as many as the processor has.
  static Result<StreamDecoder> open(const AVStream *st, int threads = 0);

  // Decodes from the keyframe at or before `from` (the stream's time base)
  // and hands each picture, in the order shown, to `take` until one shown
  // at or after `until` has been handed or `take` answers false.
  // `packet`, when given, sees each packet of the stream as it is sent.
  Status run(AVFormatContext *f, int stream, std::int64_t from,
             std::int64_t until,
             const std::function<bool(const AVFrame *)> &take,
             const std::function<void(const AVPacket *)> &packet = nullptr);

  // What it reported, and only on pictures shown up to `ts`.
  [[nodiscard]] std::vector<std::string> errors() const;
  [[nodiscard]] std::vector<std::string> errors_through(std::int64_t ts) const;

private:
  StreamDecoder(AVCodecContext *c, AVRational time_base)
      : codec_(c), time_base_(time_base) {}
  void fault(std::int64_t ts, const std::string &what);

  CodecPtr codec_;
  AVRational time_base_;
  struct Fault {
    std::int64_t ts;
    std::string text;
  };
  std::vector<Fault> faults_;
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

// A picture's brightness on the 8-bit scale, sampled every fourth pixel
// each way: enough to tell pictures apart, small enough to keep a few
// seconds of them.
struct LumaSample {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> values; // empty: not a picture it can sample
};
LumaSample sample_of(const AVFrame *frame);

// How far apart two pictures are: the mean squared difference of their
// samples; infinite when they differ in size.
double sample_distance(const LumaSample &a, const LumaSample &b);

} // namespace snip::media
