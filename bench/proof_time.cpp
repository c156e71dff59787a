// Times the read-back of a written clip in process: the median of several
// runs, in milliseconds, with what it found.
// Usage: proof_time RUNS CLIP SOURCE IN_SECS OUT_SECS

#include "media/proof.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char **argv) {
  if (argc != 6) {
    std::fprintf(stderr, "Usage: proof_time RUNS CLIP SOURCE IN OUT\n");
    return 2;
  }
  const int runs = std::max(1, std::atoi(argv[1]));
  std::vector<double> ms;
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    auto proof = snip::media::prove_clip(argv[2], argv[3], std::atof(argv[4]),
                                         std::atof(argv[5]));
    const auto end = std::chrono::steady_clock::now();
    if (!proof) {
      std::fprintf(stderr, "%s\n", proof.error().c_str());
      return 1;
    }
    ms.push_back(
        std::chrono::duration<double, std::milli>(end - start).count());
    if (r == 0) {
      std::printf("first %.3f s, last %.3f s, %zu frames, %zu decoder faults\n",
                  proof->first_secs.value_or(-1), proof->last_secs.value_or(-1),
                  proof->frames, proof->decode_errors.size());
    }
  }
  std::sort(ms.begin(), ms.end());
  std::printf("median %.1f ms\n", ms[ms.size() / 2]);
  return 0;
}
