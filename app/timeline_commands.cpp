#include "app/timeline_commands.hpp"

#include "app/args.hpp"
#include "base/json.hpp"
#include "media/thumbnails.hpp"

#include <chrono>
#include <mutex>

namespace snip {

namespace {

// At most this many pictures a call: a strip's worth, several times over.
constexpr std::size_t kMaxThumbnails = 2000;
constexpr std::chrono::milliseconds kTellEvery{150};

Result<std::vector<double>> read_times(const ArgReader &in) {
  auto list = in.array("times");
  if (!list) {
    return list.failure();
  }
  std::vector<double> times;
  for (const Json &t : **list) {
    if (!t.is_number() || t.get<double>() < 0) {
      return Error{"probe_thumbnails: \"times\" must be seconds from 0"};
    }
    times.push_back(t.get<double>());
  }
  if (times.size() > kMaxThumbnails) {
    return Error{"probe_thumbnails: at most 2000 times a call"};
  }
  return times;
}

} // namespace

Reply probe_thumbnails(const AppContext &ctx, const Call &call) {
  const ArgReader in("probe_thumbnails", call.args);
  auto path = in.path("filePath");
  if (!path) {
    return path.failure();
  }
  auto times = read_times(in);
  if (!times) {
    return times.failure();
  }
  auto height = in.whole_number("height");
  if (!height) {
    return height.failure();
  }
  // Told a few times a second, from whichever thread made the picture.
  std::mutex telling;
  auto told_at = std::chrono::steady_clock::time_point{};
  // The keyframes the player's file had read already spare a pass.
  const std::vector<double> known =
      ctx.keyframes ? ctx.keyframes->find(*path).value_or(std::vector<double>{})
                    : std::vector<double>{};
  auto made = media::probe_thumbnails(
      *path, *times, static_cast<int>(std::min<std::uint64_t>(*height, 4096)),
      known, [&](double fraction) {
        const std::lock_guard lock(telling);
        const auto now = std::chrono::steady_clock::now();
        if (call.channel && (now - told_at >= kTellEvery || fraction >= 1)) {
          told_at = now;
          (void)ctx.send_on_channel(
              *call.channel,
              Json{{"status", "making"}, {"progress", fraction}});
        }
      });
  if (!made) {
    return made.failure();
  }
  Json list = Json::array();
  for (const media::Thumbnail &t : *made) {
    list.push_back(media::to_json(t));
  }
  return Json{{"thumbnails", std::move(list)}};
}

} // namespace snip
