#include "app/diagnostic_log.hpp"

#include "base/os_error.hpp"
#include "base/unique_fd.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace snip {

namespace {

// Creates the folders that are missing, each readable by the user alone:
// the log holds the paths of the user's videos.
Status make_private_dirs(const std::string &dir) {
  for (std::size_t slash = dir.find('/', 1);;
       slash = dir.find('/', slash + 1)) {
    const std::string prefix = dir.substr(0, slash);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      return Error{os_error_text(errno)};
    }
    if (slash == std::string::npos) {
      break;
    }
  }
  // The program's own two folders, also when an older run made them open.
  (void)::chmod(dir.c_str(), 0700);
  (void)::chmod(std::filesystem::path(dir).parent_path().c_str(), 0700);
  return ok_status();
}

} // namespace

Status write_log(const std::string &dir, const std::string &message) {
  if (auto made = make_private_dirs(dir); !made) {
    return made;
  }
  const std::string path = log_path_in(dir);
  const UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) {
    return Error{os_error_text(errno)};
  }
  (void)::fchmod(fd.get(), 0600);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  ::localtime_r(&now.tv_sec, &local);
  // One write per line, so two running copies never interleave a line.
  const std::string line =
      format_log_time(local, now.tv_nsec) + " " + one_line(message) + "\n";
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd.get(), line.data() + done, line.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Error{os_error_text(errno)};
    }
    done += static_cast<std::size_t>(n);
  }
  return ok_status();
}

Result<std::string> user_data_home() {
  // getenv is read-only here; nothing in the program sets the environment.
  const char *xdg =
      std::getenv("XDG_DATA_HOME"); // NOLINT(concurrency-mt-unsafe)
  if (xdg != nullptr && xdg[0] == '/') {
    return std::string(xdg);
  }
  const char *home = std::getenv("HOME"); // NOLINT(concurrency-mt-unsafe)
  if (home != nullptr && home[0] != '\0') {
    return std::string(home) + "/.local/share";
  }
  passwd pw{};
  passwd *found = nullptr;
  std::array<char, 4096> buf{};
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 &&
      found != nullptr && pw.pw_dir != nullptr) {
    return std::string(pw.pw_dir) + "/.local/share";
  }
  return Error{"the home folder is unknown"};
}

} // namespace snip
