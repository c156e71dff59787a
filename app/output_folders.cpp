/*
 * Keeps a short list of output folders in a text file, one folder a line, and later walks those
 * folders to delete temporary clips left behind. Remembering reads the list, moves or adds the
 * folder at the end, trims the oldest and replaces the file. Sweeping only reads the list, and a
 * folder that cannot be opened does not stop the rest.
 */
#include "app/output_folders.hpp"

#include "app/config.hpp"
#include "app/replace_file.hpp"
#include "base/file_lock.hpp"
#include "base/os_error.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

namespace snip {

namespace {

namespace fs = std::filesystem;

std::vector<std::string> read_list(const std::string &list_file) {
  std::vector<std::string> folders;
  // A list file that cannot be opened yields no lines, so a first run starts from an empty list.
  std::ifstream in(list_file, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) {
      folders.push_back(line);
    }
  }
  return folders;
}

} // namespace

std::string output_folders_file_in(const std::string &data_home) {
  return data_home + "/" + std::string(config::kAppId) + "/output-folders";
}

Status remember_output_folder(const std::string &list_file,
                              const std::string &output) {
  std::error_code ec;
  const fs::path parent = fs::path(output).parent_path();
  // A bare "clip.mp4" has no parent and means the current folder: run in "/videos", it becomes
  // "/videos/.", then "/videos/", then "/videos". One spelling for each folder lets the
  // comparisons below find duplicates.
  const fs::path folder = fs::absolute(parent.empty() ? "." : parent, ec);
  if (ec) {
    return Error{ec.message()};
  }
  fs::path normal = folder.lexically_normal();
  // The root "/" has no relative part, so it stays as it is.
  if (!normal.has_filename() && normal.has_relative_path()) {
    normal = normal.parent_path(); // "/videos/" from "/videos/."
  }
  const std::string name = normal.string();
  if (name.find('\n') != std::string::npos) {
    return ok_status(); // one folder a line; such a name is not listed
  }
  auto folders = read_list(list_file);
  // Already the newest, so the file need not be written again.
  if (!folders.empty() && folders.back() == name) {
    return ok_status();
  }
  // A folder used again moves to the end, so the cut below drops the ones unused for longest: with
  // 65 names, the first goes.
  std::erase(folders, name);
  folders.push_back(name);
  if (folders.size() > kMaxOutputFolders) {
    folders.erase(folders.begin(), folders.end() - static_cast<std::ptrdiff_t>(
                                                       kMaxOutputFolders));
  }
  std::string text;
  for (const auto &f : folders) {
    text += f + '\n';
  }
  return replace_file(list_file, text);
}

std::vector<std::string> sweep_stale_clips(const std::string &list_file,
                                           std::chrono::seconds age) {
  std::vector<std::string> removed;
  const auto now = fs::file_time_type::clock::now();
  for (const auto &folder : read_list(list_file)) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
      const fs::path &p = it->path();
      // The symlink test is needed because is_regular_file follows links.
      if (!p.filename().string().starts_with(".snipwright-") ||
          it->is_symlink(ec) || !it->is_regular_file(ec)) {
        continue;
      }
      // A file no live process holds is left over, however new; where
      // that cannot be told, one older than `age`.
      const std::optional<bool> held = file_held(p.string());
      const auto written = fs::last_write_time(p, ec);
      // True skips the file and false lets it go at any age. With no answer, it is skipped if its
      // time cannot be read or is too recent: with an age of 24 hours, a clip written 3 hours ago
      // stays and one of 30 hours goes.
      if (held.value_or(ec || now - written < age)) {
        ec.clear();
        continue;
      }
      if (fs::remove(p, ec)) {
        removed.push_back(p.string());
      }
      ec.clear();
    }
  }
  return removed;
}

} // namespace snip
