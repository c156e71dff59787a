/*
 * Lets libavformat's MP4 muxer write into a string instead of a file. memory_mp4 ties a Sink to
 * the muxer's I/O context, whose callbacks write and seek in it. take_written must come after the
 * trailer, since it moves the string away, and MemoryOutputFree releases the Sink with the
 * context.
 */
#include "media/preview/memory_mp4.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace snip::media {

namespace {

constexpr int kBufferSize = 1 << 16;

// Where the muxer's bytes go: one string, reserved ahead, so that a
// segment of tens of megabytes is neither grown nor copied out again.
struct Sink {
  std::string bytes;
  // The write position, which a seek may put past the end of bytes.
  std::size_t at = 0;
};

int write_to(void *opaque, const std::uint8_t *buf, int size) {
  auto *sink = static_cast<Sink *>(opaque);
  const auto n = static_cast<std::size_t>(size);
  // A gap left by a seek past the end is filled with zeros first.
  if (sink->at > sink->bytes.size()) {
    sink->bytes.resize(sink->at);
  }
  // Only this many bytes are overwritten and the rest is appended: with 10 bytes held, 5 written
  // at 8 replace 2 and leave 13.
  const std::size_t over = std::min(n, sink->bytes.size() - sink->at);
  sink->bytes.replace(sink->at, over, reinterpret_cast<const char *>(buf), n);
  sink->at += n;
  return size;
}

// libavformat gives its buffer as const from version 61 on.
#if LIBAVFORMAT_VERSION_MAJOR < 61
int write_packet(void *opaque, std::uint8_t *buf, int size) {
  return write_to(opaque, buf, size);
}
#else
int write_packet(void *opaque, const std::uint8_t *buf, int size) {
  return write_to(opaque, buf, size);
}
#endif

std::int64_t seek_to(void *opaque, std::int64_t offset, int whence) {
  auto *sink = static_cast<Sink *>(opaque);
  const auto size = static_cast<std::int64_t>(sink->bytes.size());
  std::int64_t from = 0;
  switch (whence & ~AVSEEK_FORCE) {
  // A size query leaves the position where it is.
  case AVSEEK_SIZE:
    return size;
  case SEEK_SET:
    break;
  case SEEK_CUR:
    from = static_cast<std::int64_t>(sink->at);
    break;
  case SEEK_END:
    from = size;
    break;
  default:
    return AVERROR(EINVAL);
  }
  // from is never negative, so this subtraction cannot overflow, while adding first could.
  if (offset > std::numeric_limits<std::int64_t>::max() - from ||
      from + offset < 0) {
    return AVERROR(EINVAL);
  }
  sink->at = static_cast<std::size_t>(from + offset);
  return from + offset;
}

} // namespace

void MemoryOutputFree::operator()(AVFormatContext *f) const {
  // pb is still null when memory_mp4 gives up early. The buffer is freed through pb, as
  // libavformat may have replaced the one it was given, and avio_context_free does not free it.
  if (f->pb != nullptr) {
    delete static_cast<Sink *>(f->pb->opaque);
    av_freep(&f->pb->buffer);
    avio_context_free(&f->pb);
  }
  avformat_free_context(f);
}

MemoryOutputPtr memory_mp4(int &rc, std::size_t expected) {
  AVFormatContext *raw = nullptr;
  rc = avformat_alloc_output_context2(&raw, nullptr, "mp4", nullptr);
  if (rc < 0) {
    return nullptr;
  }
  MemoryOutputPtr out(raw);
  auto *buffer = static_cast<unsigned char *>(av_malloc(kBufferSize));
  if (buffer == nullptr) {
    rc = AVERROR(ENOMEM);
    return nullptr;
  }
  auto sink = std::make_unique<Sink>();
  sink->bytes.reserve(expected);
  out->pb = avio_alloc_context(buffer, kBufferSize, 1, sink.get(), nullptr,
                               write_packet, seek_to);
  if (out->pb == nullptr) {
    // No context owns the buffer yet, so it is freed by hand; the Sink still belongs to its
    // unique_ptr.
    av_free(buffer);
    rc = AVERROR(ENOMEM);
    return nullptr;
  }
  (void)sink.release(); // the context's now: freed with it
  rc = 0;
  return out;
}

std::string take_written(AVFormatContext &out) {
  // Up to kBufferSize bytes may still wait in the context's buffer and would be missing from the
  // string.
  avio_flush(out.pb);
  return std::move(static_cast<Sink *>(out.pb->opaque)->bytes);
}

} // namespace snip::media
