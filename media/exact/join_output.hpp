#pragma once

#include "base/result.hpp"
#include "media/exact/join.hpp"
#include "media/exact/mpeg4_packed.hpp"
#include "media/exact/plan.hpp"
#include "media/libav/output.hpp"
#include "media/libav/packet_writer.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct AVCodecParameters;
struct AVFormatContext;
struct AVPacket;
struct AVStream;

// The joined file of an exact cut: its streams, where each kept stream's
// time starts, its packets' way out, its chapters and covers.
namespace snip::media {

Error write_error(int rc);

struct Kept {
  int input = 0;
  AVStream *out = nullptr;
  std::int64_t shift = 0; // the in point in this stream's time base
  bool done = false;
};

// The output file, its streams and where the clip's time runs to.
class Output {
public:
  Output(FileOutputPtr out, const JoinProgress &progress, double clip_secs);

  [[nodiscard]] AVFormatContext *get() const { return out_.get(); }
  // MP4 and MOV say in an edit list where a track's sound starts and ends
  // inside an audio frame.
  [[nodiscard]] bool edits() const;
  // Matroska says where Opus ends inside a frame, with the frame's discard
  // padding. (Its codec delay could say the start too, but this FFmpeg's
  // muxer then moves the picture by the delay; see clear_opus_delay.)
  [[nodiscard]] bool opus_padding(const AVCodecParameters *par) const;
  // AVI, which keeps a decode slot a packet and no other time.
  [[nodiscard]] bool keeps_decode_times_only() const;

  std::vector<Kept> kept;
  AVStream *video = nullptr;

  // Writes a packet whose timestamps are in `tb`; false when told to stop.
  Result<bool> write(AVPacket *p, AVRational tb, AVStream *to);
  // An AVI from a source whose B-frames are packed (its stream header or
  // the copy's first packet, with its VOL header in front, says so) gets
  // them packed again from the copy on; the head's frames have none to
  // pack.
  void pack_video(std::string_view header, std::string_view first);
  Status close();

private:
  Status put(AVPacket *p, AVStream *to);
  Status put_packed();

  FileOutputPtr out_;
  const JoinProgress &progress_;
  double clip_secs_;
  double reached_ = 0;
  PacketWriter writer_;
  std::optional<Mpeg4Packer> packer_;
};

// A chapter of the joined file, on the video's clock.
struct Chapter {
  std::int64_t start = 0, end = 0;
  std::string title;
};

// Stage one: the container, a stream for each kept one, the header.
Result<Output> open_output(const AVFormatContext *f, const TrimRequest &request,
                           const ExactPlan &plan,
                           const std::vector<std::string> &parameter_sets,
                           const std::vector<Chapter> &chapters,
                           double total_secs, const std::string &write_to,
                           const JoinProgress &progress);

// Stage two: covers, the one picture each, first.
Status write_covers(Output &out, const AVFormatContext *f);

} // namespace snip::media
