/*
 * Starts a child on Windows with its standard streams on pipes and a job object that ties its life
 * to the program, and lets callers read, wait for and kill it. spawn() makes the pipes, the job
 * and the inheritance list first, then creates the child suspended, puts it in the job and resumes
 * it. The read ends go out as C runtime descriptors, which read_some() maps back to handles.
 * wait() and kill() may run on different threads and share a mutex and the reaped_ flag.
 */
#include "process/child.hpp"

#include "base/text_win32.hpp"
#include "base/unique_handle.hpp"
#include "process/command_line.hpp"

#include <fcntl.h>
#include <io.h>
#include <memory>
#include <utility>
#include <windows.h>

namespace snip::process::platform {

// The child and the job that holds it. Closing the job kills whatever is
// still in it, so FFmpeg dies with the program however the program ends.
struct Process::Native {
  UniqueHandle process;
  UniqueHandle job;
};

namespace {

// Must run before any other Windows call on this thread, which could overwrite the error code.
std::string last_error_text() { return windows_error_text(GetLastError()); }

struct Pipe {
  UniqueHandle read;
  UniqueHandle write;
};

// A pipe whose `child_end` (0 read, 1 write) alone may be inherited.
Result<Pipe> make_pipe(int child_end) {
  // TRUE makes both ends inheritable at first; the parent's end loses the flag below.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE r = nullptr;
  HANDLE w = nullptr;
  if (CreatePipe(&r, &w, &sa, 0) == 0) {
    return Error{last_error_text()};
  }
  Pipe p{UniqueHandle(r), UniqueHandle(w)};
  // For an output pipe (child_end 1) the child writes, so ours is the read end; for the input pipe
  // (0) it is the write end.
  HANDLE ours = child_end == 0 ? w : r;
  if (SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0) == 0) {
    return Error{last_error_text()};
  }
  return p;
}

// The read end as a C runtime descriptor, which UniqueFd owns.
Result<UniqueFd> to_fd(UniqueHandle h) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h.get()),
                                 _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    return Error{"Cannot use a pipe"};
  }
  // The descriptor owns the handle from here, so `h` must let go or it would be closed twice. On
  // the failure path above, `h` still closes it.
  h.release();
  return UniqueFd(fd);
}

Result<UniqueHandle> kill_on_close_job() {
  UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  if (job.get() == nullptr) {
    return Error{last_error_text()};
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation,
                              &limits, sizeof limits) == 0) {
    return Error{last_error_text()};
  }
  return job;
}

// The attribute list that lets the child inherit exactly `handles`.
class HandleList {
public:
  static Result<HandleList> make(std::vector<HANDLE> handles) {
    HandleList l;
    l.handles_ = std::move(handles);
    SIZE_T size = 0;
    // This first call is expected to fail: it only reports how many bytes a list with one
    // attribute needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    l.storage_.resize(size);
    l.list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(l.storage_.data());
    if (InitializeProcThreadAttributeList(l.list_, 1, 0, &size) == 0) {
      // Keeps the destructor from deleting a list that was never initialized.
      l.list_ = nullptr;
      return Error{last_error_text()};
    }
    // The list keeps a pointer to the handle array instead of a copy, so handles_ has to live as
    // long as the list does.
    if (UpdateProcThreadAttribute(
            l.list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, l.handles_.data(),
            l.handles_.size() * sizeof(HANDLE), nullptr, nullptr) == 0) {
      return Error{last_error_text()};
    }
    return l;
  }
  // Moving a vector keeps its buffer, so the pointers into storage_ and handles_ stay valid in the
  // new object; the old one is left with a null list and deletes nothing.
  HandleList(HandleList &&o) noexcept
      : handles_(std::move(o.handles_)), storage_(std::move(o.storage_)),
        list_(std::exchange(o.list_, nullptr)) {}
  HandleList &operator=(HandleList &&) = delete;
  HandleList(const HandleList &) = delete;
  HandleList &operator=(const HandleList &) = delete;
  ~HandleList() {
    if (list_ != nullptr) {
      DeleteProcThreadAttributeList(list_);
    }
  }
  [[nodiscard]] LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
  HandleList() = default;
  std::vector<HANDLE> handles_;
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

} // namespace

Process::Process(std::unique_ptr<Native> native) : native_(std::move(native)) {}

// Closing the handles closes the job too, which kills a child that is still running.
Process::~Process() = default;

