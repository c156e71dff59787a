#include "media/keyframes/ts.hpp"

#include "base/read_at.hpp"
#include "media/libav/times.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace snip::media {

namespace {

constexpr std::uint8_t kSync = 0x47;
// The head of an access unit that can hold parameter sets and SEI before
// the first picture; beyond it the unit is taken as not a keyframe.
constexpr std::size_t kMaxHead = std::size_t{256} * 1024;

struct Layout {
  long long first = 0; // offset of the first sync byte
  int size = 188;      // bytes from one sync byte to the next
};

// The packet size whose sync bytes line up five times from the start.
std::optional<Layout> find_layout(const std::vector<std::uint8_t> &head) {
  for (const int size : {188, 192, 204}) {
    for (int first = 0; first < size; ++first) {
      bool lined_up = true;
      for (int k = 0; k < 5 && lined_up; ++k) {
        const auto at =
            static_cast<std::size_t>(first) +
            static_cast<std::size_t>(k) * static_cast<std::size_t>(size);
        lined_up = at < head.size() && head[at] == kSync;
      }
      if (lined_up) {
        return Layout{first, size};
      }
    }
  }
  return std::nullopt;
}

// Decides from the start of an access unit whether it is a keyframe.
class UnitHead {
public:
  explicit UnitHead(nal::Codec codec) : codec_(codec) {}

  // A muxer's random access flag is not taken: some set it on every
  // picture. The pictures themselves decide.
  void reset() {
    bytes_.clear();
    decided_ = false;
    key_ = false;
    recovery_ = false;
    scanned_ = 0;
  }

  void add(const std::uint8_t *data, std::size_t n) {
    if (decided_ || bytes_.size() >= kMaxHead) {
      return;
    }
    bytes_.insert(bytes_.end(), data,
                  data + std::min(n, kMaxHead - bytes_.size()));
    scan();
  }

  [[nodiscard]] bool key() const { return key_; }

private:
  // Looks at each NAL unit whose header is complete.
  void scan() {
    const std::size_t header = codec_ == nal::Codec::H264 ? 1 : 2;
    while (!decided_ && scanned_ + 3 + header + 2 <= bytes_.size()) {
      const std::size_t i = scanned_;
      if (bytes_[i] == 0 && bytes_[i + 1] == 0 && bytes_[i + 2] == 1) {
        nal(i + 3);
        scanned_ = i + 3;
      } else {
        ++scanned_;
      }
    }
  }

  void nal(std::size_t at) {
    const int type = nal::type_of(codec_, bytes_[at]);
    if (nal::is_sei(codec_, type)) {
      recovery_ = recovery_ || sei_has_recovery_point(at + 1);
    } else if (nal::is_slice(codec_, type)) {
      // As libavformat's parsers decide: an IDR or a recovery point
      // (H.264), any IRAP picture (HEVC).
      key_ = key_ || nal::is_irap(codec_, type) ||
             (codec_ == nal::Codec::H264 && recovery_);
      decided_ = true;
    }
  }

  // An SEI message's type or size: 0xFF bytes add 255 each, the next byte
  // ends it.
  std::optional<std::size_t> sei_number(std::size_t &at) const {
    std::size_t value = 0;
    while (at < bytes_.size() && bytes_[at] == 0xFF) {
      value += 255;
      ++at;
    }
    if (at >= bytes_.size()) {
      return std::nullopt;
    }
    return value + bytes_[at++];
  }

  // Whether an H.264 SEI unit holds a recovery point message (type 6).
  // Messages are walked by their sizes; emulation prevention bytes are
  // rare enough in SEI headers to be left aside.
  bool sei_has_recovery_point(std::size_t at) const {
    while (at < bytes_.size() && bytes_[at] != 0x80) {
      const auto type = sei_number(at);
      const auto size = sei_number(at);
      if (!type || !size) {
        return false;
      }
      if (*type == 6) {
        return true;
      }
      at += *size;
    }
    return false;
  }

  nal::Codec codec_;
  std::vector<std::uint8_t> bytes_;
  std::size_t scanned_ = 0;
  bool decided_ = false;
  bool key_ = false;
  bool recovery_ = false;
};

std::optional<std::int64_t> pes_pts(const std::uint8_t *p, std::size_t n,
                                    std::size_t *payload) {
  if (n < 9 || p[0] != 0 || p[1] != 0 || p[2] != 1) {
    return std::nullopt;
  }
  const std::size_t header_end = 9 + static_cast<std::size_t>(p[8]);
  *payload = std::min(header_end, n);
  if ((p[7] & 0x80) == 0 || n < 14) {
    return std::nullopt;
  }
  return (static_cast<std::int64_t>(p[9] & 0x0E) << 29) |
         (static_cast<std::int64_t>(p[10]) << 22) |
         (static_cast<std::int64_t>(p[11] & 0xFE) << 14) |
         (static_cast<std::int64_t>(p[12]) << 7) |
         (static_cast<std::int64_t>(p[13]) >> 1);
}

// The video's access units, packet by packet: each unit's time, and the
// times of those that start with a keyframe.
class UnitScanner {
public:
  UnitScanner(int pid, nal::Codec codec) : pid_(pid), unit_(codec) {}

