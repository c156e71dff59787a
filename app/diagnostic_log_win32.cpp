/*
 * Appends one time-stamped line to the log in a given folder, and finds the user's local
 * application data folder. write_log has make_dirs create what is missing, opens the file, builds
 * the whole line in memory and hands it to a single write. A failed step ends the call with its
 * error.
 */
#include "app/diagnostic_log.hpp"

#include "base/text_win32.hpp"
#include "base/unique_handle.hpp"

// clang-format off
#include <windows.h>
#include <shlobj.h>
// clang-format on

namespace snip {

namespace {

// GetLastError holds only the thread's latest error, so call this straight after the failing
// function.
Status error_status() { return Error{windows_error_text(GetLastError())}; }

// Creates the folders that are missing. Under %LOCALAPPDATA% they inherit
// the user's own access rights, which keep other users out.
Status make_dirs(const std::string &dir) {
  const std::wstring wide = to_wide(dir);
  // Starting at index 3 passes over a drive root. "C:\a\b" gives the prefix "C:\a", then npos, for
  // which substr yields the whole path; the loop ends after that one.
  for (std::size_t sep = wide.find_first_of(L"/\\", 3);;
       sep = wide.find_first_of(L"/\\", sep + 1)) {
    const std::wstring prefix = wide.substr(0, sep);
    if (CreateDirectoryW(prefix.c_str(), nullptr) == 0 &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
      return error_status();
    }
    if (sep == std::wstring::npos) {
      break;
    }
  }
  return ok_status();
}

} // namespace

Status write_log(const std::string &dir, const std::string &message) {
  if (auto made = make_dirs(dir); !made) {
    return made;
  }
  // Append access puts the write at the file's end, and sharing for writing lets a second running
  // copy open the same log.
  const UniqueHandle h(
      CreateFileW(to_wide(log_path_in(dir)).c_str(), FILE_APPEND_DATA,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) {
    return error_status();
  }
  SYSTEMTIME now{};
  GetLocalTime(&now);
  std::tm local{};
  local.tm_hour = now.wHour;
  local.tm_min = now.wMinute;
  local.tm_sec = now.wSecond;
  // One write per line, appended: two running copies never interleave one.
  const std::string line =
      format_log_time(local, now.wMilliseconds * 1'000'000L) + " " +
      one_line(message) + "\n";
  DWORD written = 0;
  const bool ok =
      WriteFile(h.get(), line.data(), static_cast<DWORD>(line.size()), &written,
                nullptr) != 0 &&
      written == line.size();
  return ok ? ok_status() : error_status();
}

Result<std::string> user_data_home() {
  wchar_t *path = nullptr;
  if (SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path) != S_OK) {
    // The shell's contract asks for this release on failure too; a null pointer is accepted.
    CoTaskMemFree(path);
    return Error{"the local application data folder is unknown"};
  }
  std::string out = from_wide(path);
  CoTaskMemFree(path);
  return out;
}

} // namespace snip
