#pragma once

#include "app/keyframe_cache.hpp"
#include "app/preview_cache.hpp"
#include "base/json_fwd.hpp"
#include "base/result.hpp"
#include "media/trim.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace snip {

// Sends one message on a call's channel; false when it cannot be
// delivered.
using ChannelSender =
    std::function<bool(std::uint64_t channel, const Json &message)>;

// What the commands work with, resolved once when a front end starts (the
// desktop shell, the CLI, the tests) and shared read-only from then on.
struct AppContext {
  Result<std::string> ffmpeg;  // the ffmpeg beside the program
  Result<std::string> log_dir; // the folder of debug.log
  // The list of folders trims have written to (output_folders.hpp).
  Result<std::string> output_folders;
  Result<std::string> settings_file; // the page's saved choices
  Result<std::string> segment_lists; // the lists kept per input file
  Result<std::string> queue_file;    // the page's queue of exports
  Result<std::string> recent_files;  // the videos opened last
  ChannelSender send_on_channel;
  // Gives the heaps' free memory back to the system once the work that
  // would reuse it has rested; right away where nothing would.
  std::function<void()> give_back_memory;
  // The one slot of the running trim: the only state commands share.
  std::shared_ptr<media::TrimProcess> trim_slot =
      std::make_shared<media::TrimProcess>();
  // Keyframe lists already read in this run.
  std::shared_ptr<KeyframeCache> keyframes = std::make_shared<KeyframeCache>();
  // The player's preview of the file it shows (the media server answers
  // from it); the probe reads its figures from the same opening.
  std::shared_ptr<PreviewCache> previews = nullptr;
};

// Resolves the paths for a program running from `executable` whose
// per-user data folder is `data_home`.
// Removes what killed runs left in the folders trims wrote to; the front
// ends call it once when they start.
void sweep_stale_clips(const AppContext &ctx);

// `give_back` gives the heaps' free memory back (give_back_free_memory
// by default).
std::shared_ptr<const AppContext>
make_context(const Result<std::string> &executable,
             const Result<std::string> &data_home, ChannelSender send,
             std::function<void()> give_back = {});

} // namespace snip
