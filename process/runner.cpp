#include "process/runner.hpp"

#include "process/child.hpp"
#include "process/event_queue.hpp"
#include "process/line_cutter.hpp"

#include <array>
#include <system_error>

namespace snip::process {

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
    ~Done() { q->reader_done(); }
  } const done(queue.get());
  std::array<char, kReadBuffer> buf{};
  LineCutter cutter;
  const auto emit = [&](std::string &&line) {
    queue->put(Line{std::move(line)});
  };
  for (;;) {
    auto n = platform::read_some(fd.get(), buf.data(), buf.size());
    if (!n) {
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

FfmpegEvents::FfmpegEvents(FfmpegEvents &&other) noexcept = default;

FfmpegEvents::~FfmpegEvents() {
  if (queue_) {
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

std::optional<FfmpegEvent> FfmpegEvents::next() {
  auto event = queue_->take();
  if (!event) {
    join_all();
  }
  return event;
}

FfmpegChild::FfmpegChild(std::shared_ptr<platform::Process> process)
    : process_(std::move(process)) {}

FfmpegChild::~FfmpegChild() = default;

Status FfmpegChild::kill() && {
  const auto process = std::move(process_);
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
      if (i > 0) {
        queue->reader_done();
      }
    }
    queue->abandon();
    (void)process->kill();
    { const FfmpegEvents cleanup(std::move(queue), std::move(threads)); }
    return Error{std::string("cannot start the reading threads: ") + e.what()};
  }
  return Spawned{FfmpegChild(std::move(process)),
                 FfmpegEvents(std::move(queue), std::move(threads))};
}

std::optional<FfmpegEvent>
FfmpegEvents::next_until(std::chrono::steady_clock::time_point deadline,
                         bool *timed_out) {
  auto event = queue_->take(deadline, timed_out);
  if (!event && !*timed_out) {
    join_all();
  }
  return event;
}

Result<FfmpegOutput>
FfmpegCommand::run(std::optional<std::chrono::milliseconds> limit) const {
  auto spawned = spawn();
  if (!spawned) {
    return spawned.failure();
  }
  const auto deadline = std::chrono::steady_clock::now() +
                        limit.value_or(std::chrono::milliseconds::zero());
  FfmpegOutput output;
  for (;;) {
    bool timed_out = false;
    auto event = limit ? spawned->events.next_until(deadline, &timed_out)
                       : spawned->events.next();
    if (timed_out) {
      (void)std::move(spawned->child).kill();
      while (spawned->events.next()) {
      }
      const auto ms = limit->count();
      return Error{"no answer after " + (ms % 1000 == 0
                                             ? std::to_string(ms / 1000) + " s"
                                             : std::to_string(ms) + " ms")};
    }
    if (!event) {
      break;
    }
    if (auto *line = std::get_if<StdoutLine>(&*event)) {
      output.stdout_bytes += line->bytes;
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

} // namespace snip::process
