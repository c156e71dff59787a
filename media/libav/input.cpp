/*
 * Lets libavformat demux a regular file through callbacks that pread a descriptor held here. Both
 * callbacks work on one heap-allocated State, whose offset is the reading position and whose skip
 * flag turns reads into bare advances. open builds the State step by step, and an early return
 * leaves its destructor to release what exists so far. find_stream_info reads further on the same
 * context, so it needs a successful open first.
 */
#include "media/libav/input.hpp"

#include "base/os_error.hpp"
#include "base/read_at.hpp"
#include "base/unique_fd.hpp"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace snip::media {

// libavformat holds this object's address as the callbacks' opaque pointer, so it must stay put:
// copying is deleted, and a LibavInput moves only the pointer to it.
struct LibavInput::State {
  std::string path;
  UniqueFd fd;
  long long size = 0;
  long long offset = 0;
  bool skip = false;
  AVIOContext *io = nullptr;
  AVFormatContext *format = nullptr;

  State() = default;
  State(const State &) = delete;
  State &operator=(const State &) = delete;
  ~State() {
    // The context goes first because it still points at io. The buffer is freed through
    // io->buffer, as libavformat may have replaced the one handed over in open; fd closes last, as
    // a member.
    avformat_close_input(&format);
    if (io != nullptr) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
  }
};

namespace {

constexpr int kBufferBytes = 64 * 1024;

int read_packet(void *opaque, std::uint8_t *buf, int size) {
  auto *s = static_cast<LibavInput::State *>(opaque);
  // The size is fixed at open, so bytes appended later are not read. With 100000 bytes and offset
  // 65536, left is 34464 and a 65536-byte request shrinks to that.
  const long long left = s->size - s->offset;
  if (left <= 0) {
    return AVERROR_EOF;
  }
  const int want = static_cast<int>(std::min<long long>(size, left));
  // The offset moves as if the bytes had been read, while buf keeps whatever it held, so this
  // belongs after the header is parsed.
  if (s->skip) {
    s->offset += want;
    return want;
  }
  for (;;) {
    const ssize_t n = ::pread(s->fd.get(), buf, want, s->offset);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return AVERROR(errno);
    }
    if (n == 0) {
      return AVERROR_EOF;
    }
    s->offset += n;
    return static_cast<int>(n);
  }
}

std::int64_t seek(void *opaque, std::int64_t offset, int whence) {
  auto *s = static_cast<LibavInput::State *>(opaque);
  switch (whence & ~AVSEEK_FORCE) {
  // A size query moves nothing. The other cases make offset absolute: SEEK_END with -100 in a
  // 1000-byte file gives 900. A position past the end is accepted, and the next read_packet
  // reports end of file.
  case AVSEEK_SIZE:
    return s->size;
  case SEEK_SET:
    break;
  case SEEK_CUR:
    offset += s->offset;
    break;
  case SEEK_END:
    offset += s->size;
    break;
  default:
    return AVERROR(EINVAL);
  }
  if (offset < 0) {
    return AVERROR(EINVAL);
  }
  s->offset = offset;
  return offset;
}

// A container that names other files or addresses (playlists, references)
// is read as far as it goes on its own: nothing else is opened.
int refuse_nested_open(AVFormatContext * /*s*/, AVIOContext ** /*pb*/,
                       const char * /*url*/, int /*flags*/,
                       AVDictionary ** /*options*/) {
  return AVERROR(EPERM);
}

} // namespace

std::string libav_error(int code) {
  std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
  av_strerror(code, text.data(), text.size());
  return text.data();
}

LibavInput::LibavInput(std::unique_ptr<State> state)
    : state_(std::move(state)) {}
LibavInput::LibavInput(LibavInput &&) noexcept = default;
LibavInput &LibavInput::operator=(LibavInput &&) noexcept = default;
LibavInput::~LibavInput() = default;

AVFormatContext *LibavInput::get() const { return state_->format; }
void LibavInput::skip_data(bool on) { state_->skip = on; }
bool LibavInput::skipping_data() const { return state_->skip; }
long long LibavInput::size() const { return state_->size; }
long long LibavInput::position() const { return state_->offset; }
int LibavInput::fd() const { return state_->fd.get(); }

