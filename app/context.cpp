/*
 * Builds the context that the commands share and starts the clean-up of stale clips. A path that
 * cannot be resolved does not stop the build: its failure is stored in the field, and a command
 * meets it when it reads that field. So a front end without a data folder still gets a context,
 * and commands that need none of those files can run.
 */
#include "app/context.hpp"

#include "app/diagnostic_log.hpp"
#include "app/output_folders.hpp"
#include "app/queue_store.hpp"
#include "app/recent_files.hpp"
#include "app/segment_lists.hpp"
#include "app/settings.hpp"
#include "base/free_memory.hpp"
#include "media/ffmpeg_path.hpp"

namespace snip {

std::shared_ptr<const AppContext>
make_context(const Result<std::string> &executable,
             const Result<std::string> &data_home, ChannelSender send,
             std::function<void()> give_back) {
  auto ffmpeg = executable ? media::ffmpeg_path_for(*executable)
                           : Result<std::string>(executable.failure());
  auto logs = data_home ? Result<std::string>(log_dir_in(*data_home))
                        : Result<std::string>(data_home.failure());
  auto folders = data_home
                     ? Result<std::string>(output_folders_file_in(*data_home))
                     : Result<std::string>(data_home.failure());
  auto settings = data_home ? Result<std::string>(settings_file_in(*data_home))
                            : Result<std::string>(data_home.failure());
  auto lists = data_home ? Result<std::string>(segment_lists_in(*data_home))
                         : Result<std::string>(data_home.failure());
  auto queue = data_home ? Result<std::string>(queue_file_in(*data_home))
                         : Result<std::string>(data_home.failure());
  auto recent = data_home ? Result<std::string>(recent_files_in(*data_home))
                          : Result<std::string>(data_home.failure());
  // Calling an empty std::function throws, so the default is filled in before the context takes
  // it.
  if (!give_back) {
    give_back = [] { give_back_free_memory(); };
  }
  // The values follow AppContext's field order; the first seven share one type, so a swapped pair
  // would still compile. The trim slot and the keyframe cache come from their default
  // initializers.
  AppContext ctx{std::move(ffmpeg),   std::move(logs),  std::move(folders),
                 std::move(settings), std::move(lists), std::move(queue),
                 std::move(recent),   std::move(send),  std::move(give_back)};
  // Reads ctx.ffmpeg, as the local was moved from above.
  ctx.previews = std::make_shared<PreviewCache>(ctx.ffmpeg);
  return std::make_shared<const AppContext>(std::move(ctx));
}

void sweep_stale_clips(const AppContext &ctx) {
  if (ctx.output_folders) {
    (void)sweep_stale_clips(*ctx.output_folders, kStaleClipAge);
  }
}

} // namespace snip
