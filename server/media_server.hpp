#pragma once

#include "base/result.hpp"
#include "server/media_registry.hpp"
#include "server/moov_first.hpp"

#include "base/served.hpp"

#include <chrono>
#include <functional>
#include <glib.h>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace snip::server {

// A loopback HTTP server for the video player: the web view plays only
// http(s), file, blob and data URLs, and file URLs only inside its sandbox.
// GET and HEAD of allowed files, single byte ranges, read with pread in
// bounded chunks (a mapped file that shrinks would kill the process), on a
// thread and main context of its own so that a slow disk never stalls the
// window.
class MediaServer {
public:
  // What "?preview=WHAT" on an allowed file's URL answers: the body and
  // its type. Made on the server's thread.
  using Answer = Served;
  using PreviewMaker = std::function<Result<Answer>(const std::string &file,
                                                    std::string_view what)>;

  // Starts listening on 127.0.0.1 at a free port. Answers may be read by
  // the page at `page_origin` ("app://localhost"), and by no other.
  // Without `preview`, "?preview=" is not found.
  static Result<std::unique_ptr<MediaServer>>
  start(std::shared_ptr<MediaRegistry> registry, std::string page_origin = {},
        PreviewMaker preview = {});
  MediaServer(const MediaServer &) = delete;
  MediaServer &operator=(const MediaServer &) = delete;
  ~MediaServer();

  // Makes the preview answer "?preview=WHAT" on `url` would, on the
  // server's thread and in turn with its requests, for a page that takes
  // the bytes another way. `done` runs on that thread with the answer and
  // the time it took to make, and with an error, unmade, when `wanted`
  // says no by the time the answer's turn comes. A URL that is not an allowed
  // file's is refused as a request for it would be.
  using Made =
      std::function<void(Result<Answer>, std::chrono::milliseconds made)>;
  void make_preview(const std::string &url, std::string what,
                    std::function<bool()> wanted, Made done);

  [[nodiscard]] std::string origin() const; // "http://127.0.0.1:PORT"
  [[nodiscard]] Result<std::string> url_for(const std::string &path) const;
  [[nodiscard]] const MediaRegistry *registry() const {
    return registry_.get();
  }
  [[nodiscard]] const std::string &page_origin() const { return page_origin_; }
  [[nodiscard]] const PreviewMaker &preview() const { return preview_; }
  // On the server's thread, after a preview answer: the freed memory goes
  // back to the system once the answers have stopped for a moment (a
  // seek asks for several segments in a row, which reuse it).
  void give_back_memory_soon();
  // The same from any thread.
  void give_back_memory_later();
  // On the server's thread: how an allowed file is served, worked out once
  // for each size and change time; nothing for the file as it stands.
  std::shared_ptr<const FileView> view_of(const std::string &file, int fd,
                                          std::uint64_t size,
                                          std::int64_t changed_ns);

private:
  MediaServer() = default;

  std::shared_ptr<MediaRegistry> registry_;
  std::string page_origin_;
  PreviewMaker preview_;
  GMainContext *context_ = nullptr;
  GMainLoop *loop_ = nullptr;
  std::thread thread_;
  unsigned port_ = 0;
  GSource *give_back_ = nullptr; // the server's thread's alone
  struct KnownView {
    std::uint64_t size;
    std::int64_t changed_ns;
    std::shared_ptr<const FileView> view;
  };
  std::map<std::string, KnownView> views_; // the server's thread's alone
};

} // namespace snip::server
