#include "media/libav/read.hpp"

#include "media/libav/shown_frames.hpp"

#include "media/libav/input.hpp"
#include "media/libav/packet.hpp"

#include <string>

#include <optional>
#include <vector>

namespace snip::media {

Result<bool> read_next(AVFormatContext *f, AVPacket *pkt,
                       std::string_view what) {
  const int rc = av_read_frame(f, pkt);
  if (rc == AVERROR_EOF) {
    return false;
  }
  if (rc < 0) {
    return Error{"Failed to read " + std::string(what) + ": " +
                 libav_error(rc)};
  }
  return true;
}

namespace {

// Hands what `shown` lets out to `take`; false once it has had enough.
Result<bool> take_shown(ShownFrames &shown, AVPacket *out,
                        const std::function<bool(const AVPacket *)> &take) {
  for (;;) {
    auto got = shown.receive(out);
    if (!got) {
      return got.failure();
    }
    if (!*got) {
      return true;
    }
    const bool more = take(out);
    av_packet_unref(out);
    if (!more) {
      return false;
    }
  }
}

} // namespace

Status read_packets(AVFormatContext *f,
                    const std::function<bool(const AVPacket *)> &take,
                    std::string_view what) {
  const PacketPtr pkt(av_packet_alloc());
  const PacketPtr out(av_packet_alloc());
  if (!pkt || !out) {
    return Error{"Out of memory"};
  }
  // Streams read with the times they are shown, where the file keeps none.
  std::vector<std::optional<ShownFrames>> shown(f->nb_streams);
  for (unsigned i = 0; i < f->nb_streams; ++i) {
    if (ShownFrames::retimes(f, f->streams[i])) {
      auto opened =
          ShownFrames::open(f, f->streams[i], ShownFrames::Hidden::AsStored);
      if (!opened) {
        return opened.failure();
      }
      shown[i].emplace(std::move(*opened));
    }
  }
  for (;;) {
    auto read = read_next(f, pkt.get(), what);
    if (!read) {
      return read.failure();
    }
    if (!*read) {
      break;
    }
    const auto index = static_cast<std::size_t>(pkt->stream_index);
    if (index < shown.size() && shown[index]) {
      if (auto sent = shown[index]->send(pkt.get()); !sent) {
        return sent;
      }
      auto more = take_shown(*shown[index], out.get(), take);
      if (!more) {
        return more.failure();
      }
      if (!*more) {
        return ok_status();
      }
      continue;
    }
    const bool more = take(pkt.get());
    av_packet_unref(pkt.get());
    if (!more) {
      return ok_status();
    }
  }
  for (std::optional<ShownFrames> &s : shown) {
    if (!s) {
      continue;
    }
    if (auto sent = s->send(nullptr); !sent) {
      return sent;
    }
    auto more = take_shown(*s, out.get(), take);
    if (!more) {
      return more.failure();
    }
    if (!*more) {
      break;
    }
  }
  return ok_status();
}

} // namespace snip::media
