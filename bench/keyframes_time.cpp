// Times read_keyframes in process: the median of several reads of each
// file given, in milliseconds, and how many keyframes it found.
// Usage: keyframes_time RUNS FILE...

#include "media/keyframes.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "Usage: keyframes_time RUNS FILE...\n");
    return 2;
  }
  const int runs = std::max(1, std::atoi(argv[1]));
  for (int f = 2; f < argc; ++f) {
    std::vector<double> ms;
    std::size_t found = 0;
    for (int r = 0; r < runs; ++r) {
      const auto start = std::chrono::steady_clock::now();
      auto list = snip::media::read_keyframes(argv[f], nullptr);
      const auto end = std::chrono::steady_clock::now();
      if (!list) {
        std::fprintf(stderr, "%s: %s\n", argv[f], list.error().c_str());
        return 1;
      }
      found = list->times.size();
      ms.push_back(
          std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%s: median %.1f ms, %zu keyframes\n", argv[f],
                ms[ms.size() / 2], found);
  }
  return 0;
}
