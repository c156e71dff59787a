#pragma once

#include "base/result.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace snip::server {

// The files the media server may serve: only those the user picked in the
// open dialog, each under a URL that holds this run's random 128-bit token.
class MediaRegistry {
public:
  MediaRegistry(); // draws the token
  explicit MediaRegistry(std::string token) : token_(std::move(token)) {}

  // Lets the server serve `path` (called when the user picks it).
  void allow(const std::string &path);

  // "/TOKEN/ID/NAME" for an allowed path; an error for any other.
  Result<std::string> url_path(const std::string &path) const;

  // The file behind a request path; nothing unless the token, the id and
  // the name all match an allowed file.
  std::optional<std::string> resolve(std::string_view request_path) const;

  [[nodiscard]] const std::string &token() const { return token_; }

private:
  std::string token_;
  mutable std::mutex mutex_;
  std::map<std::string, std::uint64_t> ids_; // path -> id
  std::map<std::uint64_t, std::string> paths_;
};

// Percent-encodes everything but unreserved characters, and back; a
// decoding that would hold a NUL gives nothing.
std::string percent_encode(std::string_view s);
std::optional<std::string> percent_decode(std::string_view s);

} // namespace snip::server
