/*
 * Puts off loading the libavformat-based code until something first needs it. The public functions
 * ask api() for the module's table of function pointers and pass their arguments straight to the
 * matching entry, or return the loading error as their own failure. load() fills that table a
 * single time, so a failed load is remembered and later calls report the same error. Proofs take
 * another path: start_proof returns at once with an object whose background task does the loading,
 * and prove() collects what that task produced.
 */
#include "base/executable.hpp"
#include "media/libav/module.hpp"

#include <dlfcn.h>
#include <filesystem>
#include <future>

namespace snip::media {

namespace {

// Loaded once, from the executable's own folder only (never a search
// path), and kept for the program's life.
Result<const LibavApi *> load() {
  auto exe = current_executable();
  if (!exe) {
    return exe.failure();
  }
  const std::string path =
      (std::filesystem::path(*exe).parent_path() / kLibavModule).string();
  // RTLD_NOW resolves the module's symbols here, so a missing library function fails the load with
  // a message instead of ending the program at a later call. RTLD_LOCAL keeps its symbols from
  // serving objects loaded afterwards. The handle is never closed, since the table and the
  // functions it points to live inside the module.
  void *module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    // Called once, under the static's initialisation guard.
    const char *why = ::dlerror(); // NOLINT(concurrency-mt-unsafe)
    return Error{"Cannot load " + path + ": " +
                 (why != nullptr ? why : "unknown error")};
  }
  using Entry = const LibavApi *(*)();
  // dlsym gives only an address, so Entry has to match the signature of snip_libav_api in
  // module.cpp by hand.
  auto entry = reinterpret_cast<Entry>(::dlsym(module, kLibavEntry));
  if (entry == nullptr) {
    return Error{"Cannot load " + path + ": it has no " + kLibavEntry};
  }
  return entry();
}

// A function's static is initialised once even when several threads arrive together: the others
// wait until load() has returned. That matters because a LoadingProver's thread and a direct
// caller can both be first.
const Result<const LibavApi *> &api() {
  static const Result<const LibavApi *> loaded = load();
  return loaded;
}

} // namespace

Result<KeyframeList> read_keyframes(const std::string &path,
                                    const ReadProgress &progress) {
  if (!api()) {
    return api().failure();
  }
  return (*api())->read_keyframes(path, progress);
}

Result<FrameTimes> read_frame_times(const std::string &path, double at_secs) {
  if (!api()) {
    return api().failure();
  }
  return (*api())->read_frame_times(path, at_secs);
}

Result<std::vector<Thumbnail>>
probe_thumbnails(const std::string &path, const std::vector<double> &times,
                 int height, const std::vector<double> &keyframes,
                 const ThumbnailProgress &progress) {
  if (!api()) {
    return api().failure();
  }
  return (*api())->probe_thumbnails(path, times, height, keyframes, progress);
}

Result<Waveform> probe_waveform(const WaveformRequest &request,
                                const WaveformProgress &progress) {
  if (!api()) {
    return api().failure();
  }
  return (*api())->probe_waveform(request, progress);
}

Result<std::vector<Track>> probe_tracks(const std::string &path) {
  if (!api()) {
    return api().failure();
  }
  return (*api())->probe_tracks(path);
}

Status trim_exact(const std::string &ffmpeg, TrimProcess &slot,
                  const TrimRequest &request, const ProgressSink &send) {
  if (!api()) {
    return api().failure();
  }
  return (*api())->trim_exact(ffmpeg, slot, request, send);
}

Result<std::unique_ptr<PreviewSource>> open_preview(const std::string &path,
                                                    int sound) {
  if (!api()) {
    return api().failure();
  }
  return (*api())->open_preview(path, sound);
}

Result<WarmUpClip> warm_up_clip() {
  if (!api()) {
    return api().failure();
  }
  return (*api())->warm_up_clip();
}

namespace {

// Loading the module takes tens of milliseconds where it is not loaded
// yet: a trim's FFmpeg starts meanwhile, and the proof waits for the
// loading only once the clip is written.
class LoadingProver final : public ClipProver {
public:
  // The task owns its copy of the source path, so it does not depend on the caller's string.
  // std::launch::async starts it right away; the default policy could put the loading off until
  // get().
  LoadingProver(std::string source, double in_secs, double out_secs,
                ProofScope scope)
      : started_(std::async(std::launch::async,
                            [source = std::move(source), in_secs, out_secs,
                             scope]() -> Result<std::unique_ptr<ClipProver>> {
                              if (!api()) {
                                return api().failure();
                              }
                              return (*api())->start_proof(source, in_secs,
                                                           out_secs, scope);
                            })) {}

  Result<ClipProof> prove(const std::string &clip,
                          std::optional<std::size_t> written_frames) override {
    // get() waits for the task and leaves the future empty, so prove() may be called once per
    // object. A failed load and a refused start_proof both surface here.
    auto prover = started_.get();
    if (!prover) {
      return prover.failure();
    }
    return (*prover)->prove(clip, written_frames);
  }

private:
  // The destructor of a future from std::async waits for its task, so dropping an unused prover
  // still blocks until the loading and start_proof are over.
  std::future<Result<std::unique_ptr<ClipProver>>> started_;
};

} // namespace

// Reports no loading failure itself: the returned prover holds it until prove() is called.
Result<std::unique_ptr<ClipProver>> start_proof(const std::string &source,
                                                double in_secs, double out_secs,
                                                ProofScope scope) {
  return std::unique_ptr<ClipProver>(
      std::make_unique<LoadingProver>(source, in_secs, out_secs, scope));
}

Status join_segments(const std::string &ffmpeg, TrimProcess &slot,
                     const ExportRequest &request, const std::string &write_to,
                     const SegmentJoinProgress &progress) {
  if (!api()) {
    return api().failure();
  }
  return (*api())->join_segments(ffmpeg, slot, request, write_to, progress);
}

Result<std::optional<CopyWindow>> plan_copy(const TrimRequest &request) {
  if (!api()) {
    return api().failure();
  }
  return (*api())->plan_copy(request);
}

Result<std::unique_ptr<PlannedCopy>> open_copy(const TrimRequest &request) {
  if (!api()) {
    return api().failure();
  }
  return (*api())->open_copy(request);
}

} // namespace snip::media
