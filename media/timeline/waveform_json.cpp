#include "media/waveform.hpp"

#include "base/json.hpp"

#include <cmath>

namespace snip::media {

namespace {

// Thousandths are finer than a pixel shows, and keep the answer short.
double rounded(float v) {
  return std::round(static_cast<double>(v) * 1000) / 1000;
}

} // namespace

Json to_json(const Waveform &w) {
  Json peaks = Json::array();
  for (const Peak &p : w.peaks) {
    peaks.push_back(Json::array({rounded(p.low), rounded(p.high)}));
  }
  return Json{{"peaksPerSecond", w.peaks_per_second},
              {"startSecs", w.start_secs},
              {"peaks", std::move(peaks)}};
}

} // namespace snip::media
