#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// MP4 and MOV boxes: a bounded reader over a box's bytes, the child boxes
// of one, the movie box of a file, and a writer that builds boxes.
namespace snip::media::mp4 {

// A bounded view of box bytes; every read past its end fails the reader.
class Reader {
public:
  Reader(const std::uint8_t *data, std::size_t size) : p_(data), n_(size) {}
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] std::size_t size() const { return n_; }
  std::uint8_t u8(std::size_t at);
  std::uint32_t u32(std::size_t at);
  std::uint64_t u64(std::size_t at);
  // A full box's version, its first byte.
  std::uint8_t version() { return u8(0); }
  [[nodiscard]] std::string_view type(std::size_t at) const;
  // The bytes from `at` to the end.
  [[nodiscard]] std::string_view rest(std::size_t at) const;
  [[nodiscard]] Reader sub(std::size_t at, std::size_t n) const;

private:
  const std::uint8_t *p_;
  std::size_t n_;
  bool ok_ = true;
};

struct Box {
  std::string_view type;
  Reader body;
  std::string_view whole; // header and body
};

// The child boxes of `r`.
std::vector<Box> children(Reader r);
std::optional<Reader> child(Reader r, std::string_view type);
std::optional<Reader> path(Reader r,
                           std::initializer_list<std::string_view> types);

// An edit list as the readers here take one: empty edits first (the
// track starts later than the movie), then at most one shift at normal
// rate. Nothing for any other (a shift before an empty edit, two shifts,
// another rate) or one that lies.
struct EditList {
  std::uint64_t empty_length = 0; // movie units before the track starts
  bool shifted = false;           // whether it has the shift
  std::int64_t media_time = 0;    // where the shown part starts, media units
  std::uint64_t shown_length = 0; // movie units shown
};
std::optional<EditList> read_edit_list(Reader elst);

// A file's top-level layout: the body of its one movie box (nothing for
// a file of fragments, of two movie boxes or of no known first box, or of
// a movie box too large to be one) and its file-type box, whole.
struct MovieBox {
  long long offset = 0; // the body's
  std::uint64_t size = 0;
  std::string file_type; // empty when there is none
};
std::optional<MovieBox> find_movie(int fd, long long size);
// The movie box's body, read.
std::optional<std::vector<std::uint8_t>> read_movie(int fd,
                                                    const MovieBox &movie);

// Boxes built in memory: open one, write its fields, close it, and its
// size is filled in.
class Writer {
public:
  void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void u16(std::uint16_t v) { put(v, 2); }
  void u32(std::uint32_t v) { put(v, 4); }
  void u64(std::uint64_t v) { put(v, 8); }
  void bytes(std::string_view b) { out_.append(b); }
  // Opens a box (a full box with its version and flags); answers where it
  // starts, for close().
  std::size_t open(std::string_view type);
  std::size_t open_full(std::string_view type, std::uint8_t version,
                        std::uint32_t flags);
  void close(std::size_t at);
  [[nodiscard]] std::size_t size() const { return out_.size(); }
  [[nodiscard]] const std::string &data() const { return out_; }

private:
  void put(std::uint64_t v, int bytes);
  std::string out_;
};

} // namespace snip::media::mp4
