#pragma once

#include "base/json_fwd.hpp"
#include "base/result.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace snip::media {

// The lowest and highest sample of a stretch of sound, from -1 to 1, over
// all its channels.
struct Peak {
  float low = 0;
  float high = 0;
};

struct WaveformRequest {
  std::string path;
  std::optional<int> track; // a stream's index; the file's main sound
  double peaks_per_second = 100;
  // The part wanted, from the file's start; the whole file by default.
  double start_secs = 0;
  std::optional<double> end_secs;
};

// A peak for each 1/peaks_per_second from `start_secs`.
struct Waveform {
  double peaks_per_second = 0;
  double start_secs = 0;
  std::vector<Peak> peaks;
};
Json to_json(const Waveform &w);

// Told the share of the sound decoded and each piece as it is done.
using WaveformProgress =
    std::function<void(double fraction, const Waveform &piece)>;

// The sound decoded in pieces on as many threads as the processor has,
// each with its own opening of the file. `progress` may be called from
// any of them.
Result<Waveform> probe_waveform(const WaveformRequest &request,
                                const WaveformProgress &progress);

} // namespace snip::media
