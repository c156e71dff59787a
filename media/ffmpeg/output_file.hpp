#pragma once

#include "base/result.hpp"
#include "base/unique_fd.hpp"

#include <string>

namespace snip::media {

// Refuses an output that is another name for the input (the same device
// and inode, or the same resolved path), which writing would destroy.
Status check_not_input(const std::string &input, const std::string &output);

// A fresh, private file beside the output that FFmpeg writes the clip to.
// It keeps the output's extension, so FFmpeg picks the same container, and
// it is removed unless commit() has put it in the output's place: a failed
// or cancelled trim leaves the folder as it found it.
class TempOutput {
public:
  static Result<TempOutput> create(const std::string &output);
  TempOutput(TempOutput &&other) noexcept;
  TempOutput &operator=(TempOutput &&) = delete;
  TempOutput(const TempOutput &) = delete;
  TempOutput &operator=(const TempOutput &) = delete;
  ~TempOutput();

  [[nodiscard]] const std::string &path() const { return path_; }
  // Renames the file over the output.
  Status commit();

private:
  TempOutput(std::string path, std::string output, UniqueFd held = {})
      : path_(std::move(path)), output_(std::move(output)),
        held_(std::move(held)) {}

  std::string path_;
  std::string output_;
  // Held while this process lives: a start after a crash knows the file
  // as left over (file_held).
  UniqueFd held_;
  bool done_ = false;
};

// A private folder (mode 0700) for a trim's intermediate files, removed
// with everything in it however the trim ends.
class TempFolder {
public:
  static Result<TempFolder> create();
  TempFolder(TempFolder &&other) noexcept;
  TempFolder &operator=(TempFolder &&) = delete;
  TempFolder(const TempFolder &) = delete;
  TempFolder &operator=(const TempFolder &) = delete;
  ~TempFolder();

  [[nodiscard]] const std::string &path() const { return path_; }

private:
  explicit TempFolder(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

} // namespace snip::media
