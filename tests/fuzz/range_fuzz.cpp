// The Range header of a request to the media server, against any size.
#include "server/http_range.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  if (size < 8) {
    return 0;
  }
  std::uint64_t file_size = 0;
  std::memcpy(&file_size, data, 8);
  file_size >>= 1; // a file size fits an off_t
  const std::string_view header(reinterpret_cast<const char *>(data + 8),
                                size - 8);
  if (header.find('\0') != std::string_view::npos) {
    return 0; // no HTTP header holds one
  }
  using Kind = snip::server::ByteRange::Kind;
  const auto r = snip::server::parse_range(header, file_size);
  if (r.kind == Kind::Partial && (r.first > r.last || r.last >= file_size)) {
    std::abort(); // never a byte outside the file
  }
  if (r.kind == Kind::Whole && file_size > 0 &&
      (r.first != 0 || r.last != file_size - 1)) {
    std::abort();
  }
  return 0;
}
