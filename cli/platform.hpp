#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

// What the command line needs of its platform (platform_posix.cpp,
// platform_win32.cpp).
namespace snip::cli {

// Sets the process up for the CLI and gives its arguments in UTF-8:
// output written as bytes, a reader that goes away not fatal.
std::vector<std::string> prepare_process(int argc, char **argv);

// Whether standard error is a terminal, where a progress line may be
// rewritten in place.
bool error_is_terminal();

// The stopping signals of a trim (Ctrl+C, and on Linux SIGTERM, SIGHUP,
// SIGQUIT), caught so that they cancel the trim instead of ending the
// program with FFmpeg running.
class StopSignals {
public:
  // Before any thread starts: on Linux every thread inherits the mask.
  static std::unique_ptr<StopSignals> catch_them();
  StopSignals(const StopSignals &) = delete;
  StopSignals &operator=(const StopSignals &) = delete;
  ~StopSignals();

  // From the thread that answers: the command is done.
  void answered();
  // Until answered(); each stopping signal meanwhile runs `on_stop`.
  void wait(const std::function<void()> &on_stop);

  struct State;

private:
  explicit StopSignals(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

} // namespace snip::cli
