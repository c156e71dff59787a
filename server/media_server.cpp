/*
 * Serves files and in-memory previews over HTTP on the loopback address, from one thread that runs
 * a GLib main loop. A request passes the method check, then the registry, then goes either to the
 * preview maker or to a byte range of the opened file, which is streamed a chunk at a time.
 * Requests, timers and the jobs of make_preview run in turn on the server's context, so the view
 * cache and the pending timer are used here without a lock. Work from other threads has to be
 * handed to that context. Shutdown stops the loop, joins the thread and only then releases what
 * the thread was using.
 */
#include "server/media_server.hpp"

#include "base/free_memory.hpp"
#include "base/unique_fd.hpp"
#include "server/gobject_ptr.hpp"
#include "server/http_range.hpp"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <libsoup/soup.h>
#include <pthread.h>
#include <sys/stat.h>

namespace snip::server {

namespace {

// The most that one read asks for and one append adds, 1,048,576 bytes.
constexpr std::uint64_t kChunk = 1 << 20;

// One response being written: the file and the bytes still to send. It
// lives until the message is finished.
struct Transfer {
  UniqueFd fd;
  // Offset of the next byte to send, counted in the view where there is one. It ends one past
  // `last`.
  std::uint64_t next;
  std::uint64_t last;                   // inclusive
  std::shared_ptr<const FileView> view; // none: the file as it stands
  // Needed after a failed read, where `next` has not passed `last`: without it the next signal
  // would try to read again.
  bool done = false;
};

// Up to `want` bytes of the view (or the file) at `at` into `buf`: how many,
// 0 at a file's end, -1 on an error.
ssize_t read_view(const Transfer &t, std::uint64_t at, char *buf,
                  std::uint64_t want) {
  // A position that no piece covers is read from the file at the same offset.
  std::uint64_t from = at;
  if (t.view) {
    for (const ViewPiece &piece : t.view->pieces) {
      // The first test guards the second: with `at` below `piece.at` the unsigned subtraction
      // would wrap round.
      if (at < piece.at || at - piece.at >= piece.length) {
        continue;
      }
      const std::uint64_t in = at - piece.at;
      // Stops at the piece's end, since the next piece may come from elsewhere. For a piece at 100
      // of length 50, a read at 120 for 100 bytes has `in` 20 and gets 30; the caller comes back
      // for 150.
      const std::uint64_t n =
          piece.length - in < want ? piece.length - in : want;
      if (piece.made) {
        piece.made->copy(buf, n, in);
        return static_cast<ssize_t>(n);
      }
      // The piece is a stretch of the file at another offset, so the read below goes there, cut to
      // the piece.
      from = piece.from + in;
      want = n;
      break;
    }
  }
  ssize_t n = 0;
  do {
    // pread takes its offset with each call and may return fewer bytes than asked, which the
    // caller allows for.
    n = ::pread(t.fd.get(), buf, want, static_cast<off_t>(from));
  } while (n < 0 && errno == EINTR);
  return n;
}

// Called once by stream_file and then after each written chunk. Each call appends one more chunk
// or completes the body, so the client's pace sets the pace of reading.
void append_next_chunk(SoupServerMessage *msg, Transfer *t) {
  SoupMessageBody *body = soup_server_message_get_response_body(msg);
  if (t->done || t->next > t->last) {
    t->done = true;
    soup_message_body_complete(body);
    return;
  }
  // `next` is at most `last` here, so the difference cannot wrap. For bytes 0 to 1,499,999 the
  // first call wants 1,048,576, the second 451,424, and the third finds `next` past `last` and
  // completes the body.
  const std::uint64_t want =
      t->last - t->next + 1 < kChunk ? t->last - t->next + 1 : kChunk;
  // Comes from g_malloc because the body takes the buffer over below and releases it with g_free.
  auto *buf = static_cast<char *>(g_malloc(want));
  const ssize_t n = read_view(*t, t->next, buf, want);
  if (n <= 0) {
    // The file shrank or failed under us: the promised length can never
    // be sent, so the connection is cut and the player sees it at once.
    g_free(buf);
    t->done = true;
    if (GSocket *socket = soup_server_message_get_socket(msg)) {
      g_socket_shutdown(socket, TRUE, TRUE, nullptr);
    }
    soup_message_body_complete(body);
    return;
  }
  // Advances by what was read, not by what was wanted, so a short read leaves no gap.
  t->next += static_cast<std::uint64_t>(n);
  soup_message_body_append_take(body, reinterpret_cast<guchar *>(buf),
                                static_cast<gsize>(n));
}

// The modification time as one number, so that two changes within a second still differ: 2 s and 5
// ns give 2000000005. The seconds are widened to 64 bits before the multiplication.
std::int64_t changed_ns(const struct stat &st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 +
         st.st_mtim.tv_nsec;
}

void set_status(SoupServerMessage *msg, unsigned status) {
  soup_server_message_set_status(msg, status, nullptr);
}

// The preview's plan or one of its segments, made whole in memory.
void answer_preview(const MediaServer &server, SoupServerMessage *msg,
                    const std::string &file, const char *what) {
  // The preview maker may be an empty function, and calling that would throw.
  if (!server.preview()) {
    set_status(msg, SOUP_STATUS_NOT_FOUND);
    return;
  }
  const auto asked = std::chrono::steady_clock::now();
  // Runs on the server's thread, so other requests and running transfers wait until the answer is
  // made.
  auto answer = server.preview()(file, what);
  // How long the core took, apart from the transfer, for the page's log.
  const auto made = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - asked);
  // For 350 ms this is "make;dur=350". It is added before the result is checked, so a failed
  // preview reports its time too.
  const std::string timing = "make;dur=" + std::to_string(made.count());
  soup_message_headers_append(soup_server_message_get_response_headers(msg),
                              "Server-Timing", timing.c_str());
  if (!answer) {
    set_status(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR);
    // Copied, because `answer` is gone when this function returns while the body is written later.
    soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_COPY,
                                     answer.error().data(),
                                     answer.error().size());
    return;
  }
  set_status(msg, SOUP_STATUS_OK);
  SoupMessageHeaders *headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_set_content_type(headers, answer->content_type.c_str(),
                                        nullptr);
  soup_message_headers_set_encoding(headers, SOUP_ENCODING_CONTENT_LENGTH);
  soup_message_headers_set_content_length(
      headers, static_cast<goffset>(answer->body.size()));
  // The segment's bytes are handed over, not copied: tens of megabytes.
  auto *body = new std::string(std::move(answer->body));
  // The bytes point into the heap string, which therefore has to live until the last reference to
  // them is dropped; the callback deletes it then.
  GBytes *bytes = g_bytes_new_with_free_func(
      body->data(), body->size(),
      [](gpointer owned) { delete static_cast<std::string *>(owned); }, body);
  soup_message_body_append_bytes(soup_server_message_get_response_body(msg),
                                 bytes);
  g_bytes_unref(bytes);
}

