/*
 * Serves the commands that carry segment lists and video names between the page and the disk. Cut
 * lists are read from or written to a file the caller names, a folder is listed for its videos,
 * and the list kept for an input file goes through ctx.segment_lists. Arguments are read with an
 * ArgReader and the first failure is returned; the two commands that store something answer null
 * on success.
 */
#include "app/list_commands.hpp"

#include "app/args.hpp"
#include "app/read_file.hpp"
#include "app/replace_file.hpp"
#include "app/segment_lists.hpp"
#include "base/text.hpp"
#include "media/formats.hpp"
#include "media/segments.hpp"

#include <algorithm>
#include <filesystem>

namespace snip {

namespace {

// A cut list longer than this is not one.
constexpr std::size_t kMaxCutListBytes = std::size_t{4} * 1024 * 1024;

// The dot must come after the last separator of either kind, or it belongs to a folder:
// "/a.b/list" has its dot at 2 and its last slash at 4, so it gives "", while "cuts.TXT" gives
// "txt".
std::string lower_extension(const std::string &path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return "";
  }
  std::string ext = path.substr(dot + 1);
  for (char &c : ext) {
    // Through unsigned char, as std::tolower is undefined for the negative values a plain char may
    // hold in a non-ASCII name.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return ext;
}

} // namespace

Reply read_cut_list(const AppContext & /*ctx*/, const Call &call) {
  const ArgReader in("read_cut_list", call.args);
  auto path = in.path("path");
  if (!path) {
    return path.failure();
  }
  auto duration = in.number("durationSecs");
  if (!duration) {
    return duration.failure();
  }
  auto contents = read_small_file(*path, kMaxCutListBytes, "a cut list");
  if (!contents) {
    return contents.failure();
  }
  // The parser's question about the length is answered with the caller's "durationSecs", so no
  // video is probed here.
  auto list = media::parse_cut_list(
      *contents, [d = *duration]() -> Result<double> { return d; });
  if (!list) {
    return list.failure();
  }
  if (list->empty()) {
    return Error{"The file holds no segments"};
  }
  return media::to_json(*list);
}

Reply write_cut_list(const AppContext & /*ctx*/, const Call &call) {
  const ArgReader in("write_cut_list", call.args);
  auto path = in.path("path");
  if (!path) {
    return path.failure();
  }
  auto segments = in.array("segments");
  if (!segments) {
    return segments.failure();
  }
  // The segments are checked before the file is touched, so a bad list leaves an existing file as
  // it was.
  auto list = media::segments_from_json(**segments);
  if (!list) {
    return list.failure();
  }
  // Any other extension, or none, gives CSV: "cuts.csv" and "cuts" are written alike.
  const std::string ext = lower_extension(*path);
  const auto format = ext == "json"  ? media::CutListFormat::Json
                      : ext == "txt" ? media::CutListFormat::Chapters
                                     : media::CutListFormat::Csv;
  if (auto written = replace_file(*path, media::format_cut_list(*list, format));
      !written) {
    return written.failure();
  }
  return Json(nullptr);
}

Reply list_videos(const AppContext & /*ctx*/, const Call &call) {
  auto folder = ArgReader("list_videos", call.args).path("folderPath");
  if (!folder) {
    return folder.failure();
  }
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<std::string> paths;
  // The forms that take an error code do not throw. A folder that fails to open or to read on ends
  // the loop, and the check after it refuses the whole listing rather than answer part of it.
  for (fs::directory_iterator it(*folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    // Kept apart from ec, so an entry whose type cannot be read is skipped without ending the
    // listing.
    std::error_code type;
    if (it->is_regular_file(type) &&
        media::is_video_file_name(it->path().filename().string())) {
      paths.push_back(it->path().string());
    }
  }
  if (ec) {
    return Error{"Cannot read the folder " + text::to_wire(*folder) + ": " +
                 ec.message()};
  }
  // The directory gives its entries in no set order. The sort compares bytes, so "B.mp4" comes
  // before "a.mp4".
  std::sort(paths.begin(), paths.end());
  Json list = Json::array();
  for (const std::string &p : paths) {
    list.push_back(text::to_wire(p));
  }
  return list;
}

Reply recall_segments(const AppContext &ctx, const Call &call) {
  // Either usable or the reason why it is not; that reason is the answer, before any argument is
  // read.
  if (!ctx.segment_lists) {
    return ctx.segment_lists.failure();
  }
  auto input = ArgReader("recall_segments", call.args).path("inputPath");
  if (!input) {
    return input.failure();
  }
  return snip::recall_segments(*ctx.segment_lists, *input);
}

Reply remember_segments(const AppContext &ctx, const Call &call) {
  if (!ctx.segment_lists) {
    return ctx.segment_lists.failure();
  }
  const ArgReader in("remember_segments", call.args);
  auto input = in.path("inputPath");
  if (!input) {
    return input.failure();
  }
  auto segments = in.array("segments");
  if (!segments) {
    return segments.failure();
  }
  if (auto kept =
          snip::remember_segments(*ctx.segment_lists, *input, **segments);
      !kept) {
    return kept.failure();
  }
  return Json(nullptr);
}

} // namespace snip
