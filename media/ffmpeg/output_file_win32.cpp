/*
 * Does the same work through the Windows API: it compares files by volume and index, creates the
 * clip's temporary file beside the output, and moves it into place on commit(). Temporary names
 * are drawn at random and claimed by creating them, with another draw when the name is taken.
 * Paths are kept as UTF-8 in the objects and widened for each system call. Whatever is not
 * committed is deleted by the destructors.
 */
#include "media/ffmpeg/output_file.hpp"

#include "base/text_win32.hpp"
#include "base/unique_handle.hpp"

#include <filesystem>
#include <optional>
#include <random>
#include <windows.h>

namespace snip::media {

namespace {

namespace fs = std::filesystem;

fs::path folder_of(const fs::path &path) {
  return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

std::string random_suffix() {
  // sizeof counts the closing zero, so one is taken off to draw from the 36 visible characters.
  // Six of them give about 2.2 billion names.
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device r;
  std::string s;
  for (int i = 0; i < 6; ++i) {
    s += kChars[r() % (sizeof kChars - 1)];
  }
  return s;
}

// final_path stays empty when Windows cannot give it, and the comparison by name is then skipped.
struct Identity {
  DWORD volume = 0;
  DWORD high = 0;
  DWORD low = 0;
  std::wstring final_path;
};

// The file's volume and index, which no other name shares, and its path
// with every link resolved.
std::optional<Identity> identity_of(const fs::path &path) {
  // Access 0 asks for the file's attributes only, and full sharing leaves other users of the file
  // undisturbed. FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder, which check_not_input does
  // for the output's parent.
  const UniqueHandle h(CreateFileW(
      path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) {
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  std::optional<Identity> id;
  if (GetFileInformationByHandle(h.get(), &info) != 0) {
    id = Identity{
        info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow, {}};
    std::wstring buf(32768, L'\0');
    const DWORD n = GetFinalPathNameByHandleW(h.get(), buf.data(),
                                              static_cast<DWORD>(buf.size()),
                                              FILE_NAME_NORMALIZED);
    // On success n is the length without the closing zero; when the buffer is too small it is the
    // size needed, so only a smaller n means the path was written.
    if (n > 0 && n < buf.size()) {
      buf.resize(n);
      id->final_path = buf;
    }
  }
  return id;
}

} // namespace

Status check_not_input(const std::string &input, const std::string &output) {
  constexpr const char *kSame = "Output file is the same as the input file";
  const auto in = identity_of(path_from_utf8(input));
  // An input that cannot be opened has nothing to compare, so this check lets it pass and reports
  // no error.
  if (!in) {
    return ok_status();
  }
  // Volume and index together name one file, so a hard link to the input is caught whatever it is
  // called.
  if (const auto out = identity_of(path_from_utf8(output));
      out && out->volume == in->volume && out->high == in->high &&
      out->low == in->low) {
    return Error{kSame};
  }
  // A name that does not exist yet: its folder resolved, then the name
  // (Windows compares names without regard to case).
  const auto folder = identity_of(folder_of(path_from_utf8(output)));
  if (folder && !folder->final_path.empty() && !in->final_path.empty()) {
    // Both paths come from the same call and carry the same kind of prefix, so they can be
    // compared as text. An output "CLIP.MP4" in the input's folder matches an input "clip.mp4".
    const std::wstring candidate =
        (fs::path(folder->final_path) / path_from_utf8(output).filename())
            .wstring();
    if (CompareStringOrdinal(candidate.c_str(), -1, in->final_path.c_str(), -1,
                             TRUE) == CSTR_EQUAL) {
      return Error{kSame};
    }
  }
  return ok_status();
}

Result<TempOutput> TempOutput::create(const std::string &output) {
  const fs::path out = path_from_utf8(output);
  const std::wstring ext = out.extension().wstring();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path path =
        folder_of(out) / (L".snipwright-" + to_wide(random_suffix()) + ext);
    // CREATE_NEW fails if the name exists, so checking and claiming are one step. The handle
    // shares nothing, and it closes as this statement is left, before the caller can pass the path
    // to a writer.
    if (const UniqueHandle h(CreateFileW(path.c_str(), GENERIC_WRITE, 0,
                                         nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
        h) {
      return TempOutput(utf8_of(path), output);
    }
    // Only a taken name is worth another draw; an error such as a missing folder would repeat on
    // all 100 attempts.
    if (GetLastError() != ERROR_FILE_EXISTS) {
      return Error{"Cannot create the clip in its folder: " +
                   windows_error_text(GetLastError())};
    }
  }
  return Error{"Cannot create the clip in its folder: no free name"};
}

// Marking the source done leaves the deletion to the new object alone.
TempOutput::TempOutput(TempOutput &&other) noexcept
    : path_(std::move(other.path_)), output_(std::move(other.output_)),
      held_(std::move(other.held_)), done_(std::exchange(other.done_, true)) {}

TempOutput::~TempOutput() {
  if (!done_) {
    DeleteFileW(to_wide(path_).c_str());
  }
}

Status TempOutput::commit() {
  // Without MOVEFILE_REPLACE_EXISTING the move would fail whenever the output exists. If it fails
  // anyway, done_ stays false and the temporary file is deleted later.
  if (MoveFileExW(to_wide(path_).c_str(), to_wide(output_).c_str(),
                  MOVEFILE_REPLACE_EXISTING) == 0) {
    return Error{"Failed to save the clip: " +
                 windows_error_text(GetLastError())};
  }
  done_ = true;
  return ok_status();
}

Result<TempFolder> TempFolder::create() {
  std::wstring base(MAX_PATH + 1, L'\0');
  const DWORD n = GetTempPathW(static_cast<DWORD>(base.size()), base.data());
  // A return above the buffer size is the size needed, not a length, so the buffer then holds no
  // path.
  if (n == 0 || n > base.size()) {
    return Error{"Cannot find the temporary folder: " +
                 windows_error_text(GetLastError())};
  }
  // Cuts off the unused zeros, which would otherwise become part of the folder's name.
  base.resize(n);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path path =
        fs::path(base) / (L"snipwright-" + to_wide(random_suffix()));
    // The user's own temporary folder is private to the user already.
    if (CreateDirectoryW(path.c_str(), nullptr) != 0) {
      return TempFolder(utf8_of(path));
    }
    // As with the file, only a name collision leads to another attempt.
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      return Error{"Cannot create a temporary folder: " +
                   windows_error_text(GetLastError())};
    }
  }
  return Error{"Cannot create a temporary folder: no free name"};
}

// The source is left with an empty path, which its destructor takes as nothing to remove.
TempFolder::TempFolder(TempFolder &&other) noexcept
    : path_(std::exchange(other.path_, std::string())) {}

TempFolder::~TempFolder() {
  if (!path_.empty()) {
    std::error_code ignored;
    // The stored path is UTF-8 and must be converted back, or names outside ASCII could miss the
    // folder. Failures are ignored, as a destructor has no one to report them to.
    fs::remove_all(path_from_utf8(path_), ignored);
  }
}

} // namespace snip::media