// The page's own requests (the diagnostic one, the preview's) read the
// answer.
void allow_page(const MediaServer &server, SoupMessageHeaders *request,
                SoupMessageHeaders *response) {
  const char *origin = soup_message_headers_get_one(request, "Origin");
  // An exact match with the configured origin is required; with no origin configured, no page is
  // let in.
  if (origin != nullptr && !server.page_origin().empty() &&
      server.page_origin() == origin) {
    soup_message_headers_append(response, "Access-Control-Allow-Origin",
                                origin);
    // Without this a browser hides these headers from the page's script.
    soup_message_headers_append(response, "Access-Control-Expose-Headers",
                                "Content-Length, Content-Range, Server-Timing");
    soup_message_headers_append(response, "Vary", "Origin");
  }
}

// The status and headers of a range of a file of `size` bytes; false
// where the range cannot be served (its answer set).
bool answer_range(SoupServerMessage *msg, SoupMessageHeaders *response,
                  const ByteRange &range, std::uint64_t size) {
  soup_message_headers_append(response, "Accept-Ranges", "bytes");
  switch (range.kind) {
  case ByteRange::Kind::Unsatisfiable: {
    set_status(msg, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE);
    const GCharPtr value(g_strdup_printf("bytes */%" G_GUINT64_FORMAT,
                                         static_cast<guint64>(size)));
    soup_message_headers_append(response, "Content-Range", value.get());
    return false;
  }
  case ByteRange::Kind::Partial:
    set_status(msg, SOUP_STATUS_PARTIAL_CONTENT);
    soup_message_headers_set_content_range(
        response, static_cast<goffset>(range.first),
        static_cast<goffset>(range.last), static_cast<goffset>(size));
    break;
  case ByteRange::Kind::Whole:
    set_status(msg, SOUP_STATUS_OK);
    break;
  }
  // Both ends are inclusive, so 0 to 499 is 500 bytes. That form cannot express an empty file,
  // where 0 to 0 would count as 1.
  const std::uint64_t length = size == 0 ? 0 : range.last - range.first + 1;
  soup_message_headers_set_content_type(response, "application/octet-stream",
                                        nullptr);
  soup_message_headers_set_encoding(response, SOUP_ENCODING_CONTENT_LENGTH);
  soup_message_headers_set_content_length(response,
                                          static_cast<goffset>(length));
  return true;
}

