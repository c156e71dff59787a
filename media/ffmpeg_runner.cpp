/*
 * Runs FFmpeg as a child process and delivers its output as a stream of events. spawn() starts
 * three threads: one waits for the process, and two read standard output and standard error line
 * by line. They all put events into one EventQueue, from which FfmpegEvents::next() takes them in
 * the caller's thread. The exit, or the failure to learn it, comes after all lines, and then
 * next() returns nothing. run() is the simple form that collects everything into one result.
 */
#include "media/ffmpeg_runner.hpp"

#include "media/line_cutter.hpp"
#include "media/process.hpp"

#include <array>
#include <condition_variable>
#include <mutex>
#include <system_error>

namespace snip::media {

// Holds at most one event: a producer waits until the consumer has taken
// the previous one, so a slow consumer holds the child's output back
// instead of letting it pile up in memory.
class EventQueue {
public:
  // False when the consumer has gone; the event is dropped.
  bool put(FfmpegEvent event) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return !slot_ || abandoned_; });
    if (abandoned_) {
      return false;
    }
    slot_ = std::move(event);
    // Producers and the consumer wait on the same condition variable, so notify_one() could wake
    // another producer and leave the consumer asleep.
    cv_.notify_all();
    return true;
  }

  // Called by the last producer after its last event.
  void finish() {
    const std::lock_guard lock(mutex_);
    finished_ = true;
    cv_.notify_all();
  }

  std::optional<FfmpegEvent> take() {
    std::unique_lock lock(mutex_);
    // An event still in the slot is handed out even after finish(), so the last one is not lost.
    cv_.wait(lock, [&] { return slot_ || finished_; });
    if (!slot_) {
      return std::nullopt;
    }
    std::optional<FfmpegEvent> event = std::move(slot_);
    // A moved-from optional still counts as full; without the reset, put() would wait for ever.
    slot_.reset();
    cv_.notify_all();
    return event;
  }

  // The waiting thread sends Exit only once both reading threads are done.
  void reader_done() {
    const std::lock_guard lock(mutex_);
    ++readers_done_;
    cv_.notify_all();
  }
  void wait_readers() {
    std::unique_lock lock(mutex_);
    // Two readers: standard output and standard error.
    cv_.wait(lock, [&] { return readers_done_ == 2; });
  }

  // Wakes producers blocked in put(), which then return false instead of waiting for a consumer
  // that will not come back.
  void abandon() {
    const std::lock_guard lock(mutex_);
    abandoned_ = true;
    slot_.reset();
    cv_.notify_all();
  }

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<FfmpegEvent> slot_;
  bool finished_ = false;
  bool abandoned_ = false;
  int readers_done_ = 0;
};

namespace {

constexpr std::size_t kReadBuffer = 8192;

template <class Line>
void read_lines(UniqueFd fd, const std::shared_ptr<EventQueue> &queue) {
  // However the reading ends, the waiting thread must hear of it.
  struct Done {
    EventQueue *q;
    explicit Done(EventQueue *queue) : q(queue) {}
    Done(const Done &) = delete;
    Done &operator=(const Done &) = delete;
    // Runs on each way out of read_lines(), after its last put(), so the exit event cannot
    // overtake a line.
    ~Done() { q->reader_done(); }
  } const done(queue.get());
  std::array<char, kReadBuffer> buf{};
  LineCutter cutter;
  const auto emit = [&](std::string &&line) {
    // The result of put() is ignored on purpose: after abandon() the thread goes on reading to the
    // end, so the child is not stuck on a full pipe.
    queue->put(Line{std::move(line)});
  };
  for (;;) {
    auto n = platform::read_some(fd.get(), buf.data(), buf.size());
    if (!n) {
      // Whatever the cutter still emits is queued before the failure, which keeps the order of the
      // output.
      cutter.finish(emit);
      queue->put(Failure{n.error()});
      return;
    }
    if (*n == 0) {
      cutter.finish(emit);
      return;
    }
    cutter.feed(std::string_view(buf.data(), *n), emit);
  }
}

} // namespace

FfmpegEvents::FfmpegEvents(std::shared_ptr<EventQueue> queue,
                           std::vector<std::thread> threads)
    : queue_(std::move(queue)), threads_(std::move(threads)) {}

// The source is left with a null queue and no threads, so its destructor does nothing.
FfmpegEvents::FfmpegEvents(FfmpegEvents &&other) noexcept = default;

FfmpegEvents::~FfmpegEvents() {
  if (queue_) {
    // Must come before the join: a thread blocked in put() would never end. The join still waits
    // for the child to exit, so kill the child first if that may take long.
    queue_->abandon();
  }
  join_all();
}

void FfmpegEvents::join_all() {
  for (auto &t : threads_) {
    if (t.joinable()) {
      t.join();
    }
  }
}

