/*
 * Gives each allowed file an id and a URL path of the form /token/id/name, and turns such a path
 * back into the file. Two maps, path to id and id to path, are filled together by allow and read
 * by url_path and resolve, all under one mutex. A path must go through allow before url_path will
 * answer for it.
 */
#include "shell/media_registry.hpp"

#include "media/probe.hpp"

#include <array>
#include <cstdio>
#include <sys/random.h>

namespace snip::shell {

namespace {

// Sixteen random bytes become 32 lowercase hex digits, which need no escaping in a URL.
std::string random_token() {
  std::array<unsigned char, 16> bytes{};
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked for, so the loop goes on from where the last call
  // stopped.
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
  if (a.size() != b.size()) {
    return false;
  }
  unsigned diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Differences are gathered with OR and tested after the loop; an early return would make the
    // time depend on the first mismatch.
    diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  }
  return diff == 0;
}

} // namespace

MediaRegistry::MediaRegistry() : token_(random_token()) {}

// Works byte by byte, so a space becomes %20 and a two-byte UTF-8 letter becomes two escapes. A
// slash is escaped too, which keeps the name a single path segment.
std::string percent_encode(std::string_view s) {
  std::string out;
  for (const char c : s) {
    // Without this, a byte above 127 could be negative as a char and print as a longer hex number.
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
        (u >= '0' && u <= '9') || u == '-' || u == '.' || u == '_' ||
        u == '~') {
      out += c;
    } else {
      std::array<char, 4> hex{};
      std::snprintf(hex.data(), hex.size(), "%%%02X", u);
      out += hex.data();
    }
  }
  return out;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto hex = [](char c) {
      return c >= '0' && c <= '9'   ? c - '0'
             : c >= 'a' && c <= 'f' ? c - 'a' + 10
             : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                    : -1;
    };
    // Only a % followed by two hex digits is decoded; "100%" and "%2G" pass through unchanged.
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 &&
        hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

void MediaRegistry::allow(const std::string &path) {
  const std::lock_guard lock(mutex_);
  // Allowing a file again keeps its id, so URLs already handed out for it go on working.
  if (ids_.contains(path)) {
    return;
  }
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
         percent_encode(media::file_name_of(path));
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
  // Digits only, and at most 18 of them, always fit in 64 bits, so std::stoull below cannot throw.
  if (id_text.empty() ||
      id_text.find_first_not_of("0123456789") != std::string::npos ||
      id_text.size() > 18) {
    return std::nullopt;
  }
  const std::lock_guard lock(mutex_);
  const auto it = paths_.find(std::stoull(id_text));
  // The id alone picks the file, but the name must match as well, or nothing is returned.
  if (it == paths_.end() ||
      percent_decode(rest.substr(b + 1)) != media::file_name_of(it->second)) {
    return std::nullopt;
  }
  return it->second;
}

} // namespace snip::shell
