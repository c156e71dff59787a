#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace snip::shell {

// One page file built into the program, Brotli-compressed.
struct PageFile {
  const char *path; // "/index.html"
  const char *content_type;
  const unsigned char *data;
  std::size_t size;
  std::size_t raw_size;
};

std::span<const PageFile> page_files();

// The file for a request path; any path not among them gets "/index.html".
const PageFile *find_page_file(std::string_view path);

// The file's bytes, decompressed; nothing if the data is damaged.
std::optional<std::string> decompress(const PageFile &file);

} // namespace snip::shell
