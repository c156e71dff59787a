/*
 * Splits H.264 and HEVC data into NAL units, joins them in Annex B form and sorts them by type.
 * parse_config comes first: it yields the parameter sets and the length_size that split needs to
 * choose between start codes and length prefixes. The units split returns are views into the
 * packet, so the packet must outlive them, while a Config owns copies. The type tests take the
 * number type_of extracts, whose meaning depends on the codec.
 */
#include "media/nal/nal.hpp"

namespace snip::media::nal {

namespace {

constexpr int kHevcIdrWRadl = 19;
constexpr int kHevcIdrNLp = 20;
constexpr int kHevcBlaWLp = 16;
constexpr int kHevcBlaNLp = 18;
constexpr int kHevcCra = 21;

// The end of HEVC's random access range; 22 and 23, after CRA, are reserved.
constexpr int kHevcIrapLast = 23;
constexpr int kH264Sei = 6;

// The -1 for an empty unit lies outside every range the type tests below accept.
int unit_type(Codec codec, std::string_view unit) {
  return unit.empty()
             ? -1
             : nal::type_of(codec, static_cast<unsigned char>(unit[0]));
}

std::size_t header_size(Codec codec) { return codec == Codec::H264 ? 1 : 2; }

// Does no bounds check: callers make sure that at + n lies within s. Up to four bytes fit the
// result; 00 00 01 02 gives 258.
unsigned read_be(std::string_view s, std::size_t at, std::size_t n) {
  unsigned v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  }
  return v;
}

bool starts_with_start_code(std::string_view s) {
  return s.substr(0, 3) == std::string_view("\0\0\1", 3) ||
         s.substr(0, 4) == std::string_view("\0\0\0\1", 4);
}

std::vector<Unit> split_annexb(Codec codec, std::string_view s) {
  std::vector<Unit> units;
  std::size_t i = 0;
  std::size_t begin = std::string_view::npos;
  // Ends the unit that is open, if there is one. Before the first start code begin is npos, so
  // bytes ahead of it are dropped.
  auto close = [&](std::size_t end) {
    if (begin == std::string_view::npos) {
      return;
    }
    // Trailing zeros belong to the next start code.
    while (end > begin && s[end - 1] == '\0') {
      --end;
    }
    if (end > begin) {
      const std::string_view unit = s.substr(begin, end - begin);
      units.push_back({unit_type(codec, unit), unit});
    }
  };
  // Looking for the three-byte code finds the four-byte one too, whose extra zero close trims. In
  // 00 00 00 01 67 00 00 01 68 the codes are found at 1 and 5, and the units are 67 and 68.
  while (i + 2 < s.size()) {
    if (s[i] == '\0' && s[i + 1] == '\0' && s[i + 2] == '\1') {
      close(i);
      i += 3;
      begin = i;
    } else {
      ++i;
    }
  }
  close(s.size());
  return units;
}

// The NAL units of one array (or list) in a configuration record.
Status read_units(std::string_view record, std::size_t &at, std::size_t count,
                  std::vector<std::string> &out) {
  for (std::size_t i = 0; i < count; ++i) {
    if (at + 2 > record.size()) {
      return Error{"The video's configuration record is cut short"};
    }
    const unsigned size = read_be(record, at, 2);
    at += 2;
    // Checked before substr, which would quietly shorten a unit that runs past the end.
    if (at + size > record.size()) {
      return Error{"The video's configuration record is cut short"};
    }
    out.emplace_back(record.substr(at, size));
    at += size;
  }
  return ok_status();
}

Result<Config> parse_avcc(std::string_view r) {
  if (r.size() < 7) {
    return Error{"The video's configuration record is cut short"};
  }
  Config c;
  // The low two bits hold the prefix size less one: FF gives 4.
  c.length_size = (static_cast<unsigned char>(r[4]) & 3) + 1;
  std::size_t at = 5;
  const std::size_t sps = static_cast<unsigned char>(r[at++]) & 0x1F;
  if (auto ok = read_units(r, at, sps, c.parameter_sets); !ok) {
    return ok.failure();
  }
  // The SPS units have moved at, so the size check at the top no longer vouches for the PPS count
  // byte.
  if (at >= r.size()) {
    return Error{"The video's configuration record is cut short"};
  }
  const std::size_t pps = static_cast<unsigned char>(r[at++]);
  if (auto ok = read_units(r, at, pps, c.parameter_sets); !ok) {
    return ok.failure();
  }
  return c;
}

Result<Config> parse_hvcc(std::string_view r) {
  constexpr std::size_t kArraysAt = 23;
  if (r.size() < kArraysAt) {
    return Error{"The video's configuration record is cut short"};
  }
  Config c;
  c.length_size = (static_cast<unsigned char>(r[21]) & 3) + 1;
  const std::size_t arrays = static_cast<unsigned char>(r[22]);
  std::size_t at = kArraysAt;
  for (std::size_t a = 0; a < arrays; ++a) {
    if (at + 3 > r.size()) {
      return Error{"The video's configuration record is cut short"};
    }
    // An array opens with a type byte, which is passed over, and a two-byte count of units.
    const std::size_t count = read_be(r, at + 1, 2);
    at += 3;
    if (auto ok = read_units(r, at, count, c.parameter_sets); !ok) {
      return ok.failure();
    }
  }
  return c;
}

} // namespace

