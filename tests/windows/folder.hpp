#pragma once

#include "base/executable.hpp"
#include "base/text_win32.hpp"

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

// Files for the tests that run under Wine: UTF-8 paths, a fresh folder,
// the programs built beside the test.
namespace snip::wintest {

namespace fs = std::filesystem;

// A fresh folder under the temporary folder, removed at the end.
class Folder {
public:
  Folder() {
    std::random_device r;
    path_ = fs::temp_directory_path() / ("snip-test-" + std::to_string(r()));
    fs::create_directories(path_);
  }
  Folder(const Folder &) = delete;
  Folder &operator=(const Folder &) = delete;
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  [[nodiscard]] std::string operator/(const std::string &name) const {
    return utf8_of(path_ / path_from_utf8(name));
  }
  [[nodiscard]] std::string path() const { return utf8_of(path_); }

private:
  fs::path path_;
};

// A program built beside the running test.
inline std::string built(const std::string &name) {
  return utf8_of(path_from_utf8(*current_executable()).parent_path() / name);
}

inline void write(const std::string &path, const std::string &text) {
  std::ofstream(path_from_utf8(path), std::ios::binary) << text;
}

inline std::string read(const std::string &path) {
  std::ifstream in(path_from_utf8(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace snip::wintest
