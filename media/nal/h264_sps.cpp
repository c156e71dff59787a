/*
 * Reads, and where needed raises, the reorder count in an H.264 SPS by walking it field by field,
 * since the lengths of the earlier fields vary. Both entry points drop the header byte and the
 * escapes, then let restriction_at move a bits::Reader up to the restriction flag.
 * read_restriction goes on from there, so the two must run in that order on the same reader. A
 * field that cannot be read ends the walk with no result. The rewrite copies the bits before the
 * flag and writes the restriction anew.
 */
#include "media/nal/h264_sps.hpp"

#include "media/nal/bits.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace snip::media::nal {

namespace {

// The SPS's payload without its emulation prevention bytes.
std::string unescaped(std::string_view ebsp) {
  std::string out;
  int zeros = 0;
  for (const char c : ebsp) {
    if (zeros >= 2 && c == '\x03') {
      // The count restarts here, so zeros on either side of a dropped byte do not add up: 00 00 03
      // 00 03 loses only its first 03.
      zeros = 0;
      continue;
    }
    zeros = c == '\0' ? zeros + 1 : 0;
    out.push_back(c);
  }
  return out;
}

// The inverse of unescaped: 00 00 01 would read as a start code, so it becomes 00 00 03 01.
std::string escaped(std::string_view rbsp) {
  std::string out;
  int zeros = 0;
  for (const char c : rbsp) {
    if (zeros >= 2 && static_cast<unsigned char>(c) <= 3) {
      out.push_back('\x03');
      zeros = 0;
    }
    zeros = c == '\0' ? zeros + 1 : 0;
    out.push_back(c);
  }
  return out;
}

bool skip_scaling_list(bits::Reader &b, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size; ++j) {
    // A next of 0 ends the coded part: the remaining entries repeat last and have no bits to read.
    if (next != 0) {
      const auto code = b.ue();
      if (!code) {
        return false;
      }
      // Signed Exp-Golomb: codes 1, 2, 3, 4 stand for 1, -1, 2, -2.
      const int delta = (*code & 1U) != 0 ? static_cast<int>((*code + 1) / 2)
                                          : -static_cast<int>(*code / 2);
      // The 256 keeps the sum from going negative for deltas in the standard's range. From last 8,
      // code 16 is a delta of -8 and gives 0, which stops the reading.
      next = (last + delta + 256) % 256;
    }
    last = next == 0 ? last : next;
  }
  return true;
}

bool skip_hrd(bits::Reader &b) {
  const auto count = b.ue();
  if (!count || *count > 31 || !b.read(8)) {
    return false;
  }
  // The count is stored less one, hence <=: a 0 still has one entry to skip.
  for (unsigned i = 0; i <= *count; ++i) {
    if (!b.ue() || !b.ue() || !b.read(1)) {
      return false;
    }
  }
  return b.read(20).has_value();
}

// Up to the VUI: false where it is cut short or has no VUI.
bool skip_to_vui(bits::Reader &b) {
  const auto profile = b.read(8);
  if (!profile || !b.read(16) || !b.ue()) {
    return false;
  }
  constexpr std::array<unsigned, 13> kHigh = {100, 110, 122, 244, 44,  83, 86,
                                              118, 128, 138, 139, 134, 135};
  // Only these profiles carry the chroma format, bit depths and scaling matrices; reading them for
  // another profile would put every later field out of step.
  if (std::find(kHigh.begin(), kHigh.end(), *profile) != kHigh.end()) {
    const auto chroma = b.ue();
    if (!chroma || (*chroma == 3 && !b.read(1)) || !b.ue() || !b.ue() ||
        !b.read(1)) {
      return false;
    }
    const auto matrix = b.read(1);
    if (!matrix) {
      return false;
    }
    // Chroma format 3 (4:4:4) has 12 list flags, the others 8. The first six lists have 16
    // entries, the rest 64.
    for (int i = 0; *matrix == 1 && i < (*chroma == 3 ? 12 : 8); ++i) {
      const auto present = b.read(1);
      if (!present ||
          (*present == 1 && !skip_scaling_list(b, i < 6 ? 16 : 64))) {
        return false;
      }
    }
  }
  if (!b.ue()) { // log2_max_frame_num_minus4
    return false;
  }
  const auto poc_type = b.ue();
  if (!poc_type) {
    return false;
  }
  // Picture order count type 0 has one more field, type 1 a list of offsets, type 2 nothing.
  if (*poc_type == 0 && !b.ue()) {
    return false;
  }
  if (*poc_type == 1) {
    if (!b.read(1) || !b.skip_se() || !b.skip_se()) {
      return false;
    }
    const auto cycle = b.ue();
    for (unsigned i = 0; cycle && i < *cycle; ++i) {
      if (!b.skip_se()) {
        return false;
      }
    }
  }
  if (!b.ue() || !b.read(1) || !b.ue() || !b.ue()) {
    return false;
  }
  const auto frames_only = b.read(1);
  // The extra bit, for field and frame macroblocks mixed, is there only when frames_only is 0.
  if (!frames_only || (*frames_only == 0 && !b.read(1)) || !b.read(1)) {
    return false;
  }
  const auto cropped = b.read(1);
  if (!cropped ||
      (*cropped == 1 && (!b.ue() || !b.ue() || !b.ue() || !b.ue()))) {
    return false;
  }
  // An empty result compares unequal to 1, so a missing bit and a cleared flag both give false.
  return b.read(1) == 1U;
}