// After the last event the threads are joined, so when this returns nothing they have all ended.
// Further calls return nothing again.
std::optional<FfmpegEvent> FfmpegEvents::next() {
  auto event = queue_->take();
  if (!event) {
    join_all();
  }
  return event;
}

FfmpegChild::FfmpegChild(std::shared_ptr<platform::Process> process,
                         UniqueFd stdin_write)
    : process_(std::move(process)), stdin_write_(std::move(stdin_write)) {}

FfmpegChild::~FfmpegChild() = default;

// Callable only on an rvalue, as it uses the child up: the process is moved out and standard input
// closed before the kill. The waiting thread holds its own reference and still reports the exit.
Status FfmpegChild::kill() && {
  const auto process = std::move(process_);
  stdin_write_.reset();
  return process->kill();
}

Result<Spawned> FfmpegCommand::spawn() const {
  auto spawned = platform::spawn(program_, args_);
  if (!spawned) {
    return Error{spawned.error()};
  }
  auto queue = std::make_shared<EventQueue>();
  auto process = spawned->process;
  std::vector<std::thread> threads;
  try {
    // The waiting thread is started first, so index 0 in threads is the waiter and 1 and 2 are the
    // readers; the cleanup below counts on this order.
    threads.emplace_back([queue, process] {
      auto status = process->wait();
      queue->wait_readers();
      if (status) {
        queue->put(Exit{status->code, status->signal});
      } else {
        queue->put(Failure{status.error()});
      }
      queue->finish();
    });
    threads.emplace_back(read_lines<StdoutLine>,
                         std::move(spawned->stdout_read), queue);
    threads.emplace_back(read_lines<StderrLine>,
                         std::move(spawned->stderr_read), queue);
  } catch (const std::system_error &e) {
    // Stop what did start; a reader that never ran counts as done.
    for (std::size_t i = threads.size(); i < 3; ++i) {
      // If the second reader failed to start, size is 2 and reader_done() is called once in its
      // place. Without it the waiting thread would stay in wait_readers() and the join would hang.
      if (i > 0) {
        queue->reader_done();
      }
    }
    // Abandoning the queue frees blocked threads and the kill lets wait() return; only then can
    // the temporary FfmpegEvents join them. Destroying a joinable std::thread would end the
    // program.
    queue->abandon();
    (void)process->kill();
    { const FfmpegEvents cleanup(std::move(queue), std::move(threads)); }
    return Error{std::string("cannot start the reading threads: ") + e.what()};
  }
  return Spawned{
      FfmpegChild(std::move(process), std::move(spawned->stdin_write)),
      FfmpegEvents(std::move(queue), std::move(threads))};
}

Result<FfmpegOutput> FfmpegCommand::run() const {
  auto spawned = spawn();
  if (!spawned) {
    return Error{spawned.error()};
  }
  FfmpegOutput output;
  while (auto event = spawned->events.next()) {
    if (auto *line = std::get_if<StdoutLine>(&*event)) {
      output.stdout_bytes += line->bytes;
      // Events carry lines without their line end, so it is put back; a last line that had none
      // gains one.
      output.stdout_bytes += '\n';
    } else if (auto *eline = std::get_if<StderrLine>(&*event)) {
      output.stderr_bytes += eline->bytes;
      output.stderr_bytes += '\n';
    } else if (auto *exit = std::get_if<Exit>(&*event)) {
      output.exit_code = exit->code;
    }
  }
  return output;
}

Result<std::string> ffmpeg_path_for(const std::string &exe) {
  const std::size_t slash = exe.find_last_of('/');
  if (slash == std::string::npos) {
    return Error{"current executable path has no parent"};
  }
  std::string dir = exe.substr(0, slash);
  const std::size_t dir_slash = dir.find_last_of('/');
  const std::string_view last =
      dir_slash == std::string::npos
          ? std::string_view(dir)
          : std::string_view(dir).substr(dir_slash + 1);
  // "/b/deps/t" is cut to "/b" and gives "/b/ffmpeg", while "/b/t" keeps its folder and gives the
  // same path.
  if (last == "deps") {
    if (dir_slash == std::string::npos) {
      return std::string("ffmpeg");
    }
    dir.resize(dir_slash);
  }
  return dir + "/ffmpeg";
}

// Only builds the command from the executable's own folder; nothing starts until spawn() or run()
// is called.
Result<FfmpegCommand> ffmpeg_command(const AppHandle &app) {
  auto exe = app.services().executable_path();
  if (!exe) {
    return Error{exe.error()};
  }
  auto path = ffmpeg_path_for(*exe);
  if (!path) {
    return Error{path.error()};
  }
  return FfmpegCommand(std::move(*path));
}

} // namespace snip::media
