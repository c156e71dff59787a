#include "process/runner.hpp"

#include "base/os_error.hpp"
#include "process/child.hpp"
#include "process/line_cutter.hpp"

#include <array>
#include <cerrno>
#include <deque>
#include <poll.h>

namespace snip::process {

namespace {
constexpr std::size_t kReadBuffer = std::size_t{64} * 1024;
} // namespace

// One loop on the reading thread polls both pipes and the child's pidfd:
// no threads, and the lines of one read are handed out before the next
// read, so a slow reader holds the child back.
struct ChildEvents::State {
  std::shared_ptr<platform::Process> process;
  UniqueFd out, err; // closed at the end of each stream
  LineCutter out_lines, err_lines;
  std::deque<ChildEvent> ready;
  // The child has exited: what it wrote is all in the pipes, so they are
  // read without waiting. A process it left behind may hold them open.
  bool gone = false;
  bool ended = false;

  // Reads what one pipe has; at its end or on a failure, closes it.
  template <class Line> void read_from(UniqueFd &fd, LineCutter &lines) {
    std::array<char, kReadBuffer> buf{};
    auto n = platform::read_some(fd.get(), buf.data(), buf.size());
    if (n && *n > 0) {
      lines.feed(std::string_view(buf.data(), *n), [&](std::string &&line) {
        ready.emplace_back(Line{std::move(line)});
      });
      return;
    }
    if (!n) {
      close<Line>(fd, lines);
      ready.emplace_back(Failure{n.error()});
      return;
    }
    close<Line>(fd, lines);
  }

  template <class Line> void close(UniqueFd &fd, LineCutter &lines) {
    lines.finish(
        [&](std::string &&line) { ready.emplace_back(Line{std::move(line)}); });
    fd.reset();
  }

  void reap() {
    auto status = process->wait();
    if (status) {
      ready.emplace_back(Exit{status->code, status->signal});
    } else {
      ready.emplace_back(Failure{status.error()});
    }
    ended = true;
  }

  // Waits until there is something to hand out; false when `deadline`
  // passed first.
  bool fill(std::optional<std::chrono::steady_clock::time_point> deadline) {
    while (ready.empty() && !ended) {
      if (gone && !out && !err) {
        // The end comes after every line.
        reap();
        break;
      }
      std::array<pollfd, 3> fds{};
      nfds_t n = 0;
      for (const UniqueFd *fd : {&out, &err}) {
        if (*fd) {
          fds[n++] = pollfd{fd->get(), POLLIN, 0};
        }
      }
      if (!gone) {
        fds[n++] = pollfd{process->wait_fd(), POLLIN, 0};
      }
      int timeout = -1;
      if (gone) {
        timeout = 0;
      } else if (deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            *deadline - std::chrono::steady_clock::now());
        timeout = static_cast<int>(std::max<long long>(left.count(), 0));
      }
      const int rc = ::poll(fds.data(), n, timeout);
      if (rc < 0 && errno == EINTR) {
        continue;
      }
      if (rc < 0) {
        ready.emplace_back(Failure{os_error_text(errno)});
        if (out) {
          close<StdoutLine>(out, out_lines);
        }
        if (err) {
          close<StderrLine>(err, err_lines);
        }
        continue;
      }
      if (rc == 0) {
        if (!gone) {
          return false;
        }
        // Drained: the rest belongs to whatever the child left behind.
        if (out) {
          close<StdoutLine>(out, out_lines);
        }
        if (err) {
          close<StderrLine>(err, err_lines);
        }
        continue;
      }
      for (nfds_t i = 0; i < n; ++i) {
        if (fds[i].revents == 0) {
          continue;
        }
        if (out && fds[i].fd == out.get()) {
          read_from<StdoutLine>(out, out_lines);
        } else if (err && fds[i].fd == err.get()) {
          read_from<StderrLine>(err, err_lines);
        } else if (fds[i].fd == process->wait_fd()) {
          gone = true;
        }
      }
    }
    return true;
  }

  std::optional<ChildEvent> take() {
    if (ready.empty()) {
      return std::nullopt;
    }
    ChildEvent event = std::move(ready.front());
    ready.pop_front();
    return event;
  }
};

ChildEvents::ChildEvents(std::unique_ptr<State> state)
    : state_(std::move(state)) {}

ChildEvents::ChildEvents(ChildEvents &&other) noexcept = default;

ChildEvents::~ChildEvents() {
  if (state_) {
    while (state_->fill(std::nullopt) && state_->take()) {
    }
  }
}

std::optional<ChildEvent> ChildEvents::next() {
  state_->fill(std::nullopt);
  return state_->take();
}

std::optional<ChildEvent>
ChildEvents::next_until(std::chrono::steady_clock::time_point deadline,
                        bool *timed_out) {
  if (!state_->fill(deadline)) {
    *timed_out = true;
    return std::nullopt;
  }
  return state_->take();
}

Result<Spawned> Command::spawn() const {
  auto spawned = platform::spawn(program_, args_);
  if (!spawned) {
    return Error{spawned.error()};
  }
  auto state = std::make_unique<ChildEvents::State>();
  state->process = spawned->process;
  state->out = std::move(spawned->stdout_read);
  state->err = std::move(spawned->stderr_read);
  return Spawned{Child(std::move(spawned->process)),
                 ChildEvents(std::move(state))};
}

} // namespace snip::process
