#pragma once

#include "app/command_table.hpp"
#include "base/json_fwd.hpp"
#include "base/result.hpp"

#include <cstddef>
#include <string>

// The page's queue of exports, kept between runs of the program in its
// data folder: each job's files, choices, state and result as the page
// wrote them. The page owns the jobs' shape; the core keeps the list whole
// and says, when it is read back, which job the last run left running.
namespace snip {

// <data home>/com.snipwright.desktop/queue.json
std::string queue_file_in(const std::string &data_home);

// The jobs kept: a job whose "state" was "running" comes back "stopped"
// (the run ended with the program; what it was writing was removed when
// the program started again). An empty list when there is none or the file
// is damaged.
Json read_queue(const std::string &file);

// Replaces the kept jobs: a list of objects, at most kMaxQueueBytes.
Status save_queue(const std::string &file, const Json &jobs);

inline constexpr std::size_t kMaxQueueBytes = std::size_t{4} * 1024 * 1024;

// {} -> {"jobs": [...]}
Reply load_queue_command(const AppContext &ctx, const Call &call);
// {jobs}
Reply save_queue_command(const AppContext &ctx, const Call &call);

} // namespace snip
