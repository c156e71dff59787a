#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace snip::media {

// Times as the keyframe readers answer them: sorted, each once.
template <class T> void sort_unique(std::vector<T> &times) {
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
}

// Seconds to the nearest microsecond: finer than any frame, and short.
inline double to_microseconds(double secs) {
  return std::round(secs * 1e6) / 1e6;
}

} // namespace snip::media
