// snipwright-cli: the command table from the command line, for scripts,
// batch work and benchmarks.

#include "app/args.hpp"
#include "app/command_table.hpp"
#include "app/diagnostic_log.hpp"
#include "base/executable.hpp"
#include "base/unique_fd.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <future>
#include <iostream>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/signalfd.h>

namespace {

constexpr const char *kUsage =
    R"(Usage: snipwright-cli COMMAND [JSON-ARGS]

Runs one command of Snipwright's command table. JSON-ARGS is a JSON object
of arguments and defaults to {}.

Commands:
  probe_video      {"filePath": "..."}
  probe_keyframes  {"filePath": "..."}
  probe_tracks     {"filePath": "..."}
  trim_video       {"inputPath": "...", "outputPath": "...", "startSecs": 0,
                    "endSecs": 10, "removeAudio": false, "tracks": [0, 1],
                    "exactStart": false}
  cancel_trim      {}
  write_log        {"message": "..."}
  get_log_path     {}

"tracks" is optional: the stream indexes to keep (probe_tracks lists
them); without it FFmpeg chooses the streams. "exactStart" is optional:
true starts the clip on the in point's own frame, encoding the frames up
to the next keyframe again (H.264 and HEVC into MP4, MOV, MKV or MPEG-TS).

trim_video and probe_keyframes print each progress message as one line of
JSON as it arrives; SIGINT, SIGTERM, SIGHUP or SIGQUIT cancels the running
trim. The answer is printed as the last line (null for none) with exit
status 0, or 1 when the run ended with an "error" message; a failure prints its text on standard
error and exits with status 1.
)";

std::mutex g_stdout_mutex;

bool print_line(const std::string &line) {
  const std::lock_guard lock(g_stdout_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  return std::fflush(stdout) == 0;
}

int finish(const snip::Reply &reply, bool ended_in_error) {
  if (!reply) {
    std::cerr << reply.error() << '\n';
    return 1;
  }
  const bool printed = print_line(snip::dump_json(reply.value()));
  return printed && !ended_in_error ? 0 : 1;
}

// Waits for the trim's answer; the stopping signals run cancel_trim
// meanwhile.
snip::Reply wait_cancellable(const snip::CommandTable &table,
                             std::future<snip::Reply> answer,
                             const snip::UniqueFd &done, int signals) {
  std::array<pollfd, 2> fds{{{done.get(), POLLIN, 0}, {signals, POLLIN, 0}}};
  for (;;) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      break;
    }
    if ((fds[1].revents & POLLIN) != 0) {
      signalfd_siginfo info{};
      (void)::read(signals, &info, sizeof info);
      // Its own failure ("No trim process running") changes nothing.
      table.dispatch("cancel_trim", snip::Json::object(),
                     [](const snip::Reply &) {});
    }
  }
  return answer.get();
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::cerr << kUsage;
    return 2;
  }
  const std::string command = argv[1];
  if (command == "--help" || command == "-h") {
    std::cout << kUsage;
    return 0;
  }
  if (argc > 3) {
    std::cerr << kUsage;
    return 2;
  }
  snip::Json args = snip::Json::object();
  if (argc == 3) {
    args = snip::Json::parse(argv[2], nullptr, false);
    if (args.is_discarded()) {
      std::cerr << "JSON-ARGS is not valid JSON\n";
      return 2;
    }
  }
  if (!snip::CommandTable::knows(command)) {
    std::cerr << "Unknown command: " << command << '\n';
    return 1;
  }

  const bool trimming = command == "trim_video";
  // Blocked before any thread starts, so that every thread inherits the mask
  // and the signals arrive only through the signalfd.
  sigset_t mask;
  sigemptyset(&mask);
  snip::UniqueFd signals;
  if (trimming) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      sigaddset(&mask, sig);
    }
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    signals.reset(::signalfd(-1, &mask, SFD_CLOEXEC));
  }
  if ((trimming || command == "probe_keyframes") && args.is_object()) {
    args["channel"] = std::string(snip::kChannelPrefix) + "1";
  }

  // A reader that goes away must not kill us with FFmpeg still running: a
  // failed write is seen and the trim runs to its end.
  std::signal(SIGPIPE, SIG_IGN);
  auto tasks = std::make_shared<snip::TaskRunner>();
  // Whether the last message of the run was an "error" one.
  std::atomic<bool> ended_in_error = false;
  const snip::CommandTable table(
      snip::make_context(
          snip::current_executable(), snip::xdg_data_home(),
          [&ended_in_error](std::uint64_t, const std::string &json) {
            const auto message = snip::Json::parse(json, nullptr, false);
            ended_in_error =
                message.is_object() && message.value("status", "") == "error";
            return print_line(json);
          }),
      tasks);

  const snip::UniqueFd done(::eventfd(0, EFD_CLOEXEC));
  std::promise<snip::Reply> promise;
  auto answer = promise.get_future();
  table.dispatch(command, std::move(args), [&](snip::Reply reply) {
    promise.set_value(std::move(reply));
    const std::uint64_t one = 1;
    (void)::write(done.get(), &one, sizeof one);
  });

  const snip::Reply reply =
      signals ? wait_cancellable(table, std::move(answer), done, signals.get())
              : answer.get();
  tasks->wait_idle();
  return finish(reply, ended_in_error);
}
