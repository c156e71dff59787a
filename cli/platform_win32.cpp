#include "cli/platform.hpp"

#include "base/text_win32.hpp"
#include "base/unique_handle.hpp"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

namespace snip::cli {

namespace {

// The console's handler runs on a thread of its own; it only signals.
HANDLE g_stop = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ||
      event == CTRL_CLOSE_EVENT) {
    SetEvent(g_stop);
    return TRUE;
  }
  return FALSE;
}

} // namespace

bool error_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

std::vector<std::string> prepare_process(int /*argc*/, char ** /*argv*/) {
  // Lines end in "\n" as on Linux, not "\r\n".
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // main's arguments are in the ANSI code page; the wide ones hold every
  // name.
  int n = 0;
  wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> args;
  for (int i = 0; i < n; ++i) {
    args.push_back(from_wide(wide[i]));
  }
  LocalFree(wide);
  return args;
}

struct StopSignals::State {
  UniqueHandle done;
};

StopSignals::StopSignals(std::unique_ptr<State> state)
    : state_(std::move(state)) {}
StopSignals::~StopSignals() = default;

std::unique_ptr<StopSignals> StopSignals::catch_them() {
  g_stop = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  SetConsoleCtrlHandler(on_console_event, TRUE);
  auto state = std::make_unique<State>();
  state->done.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  return std::unique_ptr<StopSignals>(new StopSignals(std::move(state)));
}

void StopSignals::answered() { SetEvent(state_->done.get()); }

void StopSignals::wait(const std::function<void()> &on_stop) {
  const HANDLE both[2] = {state_->done.get(), g_stop};
  for (;;) {
    const DWORD r = WaitForMultipleObjects(2, both, FALSE, INFINITE);
    if (r == WAIT_OBJECT_0 + 1) {
      on_stop();
      continue;
    }
    return;
  }
}

} // namespace snip::cli
