#include "server/moov_first.hpp"

#include "base/iso_box.hpp"
#include "base/read_at.hpp"

#include <string_view>

namespace snip::server {

namespace {

// An index larger than this stays where it is (hours of many tracks are a
// few tens of megabytes).
constexpr std::uint64_t kMaxIndex = 256ULL << 20;
constexpr int kMaxTopBoxes = 4096;
constexpr int kMaxDepth = 8;

bool read_whole(int fd, std::uint64_t at, char *buf, std::size_t n) {
  const auto got = read_at(fd, buf, n, static_cast<long long>(at));
  return got && *got == n;
}

using iso::big_endian;
using iso::put_big_endian;

// A box of the file or of the index, where it starts.
struct Box : iso::BoxHeader {
  std::uint64_t at = 0;
};

std::optional<Box> box_at(std::string_view head, std::uint64_t at,
                          std::uint64_t end) {
  const auto header = iso::box_header(head, end - at);
  if (!header) {
    return std::nullopt;
  }
  return Box{*header, at};
}

bool printable(std::string_view type) {
  for (const char c : type) {
    if (c < 0x20 || c > 0x7e) {
      return false;
    }
  }
  return true;
}

// Where the media between `from` and `to` moves: `by` bytes later. Offsets
// into the index itself cannot be right and stop the move.
struct Shift {
  std::uint64_t from;
  std::uint64_t to;
  std::uint64_t by;
  std::uint64_t index_end;
  [[nodiscard]] std::optional<std::uint64_t> moved(std::uint64_t offset) const {
    if (offset >= from && offset < to) {
      return offset + by;
    }
    if (offset >= to && offset < index_end) {
      return std::nullopt;
    }
    return offset;
  }
};

// Moves the chunk offsets of the stco or co64 box at `box` in `index`.
bool shift_chunks(std::string &index, const Box &box, const Shift &shift,
                  int width) {
  const std::uint64_t table = box.at + box.header + 8;
  if (box.size < box.header + 8) {
    return false;
  }
  const std::uint64_t count = big_endian(&index[box.at + box.header + 4], 4);
  if (count > (box.size - box.header - 8) / static_cast<std::uint64_t>(width)) {
    return false;
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    char *entry = &index[table + i * static_cast<std::uint64_t>(width)];
    const auto moved = shift.moved(big_endian(entry, width));
    if (!moved || (width == 4 && *moved > 0xffffffffULL)) {
      return false;
    }
    put_big_endian(entry, *moved, width);
  }
  return true;
}

// Walks the boxes between `begin` and `end` of the index, into the ones
// that hold tracks' sample tables.
bool shift_boxes(std::string &index, std::uint64_t begin, std::uint64_t end,
                 const Shift &shift, int depth) {
  if (depth > kMaxDepth) {
    return false;
  }
  for (std::uint64_t at = begin; at < end;) {
    const auto box =
        box_at(std::string_view(index).substr(at, end - at), at, end);
    if (!box) {
      return false;
    }
    const std::string_view type = box->type;
    if (type == "mvex" || type == "saio") {
      // Fragments, or sample data placed by offsets this does not move.
      return false;
    }
    if (type == "trak" || type == "mdia" || type == "minf" || type == "stbl") {
      if (!shift_boxes(index, at + box->header, at + box->size, shift,
                       depth + 1)) {
        return false;
      }
    } else if (type == "stco" || type == "co64") {
      if (!shift_chunks(index, *box, shift, type == "stco" ? 4 : 8)) {
        return false;
      }
    }
    at += box->size;
  }
  return true;
}

} // namespace

std::optional<FileView> moov_first(int fd, std::uint64_t size) {
  std::optional<Box> first_media;
  std::optional<Box> index;
  char head[16];
  std::uint64_t at = 0;
  for (int n = 0; at < size; ++n) {
    const std::uint64_t available = size - at < 16 ? size - at : 16;
    if (n == kMaxTopBoxes || !read_whole(fd, at, head, available)) {
      return std::nullopt;
    }
    auto box = box_at(std::string_view(head, available), at, size);
    if (!box || !printable(box->type)) {
      return std::nullopt;
    }
    // The type points into `head`, which the next box overwrites.
    const std::string_view type = box->type;
    if (type == "moov") {
      if (index || !first_media) {
        return std::nullopt; // two indexes, or the index already first
      }
      index = box;
      index->type = "moov";
    } else if (type == "mdat" && !first_media) {
      first_media = box;
      first_media->type = "mdat";
    } else if (type == "moof") {
      return std::nullopt;
    }
    at += box->size;
  }
  if (!index || index->size > kMaxIndex) {
    return std::nullopt;
  }
  auto moved = std::make_shared<std::string>(index->size, '\0');
  if (!read_whole(fd, index->at, moved->data(), moved->size())) {
    return std::nullopt;
  }
  const Shift shift{first_media->at, index->at, index->size,
                    index->at + index->size};
  if (!shift_boxes(*moved, index->header, index->size, shift, 0)) {
    return std::nullopt;
  }
  FileView view;
  view.size = size;
  const std::uint64_t media = first_media->at;
  const std::uint64_t after = index->at + index->size;
  if (media > 0) {
    view.pieces.push_back({0, media, 0, nullptr});
  }
  view.pieces.push_back({media, index->size, 0, std::move(moved)});
  view.pieces.push_back(
      {media + index->size, index->at - media, media, nullptr});
  if (after < size) {
    view.pieces.push_back({after, size - after, after, nullptr});
  }
  return view;
}

} // namespace snip::server