// A file's bytes, streamed a chunk at a time: the next one is read when
// the last is sent.
void stream_file(MediaServer &server, SoupServerMessage *msg,
                 const std::string &file, UniqueFd fd, const struct stat &st,
                 const ByteRange &range) {
  const auto size = static_cast<std::uint64_t>(st.st_size);
  SoupMessageBody *body = soup_server_message_get_response_body(msg);
  // Lets libsoup drop each chunk once it is written; otherwise the whole range would pile up in
  // memory.
  soup_message_body_set_accumulate(body, FALSE);
  // Worked out before the descriptor moves into the transfer.
  auto view = server.view_of(file, fd.get(), size, changed_ns(st));
  auto *transfer =
      new Transfer{std::move(fd), range.first, range.last, std::move(view)};
  g_signal_connect(msg, "wrote-chunk",
                   G_CALLBACK(+[](SoupServerMessage *m, Transfer *t) {
                     append_next_chunk(m, t);
                   }),
                   transfer);
  // The message owns the transfer from here, so the descriptor is closed and the view released
  // with the message, also when the client leaves half-way.
  g_object_set_data_full(G_OBJECT(msg), "snip-transfer", transfer,
                         [](gpointer t) { delete static_cast<Transfer *>(t); });
  // The first chunk starts the chain, as the signal comes only after a chunk has been written.
  append_next_chunk(msg, transfer);
}

void handle(SoupServer * /*server*/, SoupServerMessage *msg, const char *path,
            GHashTable *query, gpointer data) {
  auto *server = static_cast<MediaServer *>(data);
  // A segment's buffers, or a range's chunks, are freed once written.
  server->give_back_memory_soon();
  const MediaRegistry *registry = server->registry();
  const char *method = soup_server_message_get_method(msg);
  const bool head = g_strcmp0(method, "HEAD") == 0;
  if (!head && g_strcmp0(method, "GET") != 0) {
    set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED);
    soup_message_headers_append(soup_server_message_get_response_headers(msg),
                                "Allow", "GET, HEAD");
    return;
  }
  const char *raw_path = g_uri_get_path(soup_server_message_get_uri(msg));
  // The path as it was sent is preferred; the handler's own argument is used only when the URI has
  // none. Nothing is opened or made for a path the registry does not resolve.
  const auto file = registry->resolve(raw_path != nullptr ? raw_path : path);
  if (!file) {
    set_status(msg, SOUP_STATUS_NOT_FOUND);
    return;
  }
  SoupMessageHeaders *request = soup_server_message_get_request_headers(msg);
  SoupMessageHeaders *response = soup_server_message_get_response_headers(msg);
  allow_page(*server, request, response);
  const auto *what =
      query != nullptr
          ? static_cast<const char *>(g_hash_table_lookup(query, "preview"))
          : nullptr;
  if (what != nullptr) {
    answer_preview(*server, msg, *file, what);
    return;
  }
  UniqueFd fd(::open(file->c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  // Checked on the open descriptor, so size, time and bytes belong to the same file even if the
  // path is replaced meanwhile. A directory can be opened for reading too, hence the test for a
  // regular file.
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    set_status(msg, SOUP_STATUS_NOT_FOUND);
    return;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const char *range_header = soup_message_headers_get_one(request, "Range");
  const ByteRange range = parse_range(
      range_header != nullptr ? std::optional<std::string_view>(range_header)
                              : std::nullopt,
      size);
  // answer_range has to come first, since it sets the status and headers that a HEAD request and
  // an empty file need as well.
  if (!answer_range(msg, response, range, size) || head || size == 0) {
    return;
  }
  stream_file(*server, msg, *file, std::move(fd), st, range);
}

// How long the preview's freed memory stays for reuse after the last
// answer: a seek after a pause of a few seconds made its part at a page
// fault every 4 KB once it had gone back (a seek 3 s after opening took
// 0.8 s against 0.45-0.55 s with it kept).
constexpr guint kGiveBackAfterMs = 10000;

} // namespace

