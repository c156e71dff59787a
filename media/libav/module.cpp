// The module's entry: everything else in it stays hidden.
#include "media/libav/module.hpp"

// C linkage keeps the name unmangled, so dlsym finds it under kLibavEntry, which must be changed
// together with it.
extern "C" __attribute__((visibility("default"))) const snip::media::LibavApi *
snip_libav_api() {
  namespace libav = snip::media::libav;
  // Filled by position, so the order must follow LibavApi's fields. Being static, the table
  // outlives the call.
  static constexpr snip::media::LibavApi kApi{
      libav::read_keyframes, libav::probe_tracks,     libav::trim_exact,
      libav::open_preview,   libav::start_proof,      libav::join_segments,
      libav::warm_up_clip,   libav::plan_copy,        libav::read_frame_times,
      libav::open_copy,      libav::probe_thumbnails, libav::probe_waveform};
  return &kApi;
}
