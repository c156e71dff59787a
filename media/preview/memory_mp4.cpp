#include "media/preview/memory_mp4.hpp"

#include <algorithm>
#include <cstdint>

namespace snip::media {

void MemoryOutputFree::operator()(AVFormatContext *f) const {
  if (f->pb != nullptr) {
    std::uint8_t *buf = nullptr;
    avio_close_dyn_buf(f->pb, &buf);
    av_free(buf);
    f->pb = nullptr;
  }
  avformat_free_context(f);
}

MemoryOutputPtr memory_mp4(int &rc) {
  AVFormatContext *raw = nullptr;
  rc = avformat_alloc_output_context2(&raw, nullptr, "mp4", nullptr);
  if (rc < 0) {
    return nullptr;
  }
  MemoryOutputPtr out(raw);
  rc = avio_open_dyn_buf(&out->pb);
  if (rc < 0) {
    return nullptr;
  }
  return out;
}

std::string take_written(AVFormatContext &out) {
  std::uint8_t *buf = nullptr;
  const int size = avio_close_dyn_buf(out.pb, &buf);
  out.pb = nullptr;
  std::string bytes(reinterpret_cast<const char *>(buf),
                    static_cast<std::size_t>(std::max(size, 0)));
  av_free(buf);
  return bytes;
}

} // namespace snip::media