Result<Config> parse_config(Codec codec, std::string_view extradata) {
  if (extradata.empty()) {
    // A length_size of 0 makes split read the packets as Annex B.
    return Config{};
  }
  // Must come before the version check: Annex B opens with a zero byte, a configuration record
  // with 1.
  if (starts_with_start_code(extradata)) {
    Config c;
    for (const Unit &u : split_annexb(codec, extradata)) {
      if (is_parameter_set(codec, u.type)) {
        c.parameter_sets.emplace_back(u.bytes);
      }
    }
    return c;
  }
  if (extradata[0] != '\1') {
    return Error{"The video's configuration record is not one this "
                 "program reads"};
  }
  return codec == Codec::H264 ? parse_avcc(extradata) : parse_hvcc(extradata);
}

Result<std::vector<Unit>> split(Codec codec, std::string_view packet,
                                int length_size) {
  if (length_size == 0) {
    return split_annexb(codec, packet);
  }
  std::vector<Unit> units;
  const auto n = static_cast<std::size_t>(length_size);
  std::size_t at = 0;
  while (at < packet.size()) {
    if (at + n > packet.size()) {
      return Error{"A video packet is cut short"};
    }
    const std::size_t size = read_be(packet, at, n);
    at += n;
    // Written as a subtraction so that a huge size cannot wrap the sum; at is no greater than the
    // packet's size here.
    if (size > packet.size() - at) {
      return Error{"A video packet is cut short"};
    }
    const std::string_view unit = packet.substr(at, size);
    // A unit too short for its header, an empty one included, is left out without failing the
    // packet.
    if (unit.size() >= header_size(codec)) {
      units.push_back({unit_type(codec, unit), unit});
    }
    at += size;
  }
  return units;
}

std::string annexb(const std::vector<std::string_view> &units) {
  std::string out;
  for (const std::string_view u : units) {
    // The length is given because the literal starts with a zero byte and would otherwise count as
    // empty.
    out.append("\0\0\0\1", 4);
    out.append(u);
  }
  return out;
}

std::string annexb(const std::vector<std::string> &units) {
  return annexb(std::vector<std::string_view>(units.begin(), units.end()));
}

int type_of(Codec codec, unsigned char first) {
  // H.264 keeps the type in the low five bits (67 hex is 7), HEVC in the six above the lowest (42
  // hex is 33).
  return codec == Codec::H264 ? (first & 0x1F) : ((first >> 1) & 0x3F);
}

bool is_sei(Codec codec, int type) {
  return codec == Codec::H264 && type == kH264Sei;
}

bool is_irap(Codec codec, int type) {
  return codec == Codec::H264 ? type == 5
                              : (type >= kHevcBlaWLp && type <= kHevcIrapLast);
}

bool is_parameter_set(Codec codec, int type) {
  return codec == Codec::H264 ? (type == 7 || type == 8)
                              : (type >= 32 && type <= 34);
}

bool is_slice(Codec codec, int type) {
  return codec == Codec::H264 ? (type >= 1 && type <= 5)
                              : (type >= 0 && type <= 31);
}

// Narrower than is_irap for HEVC: the reserved types 22 and 23 are refused here.
bool starts_cleanly(Codec codec, int type) {
  return codec == Codec::H264 ? type == 5
                              : (type >= kHevcBlaWLp && type <= kHevcCra);
}

bool is_idr(Codec codec, int type) {
  return codec == Codec::H264 ? type == 5
                              : (type == kHevcIdrWRadl || type == kHevcIdrNLp);
}

int without_leading_pictures(int type) {
  if (type == kHevcIdrWRadl || type == kHevcIdrNLp) {
    return kHevcIdrNLp;
  }
  // Whatever is not an IDR ends up here, so the caller must pass a random access type.
  return kHevcBlaNLp;
}

std::string with_type(std::string_view unit, int type) {
  std::string out(unit);
  if (!out.empty()) {
    const auto first = static_cast<unsigned char>(out[0]);
    // Keeps the top bit and the lowest one, which belongs to the layer id in the next byte.
    // Turning a CRA (21) into type 18 changes 2A hex to 24.
    out[0] = static_cast<char>((first & 0x81) | ((type & 0x3F) << 1));
  }
  return out;
}

} // namespace snip::media::nal
