/*
 * Keeps the list of files that may be served and translates between their paths and URLs. A path
 * gets a number once; the URL is built from the token, that number and the encoded file name, and
 * resolving takes the same three parts off a request again and checks each. One mutex guards both
 * maps, which are filled together so that they stay inverses of each other; the token is set at
 * construction and read without it.
 */
#include "server/media_registry.hpp"

#include "base/text.hpp"
#include "server/gobject_ptr.hpp"

#include <array>
#include <cstdio>
#include <glib.h>
#include <sys/random.h>

namespace snip::server {

namespace {

std::string random_token() {
  std::array<unsigned char, 16> bytes{};
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so it is called
  // until all 16 are there.
  while (got < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    }
  }
  std::string hex;
  for (const unsigned char b : bytes) {
    std::array<char, 3> two{};
    std::snprintf(two.data(), two.size(), "%02x", b);
    hex += two.data();
  }
  return hex;
}

// Compares in time independent of where the texts differ.
bool same(std::string_view a, std::string_view b) {
  // Only the length shows in the timing.
  if (a.size() != b.size()) {
    return false;
  }
  unsigned diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  }
  return diff == 0;
}

// The name the URL carries: the last component of the picked path.
} // namespace

MediaRegistry::MediaRegistry() : token_(random_token()) {}

std::string percent_encode(std::string_view s) {
  const GCharPtr out(
      g_uri_escape_string(std::string(s).c_str(), nullptr, FALSE));
  return out.get();
}

std::optional<std::string> percent_decode(std::string_view s) {
  const GCharPtr out(g_uri_unescape_string(std::string(s).c_str(), nullptr));
  if (!out) {
    return std::nullopt;
  }
  return std::string(out.get());
}

void MediaRegistry::allow(const std::string &path) {
  const std::lock_guard lock(mutex_);
  // Picking a file again keeps its number, so URLs already handed out go on working.
  if (ids_.contains(path)) {
    return;
  }
  // Nothing is ever removed, so the count plus one is always a fresh number, starting at 1.
  const std::uint64_t id = paths_.size() + 1;
  ids_[path] = id;
  paths_[id] = path;
}

Result<std::string> MediaRegistry::url_path(const std::string &path) const {
  const std::lock_guard lock(mutex_);
  const auto it = ids_.find(path);
  if (it == ids_.end()) {
    return Error{"the file was not chosen in the open dialog: " + path};
  }
  return "/" + token_ + "/" + std::to_string(it->second) + "/" +
         percent_encode(text::path_name(path));
}

std::optional<std::string>
MediaRegistry::resolve(std::string_view request_path) const {
  // The name may come encoded or already decoded; both compare decoded.
  if (!request_path.starts_with('/')) {
    return std::nullopt;
  }
  request_path.remove_prefix(1);
  const std::size_t a = request_path.find('/');
  if (a == std::string_view::npos || !same(request_path.substr(0, a), token_)) {
    return std::nullopt;
  }
  const std::string_view rest = request_path.substr(a + 1);
  const std::size_t b = rest.find('/');
  if (b == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string id_text(rest.substr(0, b));
  // Eighteen digits stay below the 64-bit limit of about 1.8e19, so stoull cannot throw on what
  // passes here.
  if (id_text.empty() ||
      id_text.find_first_not_of("0123456789") != std::string::npos ||
      id_text.size() > 18) {
    return std::nullopt;
  }
  const std::lock_guard lock(mutex_);
  const auto it = paths_.find(std::stoull(id_text));
  // A name that cannot be decoded gives nothing, which never equals a file name.
  if (it == paths_.end() ||
      percent_decode(rest.substr(b + 1)) != text::path_name(it->second)) {
    return std::nullopt;
  }
  return it->second;
}

} // namespace snip::server