std::string LibavInput::head(std::size_t bytes) const {
  std::string out(bytes, '\0');
  const auto got = read_at(state_->fd.get(), out.data(), bytes, 0);
  // A failed read gives an empty string. state_->offset is not touched, so the demuxer carries on
  // where it was.
  out.resize(got ? *got : 0);
  return out;
}

Result<LibavInput> LibavInput::open(const std::string &path) {
  // The library's own messages would fill standard error with what the
  // answers already say.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  auto s = std::make_unique<State>();
  s->fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!s->fd) {
    return Error{"Failed to open " + path + ": " + os_error_text(errno)};
  }
  struct stat st {};
  if (::fstat(s->fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Error{"Failed to open " + path + ": not a regular file"};
  }
  s->size = st.st_size;
  auto *buffer = static_cast<std::uint8_t *>(av_malloc(kBufferBytes));
  if (buffer == nullptr) {
    return Error{"Failed to open " + path + ": out of memory"};
  }
  // Once this succeeds the buffer belongs to io and ~State frees it; until then it has to be freed
  // by hand.
  s->io = avio_alloc_context(buffer, kBufferBytes, 0, s.get(), read_packet,
                             nullptr, seek);
  if (s->io == nullptr) {
    av_free(buffer);
    return Error{"Failed to open " + path + ": out of memory"};
  }
  s->format = avformat_alloc_context();
  if (s->format == nullptr) {
    return Error{"Failed to open " + path + ": out of memory"};
  }
  s->format->pb = s->io;
  s->format->flags |= AVFMT_FLAG_CUSTOM_IO;
  s->format->io_open = refuse_nested_open;
  // On failure avformat_open_input frees the context it was given.
  if (const int rc =
          avformat_open_input(&s->format, path.c_str(), nullptr, nullptr);
      rc < 0) {
    return Error{"Failed to read " + path + ": " + libav_error(rc)};
  }
  s->path = path;
  return LibavInput(std::move(s));
}

Result<LibavInput> LibavInput::open_probed(const std::string &path) {
  auto input = open(path);
  if (!input) {
    return input;
  }
  if (auto info = input->find_stream_info(); !info) {
    return info.failure();
  }
  return input;
}

Status LibavInput::find_stream_info(Probing how) {
  AVFormatContext *f = state_->format;
  std::vector<AVDictionary *> options;
  if (how == Probing::Thorough) {
    // A broadcast recording at 40 Mbit/s may carry its first sound 8 MB
    // in: read on until every stream is known (it stops as soon as they
    // are), or its sound would be missing from every cut.
    constexpr std::int64_t kProbeBytes = std::int64_t{64} << 20;
    // At 40 Mbit/s, 5 MB a second, 64 MiB lasts about 13 seconds, so the byte limit is met before
    // this one. std::max keeps any higher limit already set.
    constexpr std::int64_t kProbeMicros = std::int64_t{20} * AV_TIME_BASE;
    f->probesize = std::max(f->probesize, kProbeBytes);
    f->max_analyze_duration = std::max(f->max_analyze_duration, kProbeMicros);
  } else {
    // Half a second's packets and no frame decoded: decoding would only
    // guess the frame rate and the decoding delay.
    f->max_analyze_duration = AV_TIME_BASE / 2;
    options.resize(f->nb_streams, nullptr);
    for (AVDictionary *&o : options) {
      av_dict_set(&o, "skip_frame", "all", 0);
    }
  }
  const int rc =
      avformat_find_stream_info(f, options.empty() ? nullptr : options.data());
  // Entries the decoders did not take stay in the dictionaries, so they are freed before rc is
  // looked at, on success and failure alike.
  for (AVDictionary *&o : options) {
    av_dict_free(&o);
  }
  if (rc < 0) {
    return Error{"Failed to read " + state_->path + ": " + libav_error(rc)};
  }
  return ok_status();
}

} // namespace snip::media
