#pragma once

#include "media/copy_window.hpp"
#include "media/exact_start.hpp"
#include "media/keyframes.hpp"
#include "media/preview.hpp"
#include "media/proof.hpp"
#include "media/segments.hpp"
#include "media/thumbnails.hpp"
#include "media/tracks.hpp"
#include "media/waveform.hpp"

// The parts that read containers with libavformat. The programs load them
// from a module beside the executable on first use (loader.cpp), so
// a command that needs none of them starts without loading FFmpeg's
// libraries; the functions of media/'s headers forward to these.
namespace snip::media {

namespace libav {
Result<KeyframeList> read_keyframes(const std::string &path,
                                    const ReadProgress &progress);
Result<std::vector<Track>> probe_tracks(const std::string &path);
Status trim_exact(const std::string &ffmpeg, TrimProcess &slot,
                  const TrimRequest &request, const ProgressSink &send);
Result<std::unique_ptr<PreviewSource>> open_preview(const std::string &path,
                                                    int sound);
Result<WarmUpClip> warm_up_clip();
Result<std::unique_ptr<ClipProver>> start_proof(const std::string &source,
                                                double in_secs, double out_secs,
                                                ProofScope scope);
Status join_segments(const std::string &ffmpeg, TrimProcess &slot,
                     const ExportRequest &request, const std::string &write_to,
                     const SegmentJoinProgress &progress);
Result<std::optional<CopyWindow>> plan_copy(const TrimRequest &request);
Result<std::unique_ptr<PlannedCopy>> open_copy(const TrimRequest &request);
Result<FrameTimes> read_frame_times(const std::string &path, double at_secs);
Result<std::vector<Thumbnail>>
probe_thumbnails(const std::string &path, const std::vector<double> &times,
                 int height, const std::vector<double> &keyframes,
                 const ThumbnailProgress &progress);
Result<Waveform> probe_waveform(const WaveformRequest &request,
                                const WaveformProgress &progress);
} // namespace libav

struct LibavApi {
  decltype(&libav::read_keyframes) read_keyframes;
  decltype(&libav::probe_tracks) probe_tracks;
  decltype(&libav::trim_exact) trim_exact;
  decltype(&libav::open_preview) open_preview;
  decltype(&libav::start_proof) start_proof;
  decltype(&libav::join_segments) join_segments;
  decltype(&libav::warm_up_clip) warm_up_clip;
  decltype(&libav::plan_copy) plan_copy;
  decltype(&libav::read_frame_times) read_frame_times;
  decltype(&libav::open_copy) open_copy;
  decltype(&libav::probe_thumbnails) probe_thumbnails;
  decltype(&libav::probe_waveform) probe_waveform;
};

// The module's file name, beside the executable.
inline constexpr const char *kLibavModule = "snipwright-libav.so";
// The one symbol the module exports.
inline constexpr const char *kLibavEntry = "snip_libav_api";

} // namespace snip::media
