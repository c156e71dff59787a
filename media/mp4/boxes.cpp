/*
 * Reads and writes the box structure of MP4 files. find_movie walks the top-level boxes by their
 * headers and read_movie loads the movie box it found; children, child and path then go down
 * through it with Reader, which checks bounds and remembers a read past the end. Writer builds
 * boxes in memory, filling in a box's size when it is closed. An empty answer means that the file
 * is not of the simple kind handled here.
 */
#include "media/mp4/boxes.hpp"

#include "base/iso_box.hpp"
#include "base/read_at.hpp"

namespace snip::media::mp4 {

namespace {

// Movie boxes of a few hours hold some megabytes; a larger one is not
// read here.
constexpr std::uint64_t kMaxMovieBox = 512ULL << 20U;

bool read_whole(int fd, long long offset, void *out, std::size_t n) {
  const auto got = read_at(fd, out, n, offset);
  // A short read counts as a failure, so callers never see a half-filled buffer.
  return got && *got == n;
}

} // namespace

std::uint8_t Reader::u8(std::size_t at) {
  // A read past the end gives 0 and clears ok_, which no later read sets again: a caller can read
  // several fields and check once.
  if (at >= n_) {
    ok_ = false;
    return 0;
  }
  return p_[at];
}

std::uint32_t Reader::u32(std::size_t at) {
  if (at + 4 > n_) {
    ok_ = false;
    return 0;
  }
  return static_cast<std::uint32_t>(p_[at]) << 24U |
         static_cast<std::uint32_t>(p_[at + 1]) << 16U |
         static_cast<std::uint32_t>(p_[at + 2]) << 8U | p_[at + 3];
}

std::uint64_t Reader::u64(std::size_t at) {
  return static_cast<std::uint64_t>(u32(at)) << 32U | u32(at + 4);
}

std::string_view Reader::type(std::size_t at) const {
  return at + 4 <= n_
             ? std::string_view(reinterpret_cast<const char *>(p_ + at), 4)
             : std::string_view();
}

std::string_view Reader::rest(std::size_t at) const {
  return at <= n_ ? std::string_view(reinterpret_cast<const char *>(p_ + at),
                                     n_ - at)
                  : std::string_view();
}

Reader Reader::sub(std::size_t at, std::size_t n) const {
  // Compared by subtraction, as `at + n` could wrap round for a huge `n`. A range that does not
  // fit gives an empty reader.
  if (at > n_ || n > n_ - at) {
    return {p_, 0};
  }
  return {p_ + at, n};
}

std::vector<Box> children(Reader r) {
  std::vector<Box> out;
  std::size_t at = 0;
  while (at < r.size()) {
    const std::string_view rest = r.rest(at);
    const auto box = iso::box_header(rest, rest.size());
    // A header that cannot be read ends the walk, and the boxes found before it are still
    // answered.
    if (!box) {
      break;
    }
    out.push_back({box->type, r.sub(at + box->header, box->size - box->header),
                   rest.substr(0, box->size)});
    at += box->size;
  }
  return out;
}

std::optional<Reader> child(Reader r, std::string_view type) {
  for (const Box &b : children(r)) {
    // The first box of the type wins; later ones are passed over.
    if (b.type == type) {
      return b.body;
    }
  }
  return std::nullopt;
}

std::optional<Reader> path(Reader r,
                           std::initializer_list<std::string_view> types) {
  std::optional<Reader> at = r;
  for (const auto t : types) {
    // Each step looks only inside the body of the box found before it; with no types the answer is
    // `r` itself.
    at = child(*at, t);
    if (!at) {
      return std::nullopt;
    }
  }
  return at;
}

std::optional<EditList> read_edit_list(Reader elst) {
  EditList e;
  const bool wide = elst.version() == 1;
  const std::uint32_t n = elst.u32(4);
  // An entry is a length, a time and a four-byte rate: 8 + 8 + 4 bytes in version 1, otherwise 4 +
  // 4 + 4. Entries start at 8, after the version with its flags and the count.
  const std::size_t entry = wide ? 20 : 12;
  // A count larger than the box holds stops at the first read past the end, and the check after
  // the loop then refuses the list.
  for (std::uint32_t i = 0; i < n && elst.ok(); ++i) {
    const std::size_t at = 8 + std::size_t{i} * entry;
    const std::uint64_t length = wide ? elst.u64(at) : elst.u32(at);
    // The narrow time goes through a signed 32-bit type, so that 0xffffffff becomes -1, the mark
    // of an empty edit.
    const std::int64_t time = wide
                                  ? static_cast<std::int64_t>(elst.u64(at + 8))
                                  : static_cast<std::int32_t>(elst.u32(at + 4));
    const std::uint32_t rate = elst.u32(at + (wide ? 16 : 8));
    // Empty edits before the shown one only delay it, so their lengths add up: two of 500 give
    // 1000.
    if (time == -1 && !e.shifted) {
      e.empty_length += length;
      continue;
    }
    // One shown part at normal speed is accepted (0x10000 is 1.0 in 16.16 fixed point). Any entry
    // after it, even an empty one, refuses the list.
    if (e.shifted || rate != 0x10000 || time < 0) {
      return std::nullopt;
    }
    e.shifted = true;
    e.media_time = time;
    e.shown_length = length;
  }
  if (!elst.ok()) {
    return std::nullopt;
  }
  return e;
}

std::optional<MovieBox> find_movie(int fd, long long size) {
  long long at = 0;
  std::optional<MovieBox> movie;
  std::string file_type;
  for (int boxes = 0; at + 8 <= size && boxes < 100000; ++boxes) {
    // Sixteen bytes cover the plain 8-byte header and the 64-bit size that may follow it; near the
    // end of the file fewer are read.
    char h[16];
    const std::size_t n =
        size - at < 16 ? static_cast<std::size_t>(size - at) : 16;
    if (!read_whole(fd, at, h, n)) {
      return std::nullopt;
    }
    // A box that runs past the end is a file cut short: read the slow
    // way, which tells how far it goes.
    const auto header = iso::box_header(std::string_view(h, n),
                                        static_cast<std::uint64_t>(size - at));
    if (!header) {
      return std::nullopt;
    }
    const std::uint64_t box = header->size;
    const std::string_view type = header->type;
    // The first box tells whether this is such a file at all: any type but these ends the search.
    if (boxes == 0 && type != "ftyp" && type != "moov" && type != "wide" &&
        type != "free" && type != "mdat" && type != "skip") {
      return std::nullopt;
    }
    // Fragments keep sample tables outside the movie box, and with two movie boxes it is unclear
    // which one counts, so both are refused.
    if (type == "moof" || (type == "moov" && movie)) {
      return std::nullopt;
    }
    if (type == "moov") {
      // The offset and size are those of the body, without the header.
      movie = MovieBox{at + static_cast<long long>(header->header),
                       box - header->header,
                       {}};
    }
    if (boxes == 0 && type == "ftyp" && box <= 4096) {
      // Kept whole, with its header; a larger one is left out and file_type stays empty.
      file_type.resize(box);
      if (!read_whole(fd, at, file_type.data(), file_type.size())) {
        return std::nullopt;
      }
    }
    at += static_cast<long long>(
        std::min<std::uint64_t>(box, static_cast<std::uint64_t>(size)));
  }
  if (!movie || movie->size > kMaxMovieBox ||
      movie->offset + static_cast<long long>(movie->size) > size) {
    return std::nullopt;
  }
  movie->file_type = std::move(file_type);
  return movie;
}

std::optional<std::vector<std::uint8_t>> read_movie(int fd,
                                                    const MovieBox &movie) {
  // find_movie has capped the size at 512 MiB, which bounds this buffer.
  std::vector<std::uint8_t> bytes(movie.size);
  if (!read_whole(fd, movie.offset, bytes.data(), bytes.size())) {
    return std::nullopt;
  }
  return bytes;
}

std::size_t Writer::open(std::string_view type) {
  const std::size_t at = out_.size();
  // Holds the size's place until close. The answer is an offset and not a pointer, because the
  // buffer may move as it grows.
  u32(0);
  bytes(type);
  return at;
}

std::size_t Writer::open_full(std::string_view type, std::uint8_t version,
                              std::uint32_t flags) {
  const std::size_t at = open(type);
  // The version takes the top byte and the flags the lower three: version 1 with flags 7 is
  // 0x01000007.
  u32(static_cast<std::uint32_t>(version) << 24U | (flags & 0xffffffU));
  return at;
}

void Writer::close(std::size_t at) {
  // The size runs from the box's start to the end of the buffer, so close a box after its children
  // and before its next sibling. Opened at 100 with 20 bytes of body, it gets 28. The field has 4
  // bytes, so a box must stay below 4 GiB.
  iso::put_big_endian(out_.data() + at, out_.size() - at, 4);
}

void Writer::put(std::uint64_t v, int bytes) {
  const std::size_t at = out_.size();
  // The buffer grows first, and the pointer is taken only after that, since growing may move the
  // data.
  out_.resize(at + static_cast<std::size_t>(bytes));
  iso::put_big_endian(out_.data() + at, v, bytes);
}

} // namespace snip::media::mp4
