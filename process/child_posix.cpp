#include "process/child.hpp"

#include "base/os_error.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ; // NOLINT(readability-redundant-declaration)

namespace snip::process::platform {

namespace {

Result<std::array<UniqueFd, 2>> make_pipe() {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
    return Error{os_error_text(errno)};
  }
  return std::array<UniqueFd, 2>{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// posix_spawn attributes and file actions, released on every path.
struct SpawnSetup {
  posix_spawnattr_t attr{};
  posix_spawn_file_actions_t actions{};
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  SpawnSetup(const SpawnSetup &) = delete;
  SpawnSetup &operator=(const SpawnSetup &) = delete;
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

} // namespace

Process::~Process() {
  // A child whose waiting thread never ran (spawn failed half-way) is still
  // reaped, so no zombie is left behind.
  if (!reaped_) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

Result<ExitStatus> Process::wait() {
  // Wait without reaping: the pid stays ours until reaped under the lock,
  // so kill() can never hit a recycled pid.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) !=
         0) {
    if (errno != EINTR) {
      return Error{os_error_text(errno)};
    }
  }
  const std::lock_guard lock(mutex_);
  int status = 0;
  pid_t r = 0;
  while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  if (r < 0) {
    return Error{os_error_text(errno)};
  }
  reaped_ = true;
  ExitStatus exit;
  if (WIFEXITED(status)) {
    exit.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    exit.signal = WTERMSIG(status);
  }
  return exit;
}

Status Process::kill() {
  const std::lock_guard lock(mutex_);
  if (reaped_) {
    return ok_status();
  }
  if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) {
    return Error{os_error_text(errno)};
  }
  return ok_status();
}

Result<Spawned> spawn(const std::string &program,
                      const std::vector<std::string> &args) {
  auto in = make_pipe();
  if (!in) {
    return Error{in.error()};
  }
  auto out = make_pipe();
  if (!out) {
    return Error{out.error()};
  }
  auto err = make_pipe();
  if (!err) {
    return Error{err.error()};
  }

  SpawnSetup setup;
  posix_spawn_file_actions_adddup2(&setup.actions, (*in)[0].get(), 0);
  posix_spawn_file_actions_adddup2(&setup.actions, (*out)[1].get(), 1);
  posix_spawn_file_actions_adddup2(&setup.actions, (*err)[1].get(), 2);
  // Descriptors that other libraries opened without O_CLOEXEC stay ours.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

  // The child starts with default signal handling and an empty mask (the
  // CLI blocks SIGINT for itself), in its own process group so that a
  // terminal's Ctrl+C reaches us and we decide what happens to FFmpeg.
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setpgroup(&setup.attr, 0);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF |
                                            POSIX_SPAWN_SETSIGMASK |
                                            POSIX_SPAWN_SETPGROUP);

  std::vector<char *> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char *>(program.c_str()));
  for (const auto &a : args) {
    argv.push_back(const_cast<char *>(a.c_str()));
  }
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &setup.actions,
                               &setup.attr, argv.data(), environ);
  if (rc != 0) {
    return Error{os_error_text(rc)};
  }
  return Spawned{std::make_shared<Process>(pid), std::move((*in)[1]),
                 std::move((*out)[0]), std::move((*err)[0])};
}

Result<std::size_t> read_some(int fd, char *buf, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buf, size);
    if (n >= 0) {
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) {
      return Error{os_error_text(errno)};
    }
  }
}

} // namespace snip::process::platform
