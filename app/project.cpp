/*
 * Turns a set of files, segments and choices into a project's JSON text and back, and serves the
 * commands that write and read it as a file. Writing records each file's size and modification
 * time; reading compares them with the disk and marks each file's state. Segments are parsed in
 * both directions, so a malformed list is refused on saving as on opening. The text functions do
 * not touch the project file itself.
 */
#include "app/project.hpp"

#include "app/args.hpp"
#include "app/read_file.hpp"
#include "app/replace_file.hpp"
#include "base/file_status.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "media/segments.hpp"

namespace snip {

namespace {

// A project longer than this is not one.
constexpr std::size_t kMaxProjectBytes = std::size_t{16} * 1024 * 1024;

Result<std::vector<media::Segment>> segments_of(const Json &segments) {
  auto list = media::segments_from_json(segments);
  if (!list) {
    return Error{"The project's segments: " + list.error()};
  }
  return list;
}

// A file as kept: where it was, how long and when it last changed.
Json file_entry(const std::string &path, const FileStatus &st) {
  return {{"path", text::to_wire(path)},
          {"size", st.size},
          {"modified", st.modified_ns}};
}

// How a kept file stands now.
const char *state_of(const Json &kept) {
  auto now = file_status(text::from_wire(kept.at("path").get<std::string>()));
  // Something that is there but is no regular file, such as a folder, counts as missing too.
  if (!now || !now->regular) {
    return "missing";
  }
  // An entry without a size is taken as -1, which no file has, so it comes out as "changed".
  const bool same = kept.value("size", -1LL) == now->size &&
                    kept.value("modified", -1LL) == now->modified_ns;
  return same ? "ok" : "changed";
}

} // namespace

Result<std::string> project_text(const std::vector<std::string> &files,
                                 const Json &segments, const Json &choices) {
  auto list = segments_of(segments);
  if (!list) {
    return list.failure();
  }
  Json kept = Json::array();
  // A file whose status cannot be read stops the save, as there would be no size or time to
  // compare on opening.
  for (const std::string &path : files) {
    auto st = file_status(path);
    if (!st) {
      return Error{"Cannot keep " + text::to_wire(path) + ": " + st.error()};
    }
    kept.push_back(file_entry(path, *st));
  }
  // to_json wraps the list in an object, so its "segments" member is taken out to avoid nesting it
  // twice. Choices that are not an object are written as an empty one.
  Json project = {{"snipwright", kProjectVersion},
                  {"files", std::move(kept)},
                  {"segments", media::to_json(*list).at("segments")},
                  {"choices", choices.is_object() ? choices : Json::object()}};
  return project.dump(2) + "\n";
}

Result<Json> read_project_text(std::string_view text) {
  // With false as the last argument the parser does not throw on bad JSON but returns a discarded
  // value, which the next check catches.
  Json project = Json::parse(text, nullptr, false);
  if (project.is_discarded() || !project.is_object() ||
      !project.contains("snipwright")) {
    return Error{"This is not a Snipwright project"};
  }
  // An older or equal version passes. The type is tested first, since get<int>() throws on a
  // string.
  if (!project.at("snipwright").is_number_integer() ||
      project.at("snipwright").get<int>() > kProjectVersion) {
    return Error{"This project was written by a newer Snipwright"};
  }
  // A project without "files" reads as one with an empty list; only a value of another type is
  // refused.
  const Json files = project.value("files", Json::array());
  if (!files.is_array()) {
    return Error{"The project's files are not a list"};
  }
  Json checked = Json::array();
  for (const Json &f : files) {
    if (!f.is_object() || !f.contains("path") || !f.at("path").is_string()) {
      return Error{"The project names a file without a path"};
    }
    // A copy, so other members of the entry pass through. A missing or changed file does not fail
    // the read: its state is told and the caller decides.
    Json entry = f;
    entry["state"] = state_of(f);
    checked.push_back(std::move(entry));
  }
  auto list = segments_of(project.value("segments", Json::array()));
  if (!list) {
    return list.failure();
  }
  return Json{{"files", std::move(checked)},
              {"segments", media::to_json(*list).at("segments")},
              {"choices", project.value("choices", Json::object())}};
}

Reply write_project(const AppContext & /*ctx*/, const Call &call) {
  const ArgReader in("write_project", call.args);
  auto path = in.path("path");
  if (!path) {
    return path.failure();
  }
  auto files = in.array("files");
  if (!files) {
    return files.failure();
  }
  std::vector<std::string> paths;
  for (const Json &f : **files) {
    if (!f.is_string()) {
      return Error{"write_project: \"files\" must list files' paths"};
    }
    paths.push_back(text::from_wire(f.get<std::string>()));
  }
  auto segments = in.array("segments");
  if (!segments) {
    return segments.failure();
  }
  const Json choices = call.args.value("choices", Json::object());
  // The whole text is made before the file is replaced, so a bad segment or an unreadable video
  // leaves the earlier project untouched.
  auto project = project_text(paths, **segments, choices);
  if (!project) {
    return project.failure();
  }
  if (auto written = replace_file(*path, *project); !written) {
    return written.failure();
  }
  return Json(nullptr);
}

Reply read_project(const AppContext & /*ctx*/, const Call &call) {
  auto path = ArgReader("read_project", call.args).path("path");
  if (!path) {
    return path.failure();
  }
  return read_project_file(*path);
}

// The size limit applies before parsing, so an oversized file picked by mistake is not parsed as
// JSON.
Result<Json> read_project_file(const std::string &path) {
  auto contents = read_small_file(path, kMaxProjectBytes, "a project");
  if (!contents) {
    return contents.failure();
  }
  return read_project_text(*contents);
}

} // namespace snip
