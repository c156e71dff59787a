// Times the preview's work in process for each file given: opening it with
// its plan, the init and head, the first segment, and a seek's part and
// whole segment at 60%, each the median of several fresh opens, in
// milliseconds, with the bytes made.
// Usage: preview_time RUNS FILE...

#include "media/preview.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start)
      .count();
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "Usage: preview_time RUNS FILE...\n");
    return 2;
  }
  // std::atoi gives 0 for text that is not a number, so this turns such text, zero and negative
  // counts into one run; the median below needs at least one value.
  const int runs = std::max(1, std::atoi(argv[1]));
  const char *steps[] = {"plan", "head", "segment 0", "seek part",
                         "seek whole"};
  for (int f = 2; f < argc; ++f) {
    std::map<std::string, std::vector<double>> ms;
    std::map<std::string, std::size_t> bytes;
    for (int r = 0; r < runs; ++r) {
      auto start = Clock::now();
      auto source = snip::media::open_preview(argv[f]);
      if (!source) {
        std::fprintf(stderr, "%s: %s\n", argv[f], source.error().c_str());
        return 1;
      }
      ms["plan"].push_back(ms_since(start));
      const snip::media::PreviewPlan &plan = (*source)->plan();
      if (!plan.segments) {
        std::printf("%s: plan %.1f ms, direct path\n", argv[f],
                    ms["plan"].back());
        break;
      }
      // The clock runs around make() alone. A step that fails is still timed, with 0 bytes and its
      // text on standard error, and the run goes on. The size kept is the last run's.
      const auto time = [&](const char *step, auto make) {
        const auto at = Clock::now();
        auto made = make();
        ms[step].push_back(ms_since(at));
        bytes[step] = made ? made->size() : 0;
        if (!made) {
          std::fprintf(stderr, "%s %s: %s\n", argv[f], step,
                       made.error().c_str());
        }
      };
      time("head", [&] { return (*source)->head_segment(); });
      time("segment 0", [&] { return (*source)->media_segment(0); });
      const double target = plan.duration * 0.6;
      // With a duration of 100, a segment_start of 4 and a segment_secs of 6, the target is 60 and
      // (60 - 4) / 6 = 9.33 is cut to segment 9. A target before segment_start would be negative,
      // which has no defined conversion to size_t, so it becomes 0.
      const auto index = static_cast<std::size_t>(
          std::max(0.0, (target - plan.segment_start) / plan.segment_secs));
      time("seek part",
           [&] { return (*source)->media_segment_until(index, target); });
      time("seek whole", [&] { return (*source)->media_segment(index); });
    }
    // Just "plan" was timed, on the direct path, and its line is printed already.
    if (ms.size() < 2) {
      continue;
    }
    std::printf("%s:", argv[f]);
    for (const char *step : steps) {
      std::vector<double> &v = ms[step];
      std::sort(v.begin(), v.end());
      // For an even count this is the upper of the two middle values: of 4 sorted runs, the third.
      // "plan" never sets a size, so bytes[step] creates a 0 for it.
      std::printf("  %s %.1f ms (%.1f MB)", step, v[v.size() / 2],
                  static_cast<double>(bytes[step]) / 1e6);
    }
    std::printf("\n");
  }
  return 0;
}
