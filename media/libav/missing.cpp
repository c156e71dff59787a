// Builds without libavformat (the Windows cross build) answer that reading
// containers in process is not there; everything else works.
#include "media/copy_window.hpp"
#include "media/exact_start.hpp"
#include "media/keyframes.hpp"
#include "media/preview.hpp"
#include "media/proof.hpp"
#include "media/segments.hpp"
#include "media/thumbnails.hpp"
#include "media/tracks.hpp"
#include "media/waveform.hpp"

namespace snip::media {

namespace {
// Shared by the functions that only read a container; the others below name the feature that is
// lost.
constexpr const char *kMissing =
    "Reading keyframes and tracks is not available in this build";
}

// Defines the same functions as loader.cpp, so callers need no change, but a program can link only
// one of the two. The progress callback is never called.
Result<KeyframeList> read_keyframes(const std::string & /*path*/,
                                    const ReadProgress & /*progress*/) {
  return Error{kMissing};
}

Result<FrameTimes> read_frame_times(const std::string & /*path*/,
                                    double /*at_secs*/) {
  return Error{kMissing};
}

Result<std::vector<Thumbnail>>
probe_thumbnails(const std::string & /*path*/,
                 const std::vector<double> & /*times*/, int /*height*/,
                 const std::vector<double> & /*keyframes*/,
                 const ThumbnailProgress & /*progress*/) {
  return Error{kMissing};
}

Result<Waveform> probe_waveform(const WaveformRequest & /*request*/,
                                const WaveformProgress & /*progress*/) {
  return Error{kMissing};
}

Result<std::vector<Track>> probe_tracks(const std::string & /*path*/) {
  return Error{kMissing};
}

// Starts no process: the slot is left as it was and nothing is sent to the progress sink.
Status trim_exact(const std::string & /*ffmpeg*/, TrimProcess & /*slot*/,
                  const TrimRequest & /*request*/,
                  const ProgressSink & /*send*/) {
  return Error{"Exact start is not available in this build"};
}

// Fails with the same words as warm_up_clip, so either call gives the user one message.
Result<std::unique_ptr<PreviewSource>>
open_preview(const std::string & /*path*/, int /*sound*/) {
  return Error{"The preview's segments are not available in this build"};
}

Result<WarmUpClip> warm_up_clip() {
  return Error{"The preview's segments are not available in this build"};
}

// Fails at once, whereas the start_proof in loader.cpp hands out a prover and reports a loading
// failure from prove(). Callers have to handle an error in both places.
Result<std::unique_ptr<ClipProver>> start_proof(const std::string & /*source*/,
                                                double /*in_secs*/,
                                                double /*out_secs*/,
                                                ProofScope /*scope*/) {
  return Error{"Reading a clip back is not available in this build"};
}

// Nothing is written to the output path, so there is no partial file to remove after this error.
Status join_segments(const std::string & /*ffmpeg*/, TrimProcess & /*slot*/,
                     const ExportRequest & /*request*/,
                     const std::string & /*write_to*/,
                     const SegmentJoinProgress & /*progress*/) {
  return Error{"Joining segments is not available in this build"};
}

// An error, not a success holding an empty optional: the return type keeps the two apart, and
// callers can tell an unavailable feature from a plan without a window.
Result<std::optional<CopyWindow>> plan_copy(const TrimRequest & /*request*/) {
  return Error{"Choosing a copy's keyframe is not available in this build"};
}

Result<std::unique_ptr<PlannedCopy>>
open_copy(const TrimRequest & /*request*/) {
  return Error{"Copying in process is not available in this build"};
}

} // namespace snip::media
