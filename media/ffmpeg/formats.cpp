/*
 * Keeps one constant table of video containers and answers questions about a path from it. A path
 * is cut down to its lower-case extension and looked up, and the row found decides whether an
 * exact cut may be written there and in which codec. The refusal functions return the message to
 * show, or nothing when they have no objection. The rotation check goes by its own list of
 * extensions instead of the table.
 */
#include "media/formats.hpp"

#include "base/json.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <array>

namespace snip::media {

namespace {

// The count must match the rows: too many fail to compile, while too few leave blank rows at the
// end that formats() and formats_json() would hand out.
constexpr std::array<Format, 11> kFormats = {{
    {"mkv", true, true},
    {"mp4", true, true},
    {"mov", true, true},
    {"webm", true, true},
    {"ts", true, false},
    {"avi", true, true, true, "mpeg4"},
    {"flv", false, false},
    {"mts", true, false},
    {"m2ts", true, false},
    {"mpg", true, false, false, "mpeg2video"},
    {"vob", true, false, false, "mpeg2video"},
}};

const Format *find(std::string_view extension) {
  const auto it =
      std::find_if(kFormats.begin(), kFormats.end(),
                   [&](const Format &f) { return f.extension == extension; });
  // The pointer leads into the constant table, so callers may keep it and must not free it.
  return it == kFormats.end() ? nullptr : &*it;
}

} // namespace

std::span<const Format> formats() { return kFormats; }

Json formats_json() {
  Json video = Json::array();
  Json exact = Json::array();
  Json unindexed = Json::array();
  Json downloaded = Json::array();
  Json one_codec = Json::object();
  for (const Format &f : kFormats) {
    const std::string ext(f.extension);
    video.push_back(ext);
    if (f.exact_start) {
      exact.push_back(ext);
    }
    if (!f.indexed) {
      unindexed.push_back(ext);
    }
    if (f.seeks_downloaded) {
      downloaded.push_back(ext);
    }
    // Keyed by extension, as in "avi": "mpeg4"; a container not tied to one codec is left out, not
    // listed with an empty name.
    if (!f.exact_codec.empty()) {
      one_codec[ext] = std::string(f.exact_codec);
    }
  }
  return Json{{"video", std::move(video)},
              {"exactStart", std::move(exact)},
              {"unindexed", std::move(unindexed)},
              {"seeksDownloaded", std::move(downloaded)},
              {"exactCodec", std::move(one_codec)}};
}

std::string extension_of(std::string_view path) {
  const std::string_view name = text::path_name(path);
  const auto dot = name.rfind('.');
  // A leading dot marks a hidden file, so ".mp4" has no extension, while "a.b.MP4" gives "mp4". A
  // name ending in a dot gives an empty string too, which matches no row.
  if (dot == std::string_view::npos || dot == 0) {
    return {};
  }
  std::string ext(name.substr(dot + 1));
  // Only ASCII letters are changed, so the result does not depend on the locale.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return ext;
}

const Format *format_of(std::string_view path) {
  return find(extension_of(path));
}

bool is_video_file_name(std::string_view path) {
  return format_of(path) != nullptr;
}

std::optional<std::string> exact_start_output_refusal(const std::string &path) {
  const Format *f = format_of(path);
  if (f != nullptr && f->exact_start) {
    return std::nullopt;
  }
  return std::string("Exact start writes MP4, MOV, MKV, WebM, MPEG-TS, AVI, "
                     "MPG and VOB files: save the clip as .mp4, .mov, .mkv, "
                     ".webm, .ts, .avi, .mpg or .vob");
}

std::optional<std::string> exact_codec_refusal(const std::string &path,
                                               std::string_view codec) {
  const Format *f = format_of(path);
  // An unknown extension passes here; exact_start_output_refusal is the check that turns it down.
  if (f == nullptr || f->exact_codec.empty() || f->exact_codec == codec) {
    return std::nullopt;
  }
  // Any codec but "mpeg4" is called MPEG-2, so a third codec in the table needs its own name here.
  const std::string_view name =
      f->exact_codec == "mpeg4" ? "MPEG-4 Part 2" : "MPEG-2";
  std::string ext(f->extension);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  return "Exact start writes " + ext + " files of " + std::string(name) +
         " video; this video is " + std::string(codec) +
         ": save the clip as .mkv";
}

std::optional<std::string> rotation_output_refusal(const std::string &path) {
  const std::string ext = extension_of(path);
  // m4v and 3gp are accepted although the table has no row for them.
  if (ext == "mp4" || ext == "mov" || ext == "m4v" || ext == "3gp") {
    return std::nullopt;
  }
  return std::string("A turn of the picture is written into MP4 and MOV "
                     "files only: save the clip as .mp4 or .mov");
}

} // namespace snip::media
