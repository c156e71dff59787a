/*
 * Gives a trim its temporary files on POSIX systems and checks that the output is not the input.
 * The clip is written under a hidden name in the output's own folder and takes the output's name
 * only through commit(); otherwise the destructor deletes it. Intermediate files go to a separate
 * folder that is removed with its owner. Both classes hand ownership on when moved, so one object
 * at a time cleans up.
 */
#include "media/ffmpeg/output_file.hpp"

#include "base/file_lock.hpp"
#include "base/os_error.hpp"
#include "base/unique_fd.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace snip::media {

namespace {

namespace fs = std::filesystem;

// The folder a file of `path` lies in.
fs::path folder_of(const fs::path &path) {
  // A bare name such as "clip.mp4" has an empty parent, which stands for the current folder.
  return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

// realpath allocates its result with malloc when given no buffer, so it must go back through free,
// not delete.
struct FreeDeleter {
  void operator()(char *p) const { std::free(p); } // NOLINT
};

// The path with every link and "." or ".." resolved; nothing when a part of
// it does not exist.
std::optional<std::string> resolved(const fs::path &path) {
  const std::unique_ptr<char, FreeDeleter> r(::realpath(path.c_str(), nullptr));
  if (!r) {
    return std::nullopt;
  }
  return std::string(r.get());
}

// New files get the mode the user's umask gives them. The umask is read
// from /proc, since umask() would change it for every thread.
mode_t file_mode() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Umask:")) {
      // The value is octal: a umask of 0022 gives 0666 & ~0022 = 0644. The same mode is the
      // fallback where /proc has no such line.
      return static_cast<mode_t>(0666U &
                                 ~std::stoul(line.substr(6), nullptr, 8));
    }
  }
  return 0644;
}

} // namespace

Status check_not_input(const std::string &input, const std::string &output) {
  constexpr const char *kSame = "Output file is the same as the input file";
  struct stat in {};
  struct stat out {};
  // stat follows links, so this catches symbolic and hard links to the input, but only when both
  // files exist.
  if (::stat(input.c_str(), &in) == 0 && ::stat(output.c_str(), &out) == 0 &&
      in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
    return Error{kSame};
  }
  // The output may not exist yet, so only its folder is resolved and the file name is added back.
  // Paths that cannot be resolved pass without an error.
  const auto real_in = resolved(input);
  const auto out_folder = resolved(folder_of(output));
  if (real_in && out_folder &&
      *real_in ==
          (fs::path(*out_folder) / fs::path(output).filename()).string()) {
    return Error{kSame};
  }
  return ok_status();
}

Result<TempOutput> TempOutput::create(const std::string &output) {
  // The extension as FFmpeg reads it, so it picks the same container.
  const std::string ext = fs::path(output).extension().string();
  std::string path =
      (folder_of(output) / (".snipwright-XXXXXX" + ext)).string();
  // The six X are replaced inside `path` itself, and the suffix length tells the call where they
  // end: 4 for ".mp4". The file is created with mode 0600, hence the fchmod below.
  const UniqueFd fd(
      ::mkostemps(path.data(), static_cast<int>(ext.size()), O_CLOEXEC));
  if (!fd) {
    return Error{"Cannot create the clip in its folder: " +
                 os_error_text(errno)};
  }
  (void)::fchmod(fd.get(), file_mode());
  // `fd` closes on return; what hold_file gives back stays with the object.
  return TempOutput(std::move(path), output, hold_file(fd.get()));
}

// The source is marked done, or its destructor would delete the file the new object now owns.
TempOutput::TempOutput(TempOutput &&other) noexcept
    : path_(std::move(other.path_)), output_(std::move(other.output_)),
      held_(std::move(other.held_)), done_(std::exchange(other.done_, true)) {}

TempOutput::~TempOutput() {
  // held_ is destroyed after this body, so the file is still held while it is unlinked.
  if (!done_) {
    (void)::unlink(path_.c_str());
  }
}

Status TempOutput::commit() {
  // Both names are in one folder, so the rename stays on one file system and replaces an existing
  // output in a single step. On failure done_ stays false and the destructor removes the file.
  if (::rename(path_.c_str(), output_.c_str()) != 0) {
    return Error{"Failed to save the clip: " + os_error_text(errno)};
  }
  done_ = true;
  return ok_status();
}

Result<TempFolder> TempFolder::create() {
  const char *tmp = std::getenv("TMPDIR"); // NOLINT(concurrency-mt-unsafe)
  // An empty TMPDIR counts as unset.
  const fs::path base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  std::string path = (base / "snipwright-XXXXXX").string();
  if (::mkdtemp(path.data()) == nullptr) {
    return Error{"Cannot create a temporary folder in " + base.string() + ": " +
                 os_error_text(errno)};
  }
  return TempFolder(std::move(path));
}

// An empty path means nothing is owned. exchange guarantees it, which a plain string move does
// not.
TempFolder::TempFolder(TempFolder &&other) noexcept
    : path_(std::exchange(other.path_, std::string())) {}

TempFolder::~TempFolder() {
  if (!path_.empty()) {
    std::error_code ignored;
    // The error_code form reports failures there instead of throwing from a destructor.
    fs::remove_all(path_, ignored);
  }
}

} // namespace snip::media
