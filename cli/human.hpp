#pragma once

#include <string>
#include <string_view>
#include <vector>

// The command line for people, beside the command-table form for scripts:
// `cut`, `segments` and `probe` with options, a progress line on a
// terminal and the result in words.
namespace snip::cli {

// Whether `word` names one of them.
bool is_human_command(std::string_view word);

// Runs one, `argv` from the program's name on. The exit status: 0 done, 1
// failed, 2 not understood, 130 cancelled.
int run_human(const std::vector<std::string> &argv);

} // namespace snip::cli
