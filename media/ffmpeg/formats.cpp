#include "media/formats.hpp"

#include "base/json.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <array>

namespace snip::media {

namespace {

constexpr std::array<Format, 9> kFormats = {{
    {"mkv", true, true},
    {"mp4", true, true},
    {"mov", true, true},
    {"webm", true, true},
    {"ts", true, false},
    {"avi", false, true, true},
    {"flv", false, false},
    {"mts", true, false},
    {"m2ts", true, false},
}};

const Format *find(std::string_view extension) {
  const auto it =
      std::find_if(kFormats.begin(), kFormats.end(),
                   [&](const Format &f) { return f.extension == extension; });
  return it == kFormats.end() ? nullptr : &*it;
}

} // namespace

std::span<const Format> formats() { return kFormats; }

Json formats_json() {
  Json video = Json::array();
  Json exact = Json::array();
  Json unindexed = Json::array();
  Json downloaded = Json::array();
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
  }
  return Json{{"video", std::move(video)},
              {"exactStart", std::move(exact)},
              {"unindexed", std::move(unindexed)},
              {"seeksDownloaded", std::move(downloaded)}};
}

std::string extension_of(std::string_view path) {
  const std::string_view name = text::path_name(path);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    return {};
  }
  std::string ext(name.substr(dot + 1));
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
  return std::string("Exact start writes MP4, MOV, MKV, WebM and MPEG-TS "
                     "files: save the clip as .mp4, .mov, .mkv, .webm or .ts");
}

std::optional<std::string> rotation_output_refusal(const std::string &path) {
  const std::string ext = extension_of(path);
  if (ext == "mp4" || ext == "mov" || ext == "m4v" || ext == "3gp") {
    return std::nullopt;
  }
  return std::string("A turn of the picture is written into MP4 and MOV "
                     "files only: save the clip as .mp4 or .mov");
}

} // namespace snip::media
