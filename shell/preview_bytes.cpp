/*
 * Serves the page's requests for preview parts by copying the bytes into a memory file and sending
 * its descriptor to the page's extension. A part request starts the media server's work, whose
 * callback fills the file and then posts to the main thread, where the view is looked up and the
 * message sent. Drop requests share a locked, bounded set of ids with it, so a part given up in
 * time is not made.
 */
#include "shell/preview_bytes.hpp"

#include "app/args.hpp"
#include "base/os_error.hpp"
#include "server/gobject_ptr.hpp"
#include "server/media_server.hpp"
#include "shell/main_thread.hpp"
#include "shell/operations.hpp"
#include "shell/page_bytes.hpp"

#include <cerrno>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>

namespace snip::shell {

namespace {

// Drops that came after their request was made are never taken; the
// oldest go first.
constexpr std::size_t kMaxDropped = 64;

} // namespace

void add_preview_bytes(CommandTable &table, server::MediaServer &media,
                       std::function<WebKitWebView *()> view) {
  // Shared by both operations, which outlive this function inside the table.
  auto dropped = std::make_shared<DroppedRequests>();
  add_or_say(table, "shell:preview_drop",
             [dropped](const Json &args, const ReplyFn &reply) {
               auto id =
                   ArgReader("shell:preview_drop", args).whole_number("id");
               if (!id) {
                 reply(id.failure());
                 return;
               }
               dropped->drop(*id);
               reply(Json(nullptr));
             });
  add_or_say(
      table, "shell:preview_part",
      [&media, dropped, view = std::move(view)](const Json &args,
                                                const ReplyFn &reply) {
        const ArgReader reader("shell:preview_part", args);
        auto url = reader.text("url");
        auto what = reader.text("what");
        auto id = reader.whole_number("id");
        if (!url || !what || !id) {
          reply(!url ? url.failure() : !what ? what.failure() : id.failure());
          return;
        }
        // The first callback says whether the part is still wanted. Asking uses up the drop, so a
        // second ask for the same id would say yes.
        media.make_preview(
            *url, *what, [dropped, id = *id] { return !dropped->take(id); },
            // On the server's thread: the copy is made there, the send on the
            // main thread.
            [reply, view, id = *id](Result<server::MediaServer::Answer> answer,
                                    std::chrono::milliseconds made) {
              if (!answer) {
                reply(answer.failure());
                return;
              }
              auto fd = memory_file(answer->body);
              if (!fd) {
                reply(fd.failure());
                return;
              }
              // std::function needs a copyable callable, so the descriptor travels in a shared
              // pointer.
              post_to_main([reply, view, id, made,
                            fd = std::make_shared<UniqueFd>(std::move(*fd))] {
                // Looked up here and not earlier, because the window may close while the part is
                // being made.
                WebKitWebView *to = view();
                if (to == nullptr) {
                  reply(Error{"the window is gone"});
                  return;
                }
                auto sent = send_to_page(to, id, *fd);
                reply(sent ? Reply(Json(made.count())) : Reply(sent.failure()));
              });
            });
      });
}

Result<UniqueFd> memory_file(std::string_view bytes) {
  UniqueFd fd(::memfd_create("snipwright-preview", MFD_CLOEXEC));
  if (!fd) {
    return Error{"cannot make a memory file: " + os_error_text(errno)};
  }
  // A write may take fewer bytes than asked: if 4 of 10 go in, the loop goes on with the other 6.
  // Empty input gives an empty file. The file offset is left at the end, and a passed descriptor
  // shares it.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return Error{"cannot fill a memory file: " + os_error_text(errno)};
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return fd;
}

Status send_to_page(WebKitWebView *view, std::uint64_t id, const UniqueFd &fd) {
  // The list takes its own copy of the descriptor.
  const GObjectPtr<GUnixFDList> fds(g_unix_fd_list_new());
  GError *error = nullptr;
  if (g_unix_fd_list_append(fds.get(), fd.get(), &error) < 0) {
    Error e{std::string("cannot pass the memory file: ") + error->message};
    g_error_free(error);
    return e;
  }
  WebKitUserMessage *message = webkit_user_message_new_with_fd_list(
      page_bytes::kMessage, g_variant_new("(t)", static_cast<guint64>(id)),
      fds.get());
  // Takes the floating message.
  webkit_web_view_send_message_to_page(view, message, nullptr, nullptr,
                                       nullptr);
  // Success means the message was handed to WebKit; with no callback given, its arrival is not
  // reported.
  return ok_status();
}

void DroppedRequests::drop(std::uint64_t id) {
  const std::lock_guard lock(mutex_);
  ids_.insert(id);
  // The set is ordered by id, so adding 65 to 1 through 64 removes 1. The smallest is the oldest
  // only while the page numbers its requests upward.
  if (ids_.size() > kMaxDropped) {
    ids_.erase(ids_.begin());
  }
}

bool DroppedRequests::take(std::uint64_t id) {
  const std::lock_guard lock(mutex_);
  return ids_.erase(id) > 0;
}

} // namespace snip::shell
