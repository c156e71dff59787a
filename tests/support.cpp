#include "support.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace snip::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "snip-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::abort();
  }
  path_ = tmpl;
}

std::vector<std::string> names_in(const std::string &dir) {
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

void write_file(const std::string &path, const std::string &content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string ffmpeg_path() { return std::string(BUILD_DIR) + "/ffmpeg"; }

namespace {
std::size_t count_entries(const char *dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto &e : fs::directory_iterator(dir)) {
    ++n;
  }
  return n;
}
} // namespace

ProcessResources ProcessResources::now() {
  return {count_entries("/proc/self/fd"), count_entries("/proc/self/task")};
}

bool resources_back_to(const ProcessResources &before) {
  // A detached task thread may still be unwinding after its reply, and on a
  // loaded machine one from an earlier test may end during this one, so the
  // counts may come back below where they were; above them is a leak.
  auto now = ProcessResources::now();
  for (int i = 0; i < 1000; ++i) {
    if (now.fds <= before.fds && now.threads <= before.threads) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    now = ProcessResources::now();
  }
  std::cerr << "fds " << before.fds << " -> " << now.fds << ", threads "
            << before.threads << " -> " << now.threads << "\n";
  return false;
}

bool no_children() {
  siginfo_t info{};
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 &&
         errno == ECHILD;
}

} // namespace snip::test
