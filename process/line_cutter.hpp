#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace snip::process {

// Cuts a byte stream into lines the way the runner promises its callers:
// within one buffer fill a line feed ends a line; only when the rest of the
// fill holds no line feed does a carriage return end one. Line ends stay on
// the line, and a line has no length limit.
class LineCutter {
public:
  // Feeds one buffer fill; `emit(std::string&&)` receives each whole line.
  template <class Emit> void feed(std::string_view fill, Emit &&emit) {
    while (!fill.empty()) {
      std::size_t cut = fill.find('\n');
      if (cut == std::string_view::npos) {
        cut = fill.find('\r');
      }
      if (cut == std::string_view::npos) {
        pending_.append(fill);
        return;
      }
      pending_.append(fill.substr(0, cut + 1));
      fill.remove_prefix(cut + 1);
      emit(std::exchange(pending_, std::string{}));
    }
  }

  // At the end of the stream, bytes not yet delivered form a last line.
  template <class Emit> void finish(Emit &&emit) {
    if (!pending_.empty()) {
      emit(std::exchange(pending_, std::string{}));
    }
  }

private:
  std::string pending_;
};

} // namespace snip::process
