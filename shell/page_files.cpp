/*
 * Looks request paths up among the built-in page files and unpacks the file found.
 */
#include "shell/page_files.hpp"

#include <brotli/decode.h>

namespace snip::shell {

const PageFile *find_page_file(std::string_view path) {
  const PageFile *index = nullptr;
  for (const auto &f : page_files()) {
    if (path == f.path) {
      return &f;
    }
    // Only remembered, as an exact match may still follow; without this entry an unknown path
    // gives nullptr.
    if (std::string_view(f.path) == "/index.html") {
      index = &f;
    }
  }
  return index;
}

std::optional<std::string> decompress(const PageFile &file) {
  std::string out(file.raw_size, '\0');
  std::size_t size = out.size();
  if (BrotliDecoderDecompress(file.size, file.data, &size,
                              reinterpret_cast<uint8_t *>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != file.raw_size) {
    return std::nullopt;
  }
  return out;
}

} // namespace snip::shell
