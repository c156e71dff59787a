/*
 * Decides which bytes of a file answer a Range header. libsoup parses the value in a temporary
 * header set, and its result is then clamped to the file's size.
 */
#include "server/http_range.hpp"

#include <libsoup/soup.h>
#include <memory>
#include <string>

namespace snip::server {

namespace {

struct HeadersUnref {
  void operator()(SoupMessageHeaders *h) const {
    soup_message_headers_unref(h);
  }
};

} // namespace

ByteRange parse_range(std::optional<std::string_view> header,
                      std::uint64_t size) {
  using Kind = ByteRange::Kind;
  // For an empty file, size - 1 would wrap to the largest 64-bit number.
  const ByteRange whole{Kind::Whole, 0, size == 0 ? 0 : size - 1};
  if (!header) {
    return whole;
  }
  const std::unique_ptr<SoupMessageHeaders, HeadersUnref> headers(
      soup_message_headers_new(SOUP_MESSAGE_HEADERS_REQUEST));
  soup_message_headers_append(headers.get(), "Range",
                              std::string(*header).c_str());
  SoupRange *ranges = nullptr;
  int count = 0;
  if (!soup_message_headers_get_ranges(
          headers.get(), static_cast<goffset>(size), &ranges, &count)) {
    return whole;
  }
  // libsoup leaves a suffix longer than the file below zero and an end
  // past it as asked.
  const SoupRange range = ranges[0];
  soup_message_headers_free_ranges(headers.get(), ranges);
  if (count != 1) {
    return whole;
  }
  const std::uint64_t first =
      range.start < 0 ? 0 : static_cast<std::uint64_t>(range.start);
  // An empty file always ends here too, so size - 1 below cannot wrap.
  if (first >= size) {
    return {Kind::Unsatisfiable};
  }
  const auto end = static_cast<std::uint64_t>(range.end);
  // With 1000 bytes, a request for 900 to 5000 gives 900 to 999.
  return {Kind::Partial, first, end < size - 1 ? end : size - 1};
}

} // namespace snip::server