  // One transport packet (188 bytes from its sync byte).
  void feed(const std::uint8_t *p) {
    if (((p[1] & 0x1FU) << 8U | p[2]) != static_cast<unsigned>(pid_)) {
      return;
    }
    const bool unit_start = (p[1] & 0x40) != 0;
    const unsigned control = (p[3] >> 4U) & 3U;
    std::size_t body = 4;
    if ((control & 2U) != 0) {
      body = 5 + static_cast<std::size_t>(p[4]);
    }
    const std::size_t end = 188;
    if ((control & 1U) == 0 || body >= end) {
      return;
    }
    if (unit_start) {
      close();
      std::size_t payload = 0;
      unit_pts_ = pes_pts(p + body, end - body, &payload);
      unit_.reset();
      in_unit_ = true;
      unit_.add(p + body + payload, end - body - payload);
    } else if (in_unit_) {
      unit_.add(p + body, end - body);
    }
  }

  // The unit in hand is complete.
  void close() {
    if (in_unit_ && unit_pts_ && unit_.key()) {
      key_pts.push_back(*unit_pts_);
    }
  }

  std::vector<std::int64_t> key_pts;

private:
  int pid_;
  UnitHead unit_;
  std::optional<std::int64_t> unit_pts_;
  bool in_unit_ = false;
};

// Where sync is found again after `at` in `buf` (`got` bytes): the next
// byte that starts five aligned packets.
std::size_t resync(const std::vector<std::uint8_t> &buf, std::size_t at,
                   std::size_t got, std::size_t packet, std::size_t sync_at) {
  std::size_t probe = at + sync_at + 1;
  const std::size_t limit = got - std::min(got, 4 * packet);
  while (probe < limit) {
    bool lined_up = true;
    for (std::size_t k = 0; k < 5 && lined_up; ++k) {
      lined_up = buf[probe + k * packet] == kSync;
    }
    if (lined_up) {
      break;
    }
    ++probe;
  }
  return probe - sync_at;
}

// The keyframes' times on the core's clock. PTS counts 33 bits at 90 kHz
// and wraps about every 26.5 hours.
void add_times(KeyframeList &list, const std::vector<std::int64_t> &key_pts,
               double start) {
  constexpr std::int64_t kWrap = std::int64_t{1} << 33;
  std::int64_t last = key_pts.empty() ? 0 : key_pts.front();
  std::int64_t carry = 0;
  for (const std::int64_t pts : key_pts) {
    if (pts < last - kWrap / 2) {
      carry += kWrap;
    }
    last = pts;
    const double t = static_cast<double>(pts + carry) / 90000.0 - start;
    list.times.push_back(to_microseconds(t));
  }
  sort_unique(list.times);
}

} // namespace

std::optional<KeyframeList> scan_ts_keyframes(int fd, long long size, int pid,
                                              nal::Codec codec, double start,
                                              const ReadProgress &progress) {
  std::vector<std::uint8_t> head(4096);
  const auto head_read = read_at(fd, head.data(), head.size(), 0);
  if (!head_read) {
    return std::nullopt;
  }
  head.resize(*head_read);
  const auto layout = find_layout(head);
  if (!layout) {
    return std::nullopt;
  }
  const auto packet = static_cast<std::size_t>(layout->size);
  // The 4 bytes of an M2TS packet's own timestamp come before its sync.
  const std::size_t sync_at = layout->size == 192 ? 4 : 0;
  const long long first = layout->first - static_cast<long long>(sync_at);

  KeyframeList list;
  UnitScanner units(pid, codec);
  const std::size_t chunk_packets = (4U << 20U) / packet;
  std::vector<std::uint8_t> buf(std::min<std::size_t>(
      chunk_packets * packet, static_cast<std::size_t>(size) + packet));
  const long long step = report_step(size);
  long long next_report = step;
  long long offset = std::max(first, 0LL);
  while (offset < size) {
    const auto chunk = read_at(fd, buf.data(), buf.size(), offset);
    if (!chunk) {
      list.error = "The file could not be read at byte " +
                   std::to_string(offset) + ": " + chunk.error();
      break;
    }
    const std::size_t got = *chunk;
    if (got < packet) {
      break;
    }
    std::size_t at = 0;
    for (; at + packet <= got; at += packet) {
      const std::uint8_t *p = buf.data() + at + sync_at;
      if (p[0] != kSync) {
        break; // lost sync: found again below
      }
      units.feed(p);
    }
    if (at + packet <= got) {
      at = resync(buf, at, got, packet, sync_at);
    }
    offset += static_cast<long long>(at);
    if (progress && offset >= next_report) {
      next_report = offset + step;
      progress(std::min(1.0, static_cast<double>(offset) /
                                 static_cast<double>(std::max(size, 1LL))));
    }
  }
  units.close();
  add_times(list, units.key_pts, start);
  return list;
}

} // namespace snip::media
