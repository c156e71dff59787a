#pragma once

#include "app/command_table.hpp"

#include <functional>

namespace snip::cli {

// Told each message of the call's channel; false when it cannot be shown
// (standard output closed).
using MessageSink = std::function<bool(const Json &message)>;

struct Ran {
  Reply reply;
  bool stopped = false; // a stopping signal came while it ran
};

// Runs one call of the command table to its answer, on the channel the
// call names. A trim or an export catches the stopping signals first
// (Ctrl+C, and on Linux SIGTERM, SIGHUP, SIGQUIT): each cancels the run,
// even one that has not yet claimed the slot.
Ran run_call(Call call, const MessageSink &on_message);

// Whether the call is a run that writes files and takes a cancel.
bool is_trim(const Call &call);

} // namespace snip::cli