Result<ExitStatus> Process::wait() {
  // Waits without the mutex, so that kill() can get in while the child runs.
  if (WaitForSingleObject(native_->process.get(), INFINITE) != WAIT_OBJECT_0) {
    return Error{last_error_text()};
  }
  const std::lock_guard lock(mutex_);
  DWORD code = 0;
  if (GetExitCodeProcess(native_->process.get(), &code) == 0) {
    return Error{last_error_text()};
  }
  reaped_ = true;
  ExitStatus exit;
  // Windows codes are unsigned, so large ones turn negative here: 0xC0000005 becomes -1073741819.
  // The signal field stays empty on this platform.
  exit.code = static_cast<std::int32_t>(code);
  return exit;
}

Status Process::kill() {
  const std::lock_guard lock(mutex_);
  if (reaped_) {
    return ok_status();
  }
  // Exit code 1, as FFmpeg's own end by Ctrl+C would give; a child that
  // has already ended counts as killed.
  if (TerminateProcess(native_->process.get(), 1) == 0 &&
      WaitForSingleObject(native_->process.get(), 0) != WAIT_OBJECT_0) {
    return Error{last_error_text()};
  }
  return ok_status();
}

Result<Spawned> spawn(const std::string &program,
                      const std::vector<std::string> &args) {
  auto in = make_pipe(0);
  auto out = make_pipe(1);
  auto err = make_pipe(1);
  // Checked after all three are made; when one failed, the others close themselves on return.
  for (const auto *p : {&in, &out, &err}) {
    if (!*p) {
      return p->failure();
    }
  }
  auto job = kill_on_close_job();
  if (!job) {
    return job.failure();
  }
  auto list =
      HandleList::make({in->read.get(), out->write.get(), err->write.get()});
  if (!list) {
    return list.failure();
  }
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in->read.get();
  si.StartupInfo.hStdOutput = out->write.get();
  si.StartupInfo.hStdError = err->write.get();
  si.lpAttributeList = list->get();

  std::wstring application = to_wide(program);
  // Kept in a writable string because CreateProcessW may change the command line buffer in place.
  std::wstring line = to_wide(windows_command_line(program, args));
  PROCESS_INFORMATION pi{};
  // Suspended until it is in the job, so nothing it starts escapes it.
  if (CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE,
                     CREATE_NO_WINDOW | CREATE_SUSPENDED |
                         CREATE_UNICODE_ENVIRONMENT |
                         EXTENDED_STARTUPINFO_PRESENT,
                     nullptr, nullptr, &si.StartupInfo, &pi) == 0) {
    return Error{last_error_text()};
  }
  UniqueHandle thread(pi.hThread);
  auto native = std::make_unique<Process::Native>();
  native->process.reset(pi.hProcess);
  if (AssignProcessToJobObject(job->get(), pi.hProcess) == 0) {
    // Saved first, since TerminateProcess can replace the last error.
    const std::string why = last_error_text();
    // The child is outside the job here, so closing the job would not end it; it would stay
    // suspended.
    TerminateProcess(pi.hProcess, 1);
    return Error{why};
  }
  native->job = std::move(*job);
  ResumeThread(thread.get());
  auto process = std::make_shared<Process>(std::move(native));
  // The child's ends are its own now; the standard input stays empty.
  in->read.reset();
  in->write.reset();
  // As long as the parent held a write end open, reading the pipe would never reach its end, even
  // after the child exits.
  out->write.reset();
  err->write.reset();
  auto out_fd = to_fd(std::move(out->read));
  auto err_fd = to_fd(std::move(err->read));
  if (!out_fd || !err_fd) {
    (void)process->kill();
    return Error{"Cannot use a pipe"};
  }
  return Spawned{std::move(process), std::move(*out_fd), std::move(*err_fd)};
}

Result<std::size_t> read_some(int fd, char *buf, std::size_t size) {
  DWORD got = 0;
  // Only borrows the handle: the descriptor still owns it, so it is not closed here.
  const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (ReadFile(h, buf, static_cast<DWORD>(size), &got, nullptr) == 0) {
    // The child closed its end.
    if (GetLastError() == ERROR_BROKEN_PIPE) {
      return std::size_t{0};
    }
    return Error{last_error_text()};
  }
  return static_cast<std::size_t>(got);
}

} // namespace snip::process::platform
