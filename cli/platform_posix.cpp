#include "cli/platform.hpp"

#include "base/unique_fd.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace snip::cli {

bool error_is_terminal() { return ::isatty(STDERR_FILENO) != 0; }

std::vector<std::string> prepare_process(int argc, char **argv) {
  // A reader that goes away must not kill us with FFmpeg still running: a
  // failed write is seen and the trim runs to its end.
  std::signal(SIGPIPE, SIG_IGN);
  return {argv, argv + argc};
}

struct StopSignals::State {
  UniqueFd signals;
  UniqueFd done;
};

StopSignals::StopSignals(std::unique_ptr<State> state)
    : state_(std::move(state)) {}
StopSignals::~StopSignals() = default;

std::unique_ptr<StopSignals> StopSignals::catch_them() {
  // Blocked before any thread starts, so that every thread inherits the
  // mask and the signals arrive only through the signalfd.
  sigset_t mask;
  sigemptyset(&mask);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    sigaddset(&mask, sig);
  }
  pthread_sigmask(SIG_BLOCK, &mask, nullptr);
  auto state = std::make_unique<State>();
  state->signals.reset(::signalfd(-1, &mask, SFD_CLOEXEC));
  state->done.reset(::eventfd(0, EFD_CLOEXEC));
  return std::unique_ptr<StopSignals>(new StopSignals(std::move(state)));
}

void StopSignals::answered() {
  const std::uint64_t one = 1;
  (void)::write(state_->done.get(), &one, sizeof one);
}

void StopSignals::wait(const std::function<void()> &on_stop) {
  std::array<pollfd, 2> fds{
      {{state_->done.get(), POLLIN, 0}, {state_->signals.get(), POLLIN, 0}}};
  for (;;) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      return;
    }
    if ((fds[1].revents & POLLIN) != 0) {
      signalfd_siginfo info{};
      (void)::read(state_->signals.get(), &info, sizeof info);
      on_stop();
    }
  }
}

} // namespace snip::cli
