#include "base/copy_range.hpp"

#include "base/os_error.hpp"

#include <algorithm>
#include <cerrno>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

namespace snip {

namespace {

// Large enough that the calls cost nothing beside the bytes, small enough
// that a cancel is seen at once.
constexpr std::uint64_t kStep = 32ULL << 20U;
// As dd's usual block: on a local file system the kernel's own copy
// (page by page through a pipe) is slower than this.
constexpr std::size_t kBuffer = 4U << 20U;

// File systems where the kernel's copy shares extents (given offsets on
// the same place in a block) or is done by the server.
bool copies_without_bytes(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) {
    return false;
  }
  switch (static_cast<std::uint32_t>(fs.f_type)) {
  case 0x9123683EU: // btrfs
  case 0x58465342U: // XFS
  case 0xCA451A4EU: // bcachefs
  case 0x6969U:     // NFS
  case 0xFF534D42U: // CIFS
  case 0xFE534D42U: // SMB2
    return true;
  default:
    return false;
  }
}

// Errors that say only that this pair of files cannot be copied in the
// kernel.
bool kernel_cannot(int error) {
  return error == EXDEV || error == ENOSYS || error == EOPNOTSUPP ||
         error == EINVAL || error == EBADF || error == ETXTBSY;
}

Result<bool>
copy_through_buffer(int in, std::uint64_t from, int out, std::uint64_t to,
                    std::uint64_t n, std::uint64_t done,
                    const std::function<bool(std::uint64_t)> &go_on) {
  std::vector<char> buffer(std::min<std::uint64_t>(kBuffer, n));
  while (done < n) {
    const std::size_t want = std::min<std::uint64_t>(buffer.size(), n - done);
    const ssize_t r =
        ::pread(in, buffer.data(), want, static_cast<off_t>(from + done));
    if (r < 0 && errno == EINTR) {
      continue;
    }
    if (r <= 0) {
      return Error{r == 0 ? "the file ended early" : os_error_text(errno)};
    }
    const auto got = static_cast<std::size_t>(r);
    if (auto wrote = write_at(out, {buffer.data(), got}, to + done); !wrote) {
      return wrote.failure();
    }
    done += got;
    if (!go_on(done)) {
      return false;
    }
  }
  return true;
}

} // namespace

Status write_at(int fd, std::string_view bytes, std::uint64_t offset) {
  std::size_t put = 0;
  while (put < bytes.size()) {
    const ssize_t w = ::pwrite(fd, bytes.data() + put, bytes.size() - put,
                               static_cast<off_t>(offset + put));
    if (w < 0 && errno == EINTR) {
      continue;
    }
    if (w < 0) {
      return Error{os_error_text(errno)};
    }
    put += static_cast<std::size_t>(w);
  }
  return ok_status();
}

Result<bool> copy_range(int in, std::uint64_t from, int out, std::uint64_t to,
                        std::uint64_t n,
                        const std::function<bool(std::uint64_t)> &go_on) {
  std::uint64_t done = 0;
  if (!copies_without_bytes(out)) {
    return copy_through_buffer(in, from, out, to, n, done, go_on);
  }
  while (done < n) {
    auto in_at = static_cast<off_t>(from + done);
    auto out_at = static_cast<off_t>(to + done);
    const ssize_t r = ::copy_file_range(
        in, &in_at, out, &out_at,
        static_cast<std::size_t>(std::min(kStep, n - done)), 0);
    if (r < 0 && errno == EINTR) {
      continue;
    }
    if ((r < 0 && kernel_cannot(errno)) || r == 0) {
      // A file that ended early is told so by the buffered copy.
      return copy_through_buffer(in, from, out, to, n, done, go_on);
    }
    if (r < 0) {
      return Error{os_error_text(errno)};
    }
    done += static_cast<std::uint64_t>(r);
    if (!go_on(done)) {
      return false;
    }
  }
  return true;
}

} // namespace snip
