#pragma once

#include "base/result.hpp"
#include "media/preview.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace snip {

// The preview of the file the player shows, from one open source: its
// plan and its segments, as the media server hands them to the page.
class PreviewCache {
public:
  struct Answer {
    std::string body;
    std::string content_type;
  };
  // `what`: "plan" (JSON), "init", or a media segment's number. Opening
  // another file closes the last one's source.
  Result<Answer> answer(const std::string &file, std::string_view what);

private:
  std::mutex mutex_;
  std::string file_;
  std::unique_ptr<media::PreviewSource> source_;
};

} // namespace snip
