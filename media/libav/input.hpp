#pragma once

#include "base/result.hpp"

#include <memory>
#include <string>

struct AVFormatContext;

namespace snip::media {

// One input opened by libavformat on a file the program reads itself
// (pread on its own descriptor). In "skip data" mode reads of packet
// bodies return at once without touching the file: demuxers whose index
// says where every packet lies then hand out timestamps and flags without
// reading the media.
class LibavInput {
public:
  // Reads the container's header only.
  static Result<LibavInput> open(const std::string &path);
  // Reads the header and then the first packets (find_stream_info).
  static Result<LibavInput> open_probed(const std::string &path);
  // How far find_stream_info reads: on until every stream is known, or
  // half a second's packets without decoding a frame, enough for what the
  // header of an indexed file leaves out (its start time).
  enum class Probing { Thorough, Quick };
  // Reads the first packets for what the header leaves out (codec
  // details, start time).
  Status find_stream_info(Probing how = Probing::Thorough);

  LibavInput(LibavInput &&) noexcept;
  LibavInput &operator=(LibavInput &&) noexcept;
  LibavInput(const LibavInput &) = delete;
  LibavInput &operator=(const LibavInput &) = delete;
  ~LibavInput();

  [[nodiscard]] AVFormatContext *get() const;
  // Packets read with their bodies left unread (zeros), where only their
  // times and flags are wanted.
  void skip_data(bool on);
  [[nodiscard]] bool skipping_data() const;
  // Bytes of the file and how far reading has come, for progress.
  [[nodiscard]] long long size() const;
  [[nodiscard]] long long position() const;
  [[nodiscard]] int fd() const;
  // The file's first bytes (fewer when it is shorter), read apart from
  // the demuxer.
  [[nodiscard]] std::string head(std::size_t bytes) const;

  struct State;

private:
  explicit LibavInput(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// libavformat's text for an error code.
std::string libav_error(int code);

} // namespace snip::media
