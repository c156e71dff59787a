// Build tool: compresses the page files with Brotli and writes them as a C++
// source of byte arrays. Usage: embed_page OUT.cpp ROOT FILE...
// (each FILE relative to ROOT; it is served as "/" FILE).

#include <brotli/encode.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Goes by the ending alone and is case-sensitive: "app.js" gives text/javascript, while "APP.JS"
// falls through to application/octet-stream.
std::string content_type(const std::string &name) {
  const auto ends = [&](const char *s) {
    // The length test comes first because the subtraction after it is unsigned: a name shorter
    // than the ending would wrap round to a huge offset.
    const std::string e(s);
    return name.size() >= e.size() &&
           name.compare(name.size() - e.size(), e.size(), e) == 0;
  };
  if (ends(".html")) {
    return "text/html";
  }
  if (ends(".js")) {
    return "text/javascript";
  }
  if (ends(".css")) {
    return "text/css";
  }
  if (ends(".svg")) {
    return "image/svg+xml";
  }
  if (ends(".png")) {
    return "image/png";
  }
  return "application/octet-stream";
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    std::cerr << "usage: embed_page OUT.cpp ROOT FILE...\n";
    return 2;
  }
  // The whole source is gathered in memory and written at the end, so an unreadable or
  // uncompressible input returns 1 before OUT.cpp is touched.
  std::ostringstream out;
  out << "#include \"shell/page_files.hpp\"\n\nnamespace snip::shell {\n"
         "namespace {\n";
  std::vector<std::string> entries;
  for (int i = 3; i < argc; ++i) {
    const std::string name = argv[i];
    std::ifstream in(std::string(argv[2]) + "/" + name, std::ios::binary);
    if (!in) {
      std::cerr << "embed_page: cannot read " << name << "\n";
      return 1;
    }
    const std::string raw((std::istreambuf_iterator<char>(in)),
                          std::istreambuf_iterator<char>());
    std::vector<uint8_t> packed(BrotliEncoderMaxCompressedSize(raw.size()) +
                                64);
    // Holds the buffer's capacity going in and the compressed length coming out; only that many
    // bytes of packed are printed.
    size_t packed_size = packed.size();
    if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                              BROTLI_MODE_GENERIC, raw.size(),
                              reinterpret_cast<const uint8_t *>(raw.data()),
                              &packed_size, packed.data()) == 0) {
      std::cerr << "embed_page: cannot compress " << name << "\n";
      return 1;
    }
    // Arrays are named by argument position, since a file name need not be a valid identifier. The
    // first file is argument 3, so it becomes kFile3, and its table entry must use the same
    // number.
    out << "const unsigned char kFile" << i << "[] = {";
    for (size_t k = 0; k < packed_size; ++k) {
      out << (k % 20 == 0 ? "\n" : "") << static_cast<int>(packed[k]) << ",";
    }
    out << "};\n";
    // The entry carries both sizes, compressed first and then raw. Entries wait in a list because
    // the table has to follow the arrays it points to.
    std::ostringstream entry;
    entry << "{\"/" << name << "\", \"" << content_type(name) << "\", kFile"
          << i << ", " << packed_size << ", " << raw.size() << "}";
    entries.push_back(entry.str());
  }
  out << "const PageFile kFiles[] = {\n";
  for (const auto &e : entries) {
    out << "    " << e << ",\n";
  }
  out << "};\n} // namespace\n\nstd::span<const PageFile> page_files() { "
         "return kFiles; }\n\n} // namespace snip::shell\n";
  std::ofstream(argv[1]) << out.str();
  return 0;
}