// Restarts the wait on each call, so memory goes back only after a quiet period. It has to run on
// the server's context, because `give_back_` has no lock.
void MediaServer::give_back_memory_soon() {
  if (give_back_ != nullptr) {
    g_source_destroy(give_back_);
  }
  GSource *later = g_timeout_source_new(kGiveBackAfterMs);
  g_source_set_callback(
      later,
      [](gpointer self) {
        // Cleared because the source is destroyed once this returns; the next call would otherwise
        // destroy a dead source.
        static_cast<MediaServer *>(self)->give_back_ = nullptr;
        give_back_free_memory();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_source_attach(later, context_);
  // The context holds it from here; the pointer only until it runs or is
  // replaced.
  g_source_unref(later);
  give_back_ = later;
}

// The form for other threads: it passes the call to the server's context.
void MediaServer::give_back_memory_later() {
  g_main_context_invoke(
      context_,
      [](gpointer self) {
        static_cast<MediaServer *>(self)->give_back_memory_soon();
        return G_SOURCE_REMOVE;
      },
      this);
}

std::shared_ptr<const FileView> MediaServer::view_of(const std::string &file,
                                                     int fd, std::uint64_t size,
                                                     std::int64_t changed_ns) {
  // A view is reused while size and modification time are unchanged; otherwise the entry is
  // replaced. Transfers under way keep the old view through their shared pointer.
  const auto known = views_.find(file);
  if (known != views_.end() && known->second.size == size &&
      known->second.changed_ns == changed_ns) {
    return known->second.view;
  }
  std::shared_ptr<const FileView> view;
  if (auto moved = moov_first(fd, size)) {
    view = std::make_shared<const FileView>(std::move(*moved));
  }
  // A null view is stored too, so a file for which moov_first gives nothing is not examined again
  // on each request.
  views_[file] = KnownView{size, changed_ns, view};
  return view;
}

// Returns only once the thread has reported its port or an error, so a returned server is already
// listening.
Result<std::unique_ptr<MediaServer>>
MediaServer::start(std::shared_ptr<MediaRegistry> registry,
                   std::string page_origin, PreviewMaker preview) {
  std::unique_ptr<MediaServer> server(new MediaServer());
  server->registry_ = std::move(registry);
  server->page_origin_ = std::move(page_origin);
  server->preview_ = std::move(preview);
  server->context_ = g_main_context_new();
  server->loop_ = g_main_loop_new(server->context_, FALSE);
  // Lives in this call's frame and is captured by reference, so the thread may use it only to
  // report once, before port.get() returns.
  std::promise<Result<unsigned>> started;
  auto port = started.get_future();
  server->thread_ = std::thread([s = server.get(), &started] {
    // Named so that its reads can be told apart (top, /proc/PID/task).
    pthread_setname_np(pthread_self(), "media-server");
    // Makes libsoup attach its sockets to this context instead of the global default one.
    g_main_context_push_thread_default(s->context_);
    const GObjectPtr<SoupServer> soup(SOUP_SERVER(g_object_new(
        SOUP_TYPE_SERVER, "server-header", "Snipwright", nullptr)));
    soup_server_add_handler(soup.get(), nullptr, handle, s, nullptr);
    GError *error = nullptr;
    // Port 0 lets the system choose a free port, which is read back from the server's URIs below.
    if (!soup_server_listen_local(soup.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY,
                                  &error)) {
      started.set_value(Error{error->message});
      g_error_free(error);
      g_main_context_pop_thread_default(s->context_);
      return;
    }
    GSList *uris = soup_server_get_uris(soup.get());
    const unsigned p = uris != nullptr ? static_cast<unsigned>(g_uri_get_port(
                                             static_cast<GUri *>(uris->data)))
                                       : 0;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    started.set_value(p);
    g_main_loop_run(s->loop_);
    soup_server_disconnect(soup.get());
    g_main_context_pop_thread_default(s->context_);
  });
  auto listening = port.get();
  if (!listening) {
    // Dropping `server` on this path runs the destructor, which joins the thread.
    return Error{"the media server cannot listen: " + listening.error()};
  }
  server->port_ = *listening;
  return server;
}

MediaServer::~MediaServer() {
  if (loop_ != nullptr) {
    // Queued on the server's own context, so it also works before the
    // loop has started running.
    g_main_context_invoke(
        context_,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop *>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
  }
  if (thread_.joinable()) {
    // The thread uses the loop and the context until it ends, so both are released only after the
    // join.
    thread_.join();
  }
  if (loop_ != nullptr) {
    g_main_loop_unref(loop_);
  }
  if (context_ != nullptr) {
    // Sources still queued go with the last reference without running. A preview job among them is
    // deleted, and its `done` is not called.
    g_main_context_unref(context_);
  }
}

// Makes a preview without an HTTP request. `done` is called on the server's thread, so it should
// return quickly.
void MediaServer::make_preview(const std::string &url, std::string what,
                               std::function<bool()> wanted, Made done) {
  struct Job {
    MediaServer *server;
    std::string url, what;
    std::function<bool()> wanted;
    Made done;
  };
  auto *job =
      new Job{this, url, std::move(what), std::move(wanted), std::move(done)};
  g_main_context_invoke_full(
      context_, G_PRIORITY_DEFAULT,
      [](gpointer data) {
        const Job &j = *static_cast<Job *>(data);
        // Asked when the job's turn comes, not when it is queued, so requests outdated during a
        // long preview cost almost nothing. An empty `wanted` means the job is run.
        if (j.wanted && !j.wanted()) {
          j.done(Error{"no longer wanted"}, {});
          return G_SOURCE_REMOVE;
        }
        j.server->give_back_memory_soon();
        // The slash ends the port number: without it, port 80 would also match a URL on port 8080.
        const std::string origin = j.server->origin() + "/";
        std::optional<std::string> file;
        if (j.url.rfind(origin, 0) == 0) {
          file = j.server->registry()->resolve(
              std::string_view(j.url).substr(origin.size() - 1));
        }
        if (!file || !j.server->preview()) {
          j.done(Error{"not found"}, {});
          return G_SOURCE_REMOVE;
        }
        const auto asked = std::chrono::steady_clock::now();
        auto answer = j.server->preview()(*file, j.what);
        j.done(std::move(answer),
               std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - asked));
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<Job *>(data); });
}

std::string MediaServer::origin() const {
  // Has no slash at the end, because the registry's paths begin with one.
  return "http://127.0.0.1:" + std::to_string(port_);
}

Result<std::string> MediaServer::url_for(const std::string &path) const {
  auto p = registry_->url_path(path);
  if (!p) {
    return p;
  }
  return origin() + *p;
}

} // namespace snip::server
