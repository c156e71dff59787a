#include "process/child.hpp"

#include "base/os_error.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ; // NOLINT(readability-redundant-declaration)

namespace snip::process::platform {

struct Process::Native {
  pid_t pid;
  // Names this child and no other for as long as it is open: a kill or a
  // wait through it can never reach a recycled pid.
  UniqueFd pidfd;
};

namespace {

// Debian 12's C library declares these without C linkage; the system calls
// are the same everywhere.
int pidfd_open(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}
int pidfd_kill(int pidfd) {
  return static_cast<int>(
      ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0));
}

Result<std::array<UniqueFd, 2>> make_pipe() {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
    return Error{os_error_text(errno)};
  }
  return std::array<UniqueFd, 2>{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Moves a descriptor off 0, 1 and 2, so that setting up the child's
// standard streams cannot overwrite one of its own sources.
Result<UniqueFd> above_stdio(UniqueFd fd) {
  if (fd.get() > 2) {
    return fd;
  }
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) {
    return Error{os_error_text(errno)};
  }
  return UniqueFd(moved);
}

// In the forked child: only async-signal-safe calls from here to exec.
[[noreturn]] void exec_child(const char *program, char *const *argv,
                             char *const *envp, pid_t parent,
                             const std::array<int, 3> &stdio, int report) {
  // Dies with the program however it ends, even by SIGKILL; a parent that
  // is already gone is noticed right after.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) {
    ::_exit(127);
  }
  // Its own process group, so that a terminal's Ctrl+C reaches us and we
  // decide what happens to FFmpeg.
  ::setpgid(0, 0);
  // Default handling of every signal and an empty mask (the CLI blocks
  // SIGINT and SIGTERM for itself).
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    ::sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  // The child has a single thread.
  ::sigprocmask(SIG_SETMASK, &none, nullptr); // NOLINT(concurrency-mt-unsafe)
  int err = 0;
  for (int i = 0; i < 3 && err == 0; ++i) {
    if (::dup2(stdio[i], i) < 0) {
      err = errno;
    }
  }
  if (err == 0) {
    // Descriptors that other libraries opened without O_CLOEXEC stay ours.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execve(program, argv, envp);
    err = errno;
  }
  // The parent reads why the program could not start.
  while (::write(report, &err, sizeof err) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

} // namespace

Process::Process(std::unique_ptr<Native> native) : native_(std::move(native)) {}

Process::~Process() {
  // A child whose events were never read to the end (spawn failed half-way)
  // is still reaped, so no zombie is left behind.
  if (!reaped_) {
    siginfo_t info{};
    while (::waitid(P_PIDFD, static_cast<id_t>(native_->pidfd.get()), &info,
                    WEXITED) != 0 &&
           errno == EINTR) {
    }
  }
}

int Process::wait_fd() const { return native_->pidfd.get(); }

Result<ExitStatus> Process::wait() {
  siginfo_t info{};
  while (::waitid(P_PIDFD, static_cast<id_t>(native_->pidfd.get()), &info,
                  WEXITED) != 0) {
    if (errno != EINTR) {
      return Error{os_error_text(errno)};
    }
  }
  reaped_ = true;
  ExitStatus exit;
  if (info.si_code == CLD_EXITED) {
    exit.code = info.si_status;
  } else {
    exit.signal = info.si_status;
  }
  return exit;
}

Status Process::kill() {
  // Once the child is reaped the signal finds no process: that counts as
  // killed.
  if (pidfd_kill(native_->pidfd.get()) != 0 && errno != ESRCH) {
    return Error{os_error_text(errno)};
  }
  return ok_status();
}

Result<Spawned> spawn(const std::string &program,
                      const std::vector<std::string> &args) {
  std::array<UniqueFd, 2> in;
  std::array<UniqueFd, 2> out;
  std::array<UniqueFd, 2> err;
  std::array<UniqueFd, 2> report;
  for (auto *pipe : {&in, &out, &err, &report}) {
    auto made = make_pipe();
    if (!made) {
      return made.failure();
    }
    for (auto &end : *made) {
      auto moved = above_stdio(std::move(end));
      if (!moved) {
        return moved.failure();
      }
      end = std::move(*moved);
    }
    *pipe = std::move(*made);
  }

  // Everything the child needs is made before the fork: after it, only
  // async-signal-safe calls may run there.
  std::vector<char *> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char *>(program.c_str()));
  for (const auto &a : args) {
    argv.push_back(const_cast<char *>(a.c_str()));
  }
  argv.push_back(nullptr);
  const std::array<int, 3> stdio = {in[0].get(), out[1].get(), err[1].get()};
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid < 0) {
    return Error{os_error_text(errno)};
  }
  if (pid == 0) {
    exec_child(program.c_str(), argv.data(), environ, parent, stdio,
               report[1].get());
  }
  UniqueFd pidfd(pidfd_open(pid));
  if (!pidfd) {
    const int open_error = errno;
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return Error{os_error_text(open_error)};
  }
  auto process = std::make_shared<Process>(std::make_unique<Process::Native>(
      Process::Native{pid, std::move(pidfd)}));
  // The child's ends are its own now; the standard input stays empty.
  in = {};
  out[1].reset();
  err[1].reset();
  report[1].reset();
  int exec_error = 0;
  ssize_t n = 0;
  while ((n = ::read(report[0].get(), &exec_error, sizeof exec_error)) < 0 &&
         errno == EINTR) {
  }
  if (n > 0) {
    // The child has exited; the process holder reaps it.
    return Error{os_error_text(exec_error)};
  }
  return Spawned{std::move(process), std::move(out[0]), std::move(err[0])};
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
