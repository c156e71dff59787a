#pragma once

#include "media/segments.hpp"

#include <optional>
#include <string>
#include <vector>

// One list's export as a stage of a longer run (a batch): its checks, its
// files, and what it left, without the run's final message.
namespace snip::media {

struct ListEnded {
  std::vector<std::string> outputs; // the files left written
  std::optional<std::string> error; // why it stopped; kTrimCancelled too
};

// The run's one final message.
ExportProgress final_message(TrimStatus status,
                             std::optional<std::string> error,
                             std::vector<std::string> outputs);

// The request's checks before anything runs, and the files it will write
// (each segment's, or the joined one).
Result<std::vector<std::string>> check_export(const ExportRequest &request);

// Writes the list's files into `paths` (as check_export gave them). With
// `more_after`, a cancel is taken to the end, for the run's next list.
ListEnded export_list(const std::string &ffmpeg, TrimProcess &slot,
                      const ExportRequest &request,
                      const std::vector<std::string> &paths,
                      const ExportSink &progress, bool more_after);

} // namespace snip::media
