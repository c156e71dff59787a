#pragma once

#include "base/json_fwd.hpp"
#include "base/result.hpp"
#include "media/trim.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace snip::media {

// One part of a video to cut, in seconds from its start.
struct Segment {
  double start_secs = 0;
  double end_secs = 0;
  std::string label; // may be empty
  // The file it is cut from; empty: the request's input.
  std::string input_path;
};

enum class SegmentMode { Separate, Join };

inline constexpr const char *kDefaultNameTemplate =
    "{name}-{n}{label? -label}.{ext}";

struct ExportRequest {
  std::string input_path; // each segment's unless it names its own
  std::vector<Segment> segments;
  SegmentMode mode = SegmentMode::Separate;
  std::string output_path;   // join: the one file
  std::string output_folder; // separate: where each file goes
  std::string name_template = kDefaultNameTemplate;
  bool remove_audio = false;
  std::optional<std::vector<int>> tracks;
  bool exact_start = false;
  bool exact_end = false;
  bool chapters = false; // join: a chapter per segment
  bool pictures = true;  // each file's proof with its pictures
  OutputEdits edits{};
};

// The file a segment is cut from.
const std::string &input_of(const ExportRequest &request, const Segment &s);

// Every file the list is cut from, each once, in the order first met.
std::vector<std::string> inputs_of(const ExportRequest &request);

// The file name of segment `n` (from 1) by a template: {name} is the
// input's name without its extension, {ext} its extension, {n} the
// number, {label} the label, and {label?TEXT} is TEXT (leading spaces
// dropped, each "label" in it the label) when there is a label, else
// nothing. A label cannot reach outside the folder: separators and
// characters no file system takes become "_".
Result<std::string> segment_name(std::string_view name_template,
                                 std::string_view input_path, std::size_t n,
                                 std::string_view label);

// Each segment's output path in the folder, in the list's order; refused,
// listing them, when two come out the same, one is the input, or a file of
// that name is there already (nothing is overwritten unasked).
Result<std::vector<std::string>> segment_paths(const ExportRequest &request);

// Seconds ("12.5") or a clock time ("1:02:03.250", "02:03", "0:00").
std::optional<double> parse_clock_time(std::string_view s);

// A cut list as a file holds it: CSV lines "start,end,label" (seconds or
// HH:MM:SS.mmm; a header line "start,end,label" is allowed), chapter lines
// "0:00 Intro" (each runs to the next, the last to the video's end, which
// `duration` is asked for), or the program's own JSON ({"segments":
// [...]}). An error names the line.
Result<std::vector<Segment>>
parse_cut_list(std::string_view text,
               const std::function<Result<double>()> &duration);

enum class CutListFormat { Csv, Chapters, Json };

// The cut list as a file holds it, read back the same by parse_cut_list
// (chapter lines keep only the starts: each runs to the next).
std::string format_cut_list(const std::vector<Segment> &segments,
                            CutListFormat format);

// The cut list as the program's own JSON.
Json to_json(const std::vector<Segment> &segments);
Result<std::vector<Segment>> segments_from_json(const Json &value);

// One message of an export: a trim's message for the whole run, with the
// segment it is at (from 1; 0 on the final one). A segment written adds
// its file (`output_path`) and proof; the final "done" or "error" lists in
// `outputs` every file left written.
// In a batch, the input it is at (from 1), and on the final message each
// input that failed with why, and what was changed to fit an input (a
// segment clipped to its end).
struct ExportProgress {
  TrimProgress trim;
  std::size_t segment = 0;
  std::optional<std::vector<std::string>> outputs;
  std::size_t input = 0;
  std::optional<std::vector<std::pair<std::string, std::string>>> failed;
  std::optional<std::vector<std::string>> notes;
};
Json to_json(const ExportProgress &p);
using ExportSink = std::function<void(const ExportProgress &)>;

// Told the fraction done and the segment being written; answers false to
// stop.
using SegmentJoinProgress =
    std::function<bool(double fraction, std::size_t segment)>;

// Joins the segments, in the list's order, into `write_to` in one pass
// (the container chosen by the request's output path): each copied from
// the keyframe at or before its in point to the keyframe at or after its
// out point, every stream's time carried on across the joins. H.264 and
// HEVC; refused where two segments would share frames, or one starts on a
// keyframe a decoder cannot start from.
// With the exact options (both ends, or neither) each segment runs from its
// in point's frame to the one shown just before its out point, the next
// starting one frame's step later: the frames up to each copy's first
// keyframe and those after its last clean split are encoded again by
// `ffmpeg`, in the slot (so a cancel stops them).
Status join_segments(const std::string &ffmpeg, TrimProcess &slot,
                     const ExportRequest &request, const std::string &write_to,
                     const SegmentJoinProgress &progress);

inline constexpr const char *kDefaultJoinTemplate = "{name}-joined.{ext}";

// The same list cut from each of several files.
struct BatchRequest {
  std::vector<std::string> input_paths;
  std::vector<Segment> segments;
  // Or a cut list's text, read for each input (chapter lines run to each
  // input's own end).
  std::optional<std::string> cut_list;
  SegmentMode mode = SegmentMode::Separate;
  std::string output_folder;
  std::string name_template; // empty: the mode's default
  bool remove_audio = false;
  bool exact_start = false;
  bool exact_end = false;
  bool pictures = true;
  OutputEdits edits{};
};

// Applies the list to each input in turn, each input's files written as
// export_segments writes them, times past an input's end clipped to it
// (and said in the final message's notes). Refused before anything runs
// where two outputs would have one name, one names an input or a file is
// there already. One input that fails is listed with why and the others
// go on; a cancel stops the run and keeps the files finished. Progress
// messages carry the input (from 1) and the segment; the final one lists
// every file written and every input that failed.
Status export_batch(const std::string &ffmpeg, SlotClaim claim,
                    const BatchRequest &request, const ExportSink &send);

// Cuts every segment. Fails only before anything runs; after that the run
// ends with exactly one final message. A cancel keeps the files finished
// and drops the one being written.
Status export_segments(const std::string &ffmpeg, SlotClaim claim,
                       const ExportRequest &request, const ExportSink &send);

} // namespace snip::media
