#include "media/thumbnails.hpp"
#include "media/libav/module.hpp"

#include "base/file_status.hpp"
#include "base/json.hpp"
#include "media/keyframes.hpp"
#include "media/libav/input.hpp"
#include "media/libav/packet.hpp"
#include "media/libav/read.hpp"
#include "media/libav/streams.hpp"
#include "media/proof/decode.hpp"
#include "media/proof/picture.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

// Thumbnails for the timeline: each keyframe wanted decoded once, the
// keyframes shared out in runs, one thread and one opening of the file a
// run, so every thread seeks forward through its part.
namespace snip::media {

namespace {

// Keyframes wanted, each once, in order; and for each time asked, which.
struct Wanted {
  std::vector<double> keys;
  std::vector<std::size_t> of_time;
};

Wanted wanted_keys(const std::vector<double> &keyframes,
                   const std::vector<double> &times) {
  Wanted w;
  std::vector<double> chosen;
  for (const double t : times) {
    auto at = std::upper_bound(keyframes.begin(), keyframes.end(), t + 1e-6);
    chosen.push_back(at == keyframes.begin() ? keyframes.front() : *(at - 1));
  }
  w.keys = chosen;
  std::sort(w.keys.begin(), w.keys.end());
  w.keys.erase(std::unique(w.keys.begin(), w.keys.end()), w.keys.end());
  for (const double k : chosen) {
    w.of_time.push_back(static_cast<std::size_t>(
        std::lower_bound(w.keys.begin(), w.keys.end(), k) - w.keys.begin()));
  }
  return w;
}

// The first picture decoded from the keyframe at `key` (the core's clock).
FramePtr decode_key(AVFormatContext *f, const AVStream *st, AVCodecContext *c,
                    double key) {
  const std::int64_t ts = origin_in(f, st) + to_ts(key, st);
  if (!seek_before_or_start(f, st->index, ts)) {
    return nullptr;
  }
  avcodec_flush_buffers(c);
  const PacketPtr pkt(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  if (!pkt || !frame) {
    return nullptr;
  }
  // A keyframe a little before `key` may come first after the seek: the
  // one wanted is the last at or before it.
  FramePtr last;
  bool seen_ours = false;
  int budget = kReorderWindow;
  for (int sent = 0; sent < budget; ++sent) {
    auto read = read_next(f, pkt.get(), "the video");
    if (!read || !*read) {
      break;
    }
    const std::int64_t pts = pkt->pts;
    // A transport stream's seek lands by bytes, and may land past the
    // keyframe (its first one always): once more from a second before,
    // or the start, with room to read up to it.
    if (pkt->stream_index == st->index && !seen_ours) {
      seen_ours = true;
      if (pts != AV_NOPTS_VALUE && pts > ts + to_ts(0.001, st) &&
          seek_before_or_start(f, st->index, ts - to_ts(1.0, st))) {
        av_packet_unref(pkt.get());
        budget = sent + 4 * kReorderWindow;
        continue;
      }
    }
    const bool ours =
        pkt->stream_index == st->index && (pkt->flags & AV_PKT_FLAG_KEY) != 0;
    if (ours && pts != AV_NOPTS_VALUE && pts > ts + to_ts(0.001, st)) {
      av_packet_unref(pkt.get());
      break;
    }
    if (ours && avcodec_send_packet(c, pkt.get()) >= 0) {
      while (avcodec_receive_frame(c, frame.get()) >= 0) {
        last.reset(av_frame_clone(frame.get()));
        av_frame_unref(frame.get());
      }
    }
    av_packet_unref(pkt.get());
    // The keyframe wanted itself: nothing after it is needed, and reading
    // on to the next keyframe read a whole interval of pictures and sound.
    if (ours && pts != AV_NOPTS_VALUE && pts >= ts - to_ts(0.001, st)) {
      break;
    }
  }
  if (!last) {
    // The decoder holds the picture back until it is told the end.
    avcodec_send_packet(c, nullptr);
    if (avcodec_receive_frame(c, frame.get()) >= 0) {
      last = std::move(frame);
    }
  }
  return last;
}

// The file's openings, kept from one call to the next: opening a long MP4
// parses its whole index (a 2-hour one's in about 0.1 s a thread), which
// each strip asked after a zoom would pay again. A few, of the file last
// asked and as it was then, so that one written anew is opened anew.
class Openings {
public:
  std::optional<LibavInput> take(const std::string &path) {
    const auto now = file_status(path);
    const std::lock_guard lock(mutex_);
    if (!now || !holds(path, *now) || kept_.empty()) {
      return std::nullopt;
    }
    LibavInput input = std::move(kept_.back());
    kept_.pop_back();
    return input;
  }
  void give(const std::string &path, LibavInput input) {
    const auto now = file_status(path);
    if (!now) {
      return;
    }
    const std::lock_guard lock(mutex_);
    if (!holds(path, *now)) {
      kept_.clear();
      path_ = path;
      seen_ = *now;
    }
    if (kept_.size() < kMaxKept) {
      kept_.push_back(std::move(input));
    }
  }

private:
  // Whether the openings kept are of `path` as it is now.
  [[nodiscard]] bool holds(const std::string &path,
                           const FileStatus &now) const {
    return path == path_ && now.size == seen_.size &&
           now.modified_ns == seen_.modified_ns;
  }

  // Each holds the file's index: a 2-hour file's is some 20 MB.
  static constexpr std::size_t kMaxKept = 4;
  std::mutex mutex_;
  std::string path_;
  FileStatus seen_;
  std::vector<LibavInput> kept_;
};

Openings &openings() {
  static Openings kept;
  return kept;
}

// One thread's run of keyframes, each picture into `pictures`.
Status make_run(const std::string &path, const std::vector<double> &keys,
                std::size_t from, std::size_t to, int height,
                std::vector<std::string> &pictures,
                const std::function<void()> &made) {
  std::optional<LibavInput> input = openings().take(path);
  if (!input) {
    auto opened = open_for_proof(path);
    if (!opened) {
      return opened.failure();
    }
    input.emplace(std::move(*opened));
  }
  AVFormatContext *f = input->get();
  const int vi = main_video(f);
  if (vi < 0) {
    return Error{"The file has no video"};
  }
  auto decoder = open_decoder(f->streams[vi], "the video", true);
  if (!decoder) {
    return decoder.failure();
  }
  for (std::size_t k = from; k < to; ++k) {
    const FramePtr frame =
        decode_key(f, f->streams[vi], decoder->get(), keys[k]);
    if (frame) {
      const FramePtr small =
          picture_of_height(frame.get(), f->streams[vi], height);
      pictures[k] = picture_url(small.get());
    }
    made();
  }
  openings().give(path, std::move(*input));
  return ok_status();
}

} // namespace

Result<std::vector<Thumbnail>> libav::probe_thumbnails(
    const std::string &path, const std::vector<double> &times, int height,
    const std::vector<double> &keyframes, const ThumbnailProgress &progress) {
  if (height < 8 || height > 1080) {
    return Error{"A thumbnail's height must be from 8 to 1080 pixels"};
  }
  std::vector<double> keys = keyframes;
  if (keys.empty()) {
    auto read = read_keyframes(path, [](double) {});
    if (!read) {
      return read.failure();
    }
    keys = std::move(read->times);
  }
  if (keys.empty()) {
    return Error{"The file has no keyframes"};
  }
  const Wanted w = wanted_keys(keys, times);
  std::vector<std::string> pictures(w.keys.size());
  const std::size_t threads =
      std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1,
                              std::max<std::size_t>(1, w.keys.size()));
  std::size_t done = 0;
  std::mutex telling;
  // Counted under the lock that tells it, so the share told only rises.
  const auto made = [&] {
    const std::lock_guard lock(telling);
    progress(static_cast<double>(++done) / static_cast<double>(w.keys.size()));
  };
  std::vector<std::future<Status>> runs;
  for (std::size_t t = 0; t < threads; ++t) {
    const std::size_t from = w.keys.size() * t / threads;
    const std::size_t to = w.keys.size() * (t + 1) / threads;
    runs.push_back(std::async(std::launch::async, [&, from, to] {
      return make_run(path, w.keys, from, to, height, pictures, made);
    }));
  }
  for (auto &run : runs) {
    if (Status ran = run.get(); !ran) {
      return ran.failure();
    }
  }
  std::vector<Thumbnail> out;
  for (std::size_t i = 0; i < times.size(); ++i) {
    out.push_back({times[i], w.keys[w.of_time[i]], pictures[w.of_time[i]]});
  }
  return out;
}

} // namespace snip::media