// Where the VUI's bitstream_restriction_flag lies, in bits.
std::optional<std::size_t> restriction_at(bits::Reader &b) {
  if (!skip_to_vui(b)) {
    return std::nullopt;
  }
  const auto aspect = b.read(1);
  if (!aspect) {
    return std::nullopt;
  }
  if (*aspect == 1) {
    const auto idc = b.read(8);
    if (!idc || (*idc == 255 && !b.read(32))) { // extended: its width, height
      return std::nullopt;
    }
  }
  const auto overscan = b.read(1);
  if (!overscan || (*overscan == 1 && !b.read(1))) {
    return std::nullopt;
  }
  const auto signal = b.read(1);
  if (!signal) {
    return std::nullopt;
  }
  if (*signal == 1) {
    // video_format, full range, then the colour description's three codes.
    const auto described = b.read(4).has_value() ? b.read(1) : std::nullopt;
    if (!described || (*described == 1 && !b.read(24))) {
      return std::nullopt;
    }
  }
  const auto location = b.read(1);
  if (!location || (*location == 1 && (!b.ue() || !b.ue()))) {
    return std::nullopt;
  }
  const auto timing = b.read(1);
  if (!timing || (*timing == 1 && (!b.read(32) || !b.read(32) || !b.read(1)))) {
    return std::nullopt;
  }
  const auto nal_hrd = b.read(1);
  if (!nal_hrd || (*nal_hrd == 1 && !skip_hrd(b))) {
    return std::nullopt;
  }
  const auto vcl_hrd = b.read(1);
  if (!vcl_hrd || (*vcl_hrd == 1 && !skip_hrd(b))) {
    return std::nullopt;
  }
  // One low-delay bit follows when either HRD is present, and still just one when both are.
  if ((*nal_hrd == 1 || *vcl_hrd == 1) && !b.read(1)) {
    return std::nullopt;
  }
  if (!b.read(1)) { // pic_struct_present_flag
    return std::nullopt;
  }
  // Taken before the flag is read: with_reorder copies exactly this many bits, and
  // read_restriction starts on the flag itself.
  return b.bit();
}

// The restriction's fields, from its flag on.
struct Restriction {
  std::array<unsigned, 5> before{}; // motion vectors ... vertical length
  unsigned reorder = 0, buffering = 0;
};

std::optional<Restriction> read_restriction(bits::Reader &b) {
  if (b.read(1) != 1U) {
    return std::nullopt;
  }
  Restriction r;
  const auto over = b.read(1);
  if (!over) {
    return std::nullopt;
  }
  // The first field is a single bit, the other four are Exp-Golomb codes; with_reorder has to
  // write them back in the same way.
  r.before[0] = *over;
  for (std::size_t i = 1; i < r.before.size(); ++i) {
    const auto v = b.ue();
    if (!v) {
      return std::nullopt;
    }
    r.before[i] = *v;
  }
  const auto reorder = b.ue();
  const auto buffering = b.ue();
  if (!reorder || !buffering) {
    return std::nullopt;
  }
  r.reorder = *reorder;
  r.buffering = *buffering;
  return r;
}

} // namespace

std::optional<unsigned> reorder_of(std::string_view sps) {
  if (sps.size() < 2) {
    return std::nullopt;
  }
  const std::string rbsp = unescaped(sps.substr(1));
  bits::Reader b(reinterpret_cast<const std::uint8_t *>(rbsp.data()),
                 rbsp.size());
  if (!restriction_at(b)) {
    return std::nullopt;
  }
  const auto r = read_restriction(b);
  return r ? std::optional<unsigned>(r->reorder) : std::nullopt;
}

std::optional<std::string> with_reorder(std::string_view sps,
                                        unsigned reorder) {
  if (sps.size() < 2) {
    return std::nullopt;
  }
  const std::string rbsp = unescaped(sps.substr(1));
  const auto *data = reinterpret_cast<const std::uint8_t *>(rbsp.data());
  bits::Reader b(data, rbsp.size());
  const auto at = restriction_at(b);
  if (!at) {
    return std::nullopt;
  }
  const auto r = read_restriction(b);
  if (!r) {
    return std::nullopt;
  }
  // An SPS that already holds back enough goes back byte for byte, so the count is never lowered.
  if (r->reorder >= reorder) {
    return std::string(sps);
  }
  bits::Writer w;
  bits::Reader copy(data, rbsp.size());
  for (std::size_t i = 0; i < *at; ++i) {
    // The read is dereferenced unchecked because b has already gone past this position in the same
    // bytes.
    w.put(*copy.read(1), 1);
  }
  w.put(1, 1);
  w.put(r->before[0], 1);
  for (std::size_t i = 1; i < r->before.size(); ++i) {
    w.ue(r->before[i]);
  }
  w.ue(reorder);
  // The picture buffer may not be smaller than the reorder count. Raising reorder from 0 to 2
  // turns a buffering of 1 into 2, and leaves 4 as it is.
  w.ue(std::max(r->buffering, reorder));
  w.trail();
  // Escapes are put in last, over the finished payload: the new codes shift the bits, so the old
  // escape positions no longer hold.
  return std::string(1, sps[0]) + escaped(w.bytes());
}

} // namespace snip::media::nal
