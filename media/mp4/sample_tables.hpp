#pragma once

#include "media/mp4/boxes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace snip::media::mp4 {

// A run of samples stored one after another in the file.
struct Chunk {
  std::uint64_t offset = 0;
  std::uint32_t samples = 0;
};

// One track's sample tables, a value a sample, so that tracks of several
// files can be cut at their start and laid end to end.
struct SampleTables {
  std::string description; // the sample description box, whole
  std::vector<std::uint32_t> durations;
  std::vector<std::int32_t> offsets; // composition; empty: none
  std::vector<std::uint32_t> sizes;
  std::vector<bool> sync; // empty: every sample is one
  std::vector<Chunk> chunks;
  std::string depends;   // the dependency bytes; empty: none
  std::string group_box; // the one sample group's description, whole
  std::uint32_t group_type = 0;
  std::vector<std::uint32_t> groups; // the group of each sample

  [[nodiscard]] std::size_t samples() const { return sizes.size(); }
  [[nodiscard]] std::uint64_t media_duration() const;
  // Where its samples lie in the file: the first byte and the one after
  // the last.
  [[nodiscard]] std::pair<std::uint64_t, std::uint64_t> byte_span() const;
};

// The tables of a sample table box (one description, no tables beyond the
// common ones); nothing for tables this does not take or that lie.
std::optional<SampleTables> read_sample_tables(Reader stbl,
                                               std::uint64_t max_samples);

// Whether `b`'s samples can follow `a`'s in one track (of pictures where
// `video`): the same description but for the bitrates it tells, and the
// same sample groups.
bool can_follow(const SampleTables &a, const SampleTables &b, bool video);

// The first `n` samples left out.
void drop_first(SampleTables &t, std::size_t n);

// `more`'s samples after `to`'s, its chunks moved by `shift` bytes.
void append(SampleTables &to, const SampleTables &more, std::int64_t shift);

// The sample table box, each chunk `base` bytes further on; 64-bit chunk
// offsets when `wide`.
void write_sample_tables(Writer &w, const SampleTables &t, bool wide,
                         std::uint64_t base);

} // namespace snip::media::mp4
