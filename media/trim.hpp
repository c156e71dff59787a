#pragma once

#include "base/json_fwd.hpp"
#include "base/result.hpp"
#include "media/proof.hpp"
#include "process/runner.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace snip::media {
// The one slot that holds the running trim's child, so that a cancel can
// reach it. The lock is held only to change the slot (and, on cancel, for
// the one kill call), never while waiting.
class SlotClaim;

class TrimProcess {
public:
  // Claims the slot for a trim that is about to start, as soon as its call
  // comes in, so that a cancel finds it at any moment after. Nothing when
  // another trim holds it: a second child would make the first one
  // unreachable for cancel.
  std::optional<SlotClaim> claim();
  // Stores the started child in the claimed slot; a cancel that came while
  // it was starting kills it at once.
  void store(process::Child child);
  // Empties the slot, releasing any handle (which stops nothing).
  void clear();
  // Lets go of a child that has ended while the trim goes on to its next
  // step; the slot stays claimed. True when a cancel came for the trim
  // first: read in the same step, so that no cancel falls between the two.
  bool end_child();
  // The trim is about to keep its clip: from here a cancel is refused, as
  // after the end. False when a cancel came first; the clip is dropped then.
  bool settle();
  // For a run of several files: while on, settle() keeps taking cancels,
  // which then stop the run before its next file, so a cancel is never
  // refused between two. Off again before the last file.
  void keep_taking_cancels(bool on);
  // Whether a cancel has come for the trim that holds the slot.
  [[nodiscard]] bool cancel_requested() const;
  // Kills the running child, or, while one is starting, has it killed as
  // soon as it is stored. Fails when no trim holds the slot.
  Status cancel();
  // For a front end that makes one run and is told to stop: cancels the
  // run that holds the slot, or else the next one to claim it, the moment
  // it does (a stop that comes before the run's task has claimed the slot
  // is not lost).
  void stop_the_run();
  // Whether a trim holds the slot.
  [[nodiscard]] bool busy() const;
  // Calls `fn` after each claim and each time the slot empties, on the
  // thread that made the change; an empty `fn` stops watching. `fn` reads
  // busy() itself: two changes may be told out of order.
  void watch(std::function<void()> fn);

private:
  void told() const;

  mutable std::mutex mutex_;
  std::function<void()> watch_;
  bool reserved_ = false;
  bool cancel_requested_ = false;
  bool settled_ = false;
  bool batch_ = false;
  bool stop_next_ = false;
  std::optional<process::Child> child_;
};

// A trim's hold on the slot; frees it however the run ends.
class SlotClaim {
public:
  SlotClaim(SlotClaim &&other) noexcept
      : slot_(std::exchange(other.slot_, nullptr)) {}
  SlotClaim &operator=(SlotClaim &&) = delete;
  SlotClaim(const SlotClaim &) = delete;
  SlotClaim &operator=(const SlotClaim &) = delete;
  ~SlotClaim() {
    if (slot_ != nullptr) {
      slot_->clear();
    }
  }
  [[nodiscard]] TrimProcess &slot() const { return *slot_; }

private:
  friend class TrimProcess;
  explicit SlotClaim(TrimProcess &slot) : slot_(&slot) {}
  TrimProcess *slot_;
};

// Where a run is: going, ended with its clip, or ended without.
enum class TrimStatus { Trimming, Done, Error };

// As the page reads it: "trimming", "done" or "error".
const char *status_text(TrimStatus status);

struct TrimProgress {
  TrimStatus status = TrimStatus::Trimming;
  double progress = 0;
  std::string speed;
  double out_time_secs = 0;
  std::optional<std::string> error;
  std::optional<std::string> output_path;
  // On "done": what the clip was found to hold when read back, or why it
  // could not be.
  std::optional<ClipProof> proof;
  std::optional<std::string> proof_error;
  // A cut at the exact frames: how many frames it encodes at its start and
  // at its end, so that the run can say so.
  std::optional<std::pair<std::size_t, std::size_t>> encoded_frames;
};

// A message with its status and how far the run has come; the rest as a
// message without them has it.
inline TrimProgress progress_message(TrimStatus status, double progress,
                                     double out_time_secs = 0) {
  TrimProgress p;
  p.status = status;
  p.progress = progress;
  p.out_time_secs = out_time_secs;
  return p;
}

// The message as the page reads it; "proof" only where there is one.
Json to_json(const TrimProgress &p);

// A track's tags changed on the way out; nothing is encoded.
struct TrackEdit {
  int index = 0; // the input's stream, as probe_tracks lists it
  std::optional<std::string> language; // ISO 639-2: three letters
  std::optional<std::string> title;
  std::optional<bool> is_default;
};

// What a cut may change on its way out without encoding: how the picture
// is turned for showing (the display matrix) and the tracks' tags.
struct OutputEdits {
  std::optional<int> rotation; // 0, 90, 180 or 270 degrees clockwise
  std::vector<TrackEdit> tracks;
  [[nodiscard]] bool empty() const { return !rotation && tracks.empty(); }
};

struct TrimRequest {
  std::string input_path;
  std::string output_path;
  double start_secs = 0;
  double end_secs = 0;
  bool remove_audio = false;
  // The stream indexes to keep, each mapped and copied; absent keeps
  // FFmpeg's own choice of streams.
  std::optional<std::vector<int>> tracks;
  // Starts on the in point's own frame: the pictures up to the first clean
  // keyframe are encoded again, the rest is copied.
  bool exact_start = false;
  // Ends on the frame shown just before the out point: what the copy's
  // last frames refer to past it is encoded again instead of kept.
  bool exact_end = false;
  // The proof decodes the clip's first and last pictures (the done box
  // shows them); without, a copy's proof reads packets only.
  bool pictures = true;
  OutputEdits edits{};
};

constexpr const char *kEmptyClip =
    "The clip is empty: the input holds nothing between the in and out "
    "points";

using ProgressSink = std::function<void(const TrimProgress &)>;

// Starts on the proof of the clip a request makes: what it needs of the
// source is read while the clip is written; why it cannot start.
Result<std::unique_ptr<ClipProver>> start_proving(const TrimRequest &request,
                                                  bool head_encoded);
// Puts on a "done" message the clip at the request's output read back,
// or why it could not be.
// `written_frames`: the video frames FFmpeg wrote, where it says.
void add_proof(TrimProgress &done,
               const Result<std::unique_ptr<ClipProver>> &prover,
               const TrimRequest &request,
               std::optional<std::size_t> written_frames = std::nullopt);

// Refuses times that are not finite, a negative start, and a clip that
// does not end after it starts.
Status check_trim_range(const TrimRequest &request);

// Runs one trim to its end. Fails only before FFmpeg runs; once it runs,
// everything is reported through `send`. The clip is written beside the
// output under a temporary name and takes the output's place only when
// FFmpeg succeeds.
Status trim_video(const std::string &ffmpeg, SlotClaim claim,
                  const TrimRequest &request, const ProgressSink &send);
// The same for a run that holds the slot's claim itself.
Status run_trim(const std::string &ffmpeg, TrimProcess &slot,
                const TrimRequest &request, const ProgressSink &send);
// The same, claiming the slot first.
Status trim_video(const std::string &ffmpeg, TrimProcess &slot,
                  const TrimRequest &request, const ProgressSink &send);

inline constexpr const char *kAnotherTrim = "Another trim is already running";
// A run stopped by a cancel where no FFmpeg was killed.
inline constexpr const char *kTrimCancelled = "Trim cancelled";

} // namespace snip::media
