#pragma once

#include "base/result.hpp"
#include "base/unique_fd.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The platform half of the runner: start a child on three pipes, read a
// pipe, wait for and kill the child. One implementation per platform
// (child_posix.cpp, child_win32.cpp).
namespace snip::process::platform {

struct ExitStatus {
  std::optional<std::int32_t> code;
  std::optional<std::int32_t> signal;
};

// The running child, shared by its handle and its events. A kill may come
// from another thread while the events wait for the end.
class Process {
public:
  // The platform's handles on the child.
  struct Native;
  explicit Process(std::unique_ptr<Native> native);
  Process(const Process &) = delete;
  Process &operator=(const Process &) = delete;
  ~Process();

  // Blocks until the child ends, then reaps it.
  Result<ExitStatus> wait();
  // Kills the child; one that has already ended counts as killed.
  Status kill();
#ifndef _WIN32
  // A descriptor that polls readable once the child has ended.
  [[nodiscard]] int wait_fd() const;
#endif

private:
  std::unique_ptr<Native> native_;
  std::mutex mutex_; // Windows: the kill and the end's exit code
  bool reaped_ = false;
};

struct Spawned {
  std::shared_ptr<Process> process;
  UniqueFd stdout_read;
  UniqueFd stderr_read;
};

// Starts `program` with `args` (no shell) on pipes for standard output and
// error; its standard input is an empty pipe. The child is killed when the
// program ends by any means, or when the thread that started it ends, so
// the caller keeps that thread until the child has ended. An exec failure
// is this call's error.
Result<Spawned> spawn(const std::string &program,
                      const std::vector<std::string> &args);

// Reads up to `size` bytes; 0 at the end of the stream.
Result<std::size_t> read_some(int fd, char *buf, std::size_t size);

} // namespace snip::process::platform
