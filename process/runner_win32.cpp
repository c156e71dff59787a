/*
 * Starts a child process on Windows and turns what it writes into one stream of events. Three
 * threads share an EventQueue: one per pipe cuts the bytes into lines, and one waits for the
 * process and queues its end after both readers are done. The caller takes events on its own
 * thread and joins the workers once the stream ends. Dropping the receiver early abandons the
 * queue first and then joins.
 */
#include "process/runner.hpp"

#include "process/child.hpp"
#include "process/event_queue.hpp"
#include "process/line_cutter.hpp"

#include <array>
#include <system_error>
#include <thread>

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
      // A last line without a newline goes out before the failure that ended the reading.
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

// Windows has no one call that waits on pipes and a process together:
// each pipe has a reading thread, and a third waits for the end; a one-slot
// queue hands their events to the reader.
struct ChildEvents::State {
  std::shared_ptr<EventQueue> queue;
  std::vector<std::thread> threads;

  State(std::shared_ptr<EventQueue> q, std::vector<std::thread> ts)
      : queue(std::move(q)), threads(std::move(ts)) {}
  State(const State &) = delete;
  State &operator=(const State &) = delete;
  ~State() {
    // Abandoning comes before joining: a thread held up by the full queue could not end while
    // nobody takes from it.
    queue->abandon();
    join_all();
  }
  void join_all() {
    for (auto &t : threads) {
      if (t.joinable()) {
        t.join();
      }
    }
  }
};

ChildEvents::ChildEvents(std::unique_ptr<State> state)
    : state_(std::move(state)) {}

ChildEvents::ChildEvents(ChildEvents &&other) noexcept = default;

ChildEvents::~ChildEvents() = default;

std::optional<ChildEvent> ChildEvents::next() {
  auto event = state_->queue->take();
  // No event means the stream has ended, so the threads have nothing left to put and can be
  // joined.
  if (!event) {
    state_->join_all();
  }
  return event;
}

std::optional<ChildEvent>
ChildEvents::next_until(std::chrono::steady_clock::time_point deadline,
                        bool *timed_out) {
  auto event = state_->queue->take(deadline, timed_out);
  // A timeout also gives no event, but then the threads are still at work and joining them would
  // block past the deadline.
  if (!event && !*timed_out) {
    state_->join_all();
  }
  return event;
}

Result<Spawned> Command::spawn() const {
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
      // The process can end while its last lines are still in the pipes; waiting here keeps the
      // exit event behind every line.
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
      // Index 0 is the waiting thread, not a reader. If the third start fails, size is 2 and one
      // reader is counted as done; if the first fails, both are.
      if (i > 0) {
        queue->reader_done();
      }
    }
    queue->abandon();
    (void)process->kill();
    {
      const ChildEvents cleanup(
          std::make_unique<ChildEvents::State>(queue, std::move(threads)));
    }
    return Error{std::string("cannot start the reading threads: ") + e.what()};
  }
  return Spawned{Child(std::move(process)),
                 ChildEvents(std::make_unique<ChildEvents::State>(
                     std::move(queue), std::move(threads)))};
}

} // namespace snip::process
