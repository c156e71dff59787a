#pragma once

#include "base/result.hpp"

#include <string>
#include <string_view>

struct AVPacket;

namespace snip::media {

// Where an MPEG-2 copy starts after the encoded head. The copy opens on an
// I-picture whose group may be open: the B-pictures that lead it, shown
// before it and decoded after, refer to the group before and are left out
// (the head shows them). So the group is marked closed, and its pictures'
// temporal references counted from the I-picture again, as though they
// had never been there. Where the first packet lacks a sequence header,
// the source's goes in front of it: the head's, with its own quantiser
// matrices, would otherwise go on describing the copy.
// The stream's configuration (an MPEG-2 sequence header, MPEG-4's VOS and
// VOL headers) in front of a packet that does not begin with it: where a
// copy starts after an encoded head, the head's would otherwise go on
// describing it.
Status put_config_first(AVPacket *p, std::string_view config);

class Mpeg2Seam {
public:
  // `sequence_header`: the source's (its configuration), or empty.
  explicit Mpeg2Seam(std::string sequence_header)
      : header_(std::move(sequence_header)) {}

  // The copy's packets in decode order, from its first (`first`); each is
  // mended in place.
  Status mend(AVPacket *p, bool first);

private:
  std::string header_;
  int shift_ = 0;         // the I-picture's temporal reference
  bool in_first_ = false; // still in the copy's first group
};

} // namespace snip::media
