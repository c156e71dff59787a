#pragma once

#include "app/command_table.hpp"
#include "base/result.hpp"
#include "base/unique_fd.hpp"

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string_view>
#include <webkit/webkit.h>

namespace snip::server {
class MediaServer;
}

namespace snip::shell {

// "shell:preview_part" {url, what, id}: makes the media server's answer to
// "URL?preview=WHAT" and hands it to the page's extension as request `id`;
// answers the milliseconds it took to make once the bytes are sent.
// "shell:preview_drop" {id}: the page no longer wants request `id`.
// `view` gives the page's view, or nothing once the window is gone.
void add_preview_bytes(CommandTable &table, server::MediaServer &media,
                       std::function<WebKitWebView *()> view);

// The bytes in a new memory file, for another process to read.
Result<UniqueFd> memory_file(std::string_view bytes);

// Hands `fd` to the page's extension as request `id`'s bytes. Main thread.
Status send_to_page(WebKitWebView *view, std::uint64_t id, const UniqueFd &fd);

// Requests the page gave up on (a seek moved on): those not yet made are
// not made.
class DroppedRequests {
public:
  void drop(std::uint64_t id);
  // Whether `id` was dropped; it is forgotten either way.
  bool take(std::uint64_t id);

private:
  std::mutex mutex_;
  std::set<std::uint64_t> ids_;
};

} // namespace snip::shell
