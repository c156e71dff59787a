/*
 * Turns an export request into the output path of each segment and the title of each chapter. A
 * name template is filled in for one segment at a time, cleaned into a single file name and joined
 * to the output folder. The full list is then checked against itself, the inputs and the disk, and
 * comes back whole or as an error. Nothing is created here, so the result only holds as long as
 * the folder does not change.
 */
#include "base/file_status.hpp"
#include "base/text.hpp"
#include "media/formats.hpp"
#include "media/segments.hpp"
#include "media/segments/titles.hpp"

#include <algorithm>
#include <set>

namespace snip::media {

namespace {

// A label as part of a file name: no separator, no character a file
// system refuses, no control character.
std::string safe(std::string_view label) {
  std::string out;
  for (const char c : label) {
    // Where char is signed, the bytes of UTF-8 text above 0x7f are negative and would pass for
    // control characters without this cast.
    const auto u = static_cast<unsigned char>(c);
    const bool refused =
        u < 0x20 || u == 0x7f ||
        std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos;
    out += refused ? '_' : c;
  }
  return out;
}

std::string replace_all(std::string text, std::string_view word,
                        std::string_view by) {
  // The search resumes after the inserted text, so a label that itself contains "label" is not
  // replaced again and the loop ends. The word must not be empty.
  for (std::size_t at = text.find(word); at != std::string::npos;
       at = text.find(word, at + by.size())) {
    text.replace(at, word.size(), by);
  }
  return text;
}

std::string folder_join(const std::string &folder, const std::string &name) {
  // An empty folder gives the bare name, a relative path; adding "/" would point it at the root.
  if (folder.empty() || folder.back() == '/' || folder.back() == '\\') {
    return folder + name;
  }
  return folder + "/" + name;
}

} // namespace

Result<std::string> segment_name(std::string_view name_template,
                                 std::string_view input_path, std::size_t n,
                                 std::string_view label) {
  const std::string file(text::path_name(input_path));
  const std::string ext = extension_of(file);
  // The extra one is the dot: "clip.mp4" has 8 characters, less 3 and 1 leaves "clip".
  const std::string stem =
      ext.empty() ? file : file.substr(0, file.size() - ext.size() - 1);
  const std::string tag = safe(label);
  std::string out;
  for (std::size_t at = 0; at < name_template.size();) {
    const char c = name_template[at];
    if (c != '{') {
      if (c == '}') {
        return Error{"The name template has a \"}\" without its \"{\""};
      }
      out += c;
      ++at;
      continue;
    }
    const std::size_t close = name_template.find('}', at);
    if (close == std::string_view::npos) {
      return Error{"The name template has a \"{\" without its \"}\""};
    }
    const std::string_view field = name_template.substr(at + 1, close - at - 1);
    if (field == "name") {
      out += stem;
    } else if (field == "ext") {
      out += ext;
    } else if (field == "n") {
      out += std::to_string(n);
    } else if (field == "label") {
      out += tag;
    } else if (field.substr(0, 6) == "label?") {
      // Text that appears only with a label: "{label?label_}{n}" gives "Goal_2" for the label
      // "Goal" and "2" without one. Spaces after the question mark are dropped.
      std::string_view part = field.substr(6);
      while (!part.empty() && part.front() == ' ') {
        part.remove_prefix(1);
      }
      if (!tag.empty()) {
        out += replace_all(std::string(part), "label", tag);
      }
    } else {
      return Error{"The name template has an unknown field {" +
                   std::string(field) + "}"};
    }
    at = close + 1;
  }
  // Whatever the template, the name stays a name in the folder.
  out = safe(out);
  // The two dot names are directories, and cleaning leaves dots alone, so they are refused here.
  if (out.empty() || out == "." || out == "..") {
    return Error{"The name template gives segment " + std::to_string(n) +
                 " no file name"};
  }
  return out;
}

// The reference points into the request or the segment, so both must outlive its use.
const std::string &input_of(const ExportRequest &request, const Segment &s) {
  return s.input_path.empty() ? request.input_path : s.input_path;
}

std::vector<std::string> inputs_of(const ExportRequest &request) {
  std::vector<std::string> inputs;
  for (const Segment &s : request.segments) {
    const std::string &path = input_of(request, s);
    if (std::find(inputs.begin(), inputs.end(), path) == inputs.end()) {
      inputs.push_back(path);
    }
  }
  return inputs;
}

Result<std::vector<std::string>> segment_paths(const ExportRequest &request) {
  const std::vector<std::string> inputs = inputs_of(request);
  std::vector<std::string> paths;
  std::set<std::string> seen;
  std::vector<std::string> twice;
  std::vector<std::string> there;
  for (std::size_t i = 0; i < request.segments.size(); ++i) {
    auto name = segment_name(request.name_template,
                             input_of(request, request.segments[i]), i + 1,
                             request.segments[i].label);
    if (!name) {
      return name.failure();
    }
    std::string path = folder_join(request.output_folder, *name);
    // The insert runs first, so each path is recorded even when it matches an input. Of two equal
    // paths only the later is listed.
    if (!seen.insert(path).second ||
        std::find(inputs.begin(), inputs.end(), path) != inputs.end()) {
      twice.push_back(*name);
    } else if (file_status(path).ok()) {
      there.push_back(*name);
    }
    paths.push_back(std::move(path));
  }
  const auto list = [](const std::vector<std::string> &names) {
    std::string out;
    for (const std::string &n : names) {
      out += (out.empty() ? "" : ", ") + n;
    }
    return out;
  };
  // Reported after the loop, so one error lists every clash; a template error stops at the first
  // segment.
  if (!twice.empty()) {
    return Error{"The segments' file names collide (or name the input): " +
                 list(twice)};
  }
  if (!there.empty()) {
    return Error{"These files are there already: " + list(there)};
  }
  return paths;
}

std::string chapter_title(const ExportRequest &request, std::size_t i) {
  const Segment &s = request.segments[i];
  // Counts distinct files: three segments cut from one file still get plain titles, and the third
  // without a label is "Segment 3".
  if (inputs_of(request).size() > 1) {
    return std::string(text::path_name(input_of(request, s))) +
           (s.label.empty() ? "" : ": " + s.label);
  }
  return s.label.empty() ? "Segment " + std::to_string(i + 1) : s.label;
}

} // namespace snip::media
