/*
 * Decides which streams are copied into the preview as they are, and builds the MIME type that
 * names their codecs. mime_type picks the video string by codec id. For H.264 and HEVC it is read
 * from the configuration record that find_box locates in the init segment, so that segment must
 * exist first; the other names are fixed. The audio name, if any, is appended after a comma.
 */
#include "media/preview/codecs.hpp"

#include "media/preview/boxes.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <array>
#include <cstdio>

namespace snip::media {

namespace {

std::string hex2(unsigned v) {
  std::array<char, 3> b{};
  std::snprintf(b.data(), b.size(), "%02X", v & 0xFFU);
  return b.data();
}

// Reads 0 past the end, so a missing avcC gives "avc1.000000" instead of a read out of bounds.
unsigned byte(std::string_view b, std::size_t i) {
  return i < b.size() ? static_cast<unsigned char>(b[i]) : 0U;
}

// "avc1.PPCCLL" from the avcC record.
std::string avc(const std::string &init) {
  // The sample entry's name is part of the string; without an avc3 entry it falls back to avc1.
  const char *entry = !find_box(init, "avc3").empty() ? "avc3" : "avc1";
  const std::string_view c = find_box(init, "avcC");
  return std::string(entry) + "." + hex2(byte(c, 1)) + hex2(byte(c, 2)) +
         hex2(byte(c, 3));
}

// "hev1.P.C.TL.B" (ISO/IEC 14496-15 annex E) from the hvcC record.
std::string hevc(const std::string &init) {
  const char *entry = !find_box(init, "hvc1").empty() ? "hvc1" : "hev1";
  const std::string_view c = find_box(init, "hvcC");
  // Two bits of profile space, one of tier and five of profile. Space 0 adds no letter, 1 to 3 add
  // A to C.
  const unsigned first = byte(c, 1);
  const unsigned space = first >> 6U;
  const bool high_tier = (first & 0x20U) != 0;
  std::string out = std::string(entry) + ".";
  if (space > 0) {
    out += static_cast<char>('A' + space - 1);
  }
  out += std::to_string(first & 0x1FU) + ".";
  // The compatibility flags, bit-reversed, in hexadecimal.
  std::uint32_t flags = 0;
  for (std::size_t i = 2; i < 6; ++i) {
    flags = (flags << 8U) | byte(c, i);
  }
  std::uint32_t reversed = 0;
  // The lowest bit goes in first and ends up highest: 60000000 hex becomes 6.
  for (int i = 0; i < 32; ++i) {
    reversed = (reversed << 1U) | ((flags >> i) & 1U);
  }
  std::array<char, 9> hex{};
  std::snprintf(hex.data(), hex.size(), "%X", reversed);
  out += std::string(hex.data()) + "." + (high_tier ? "H" : "L") +
         std::to_string(byte(c, 12));
  // The constraint bytes, trailing zero bytes left out.
  std::size_t last = 11;
  // With bytes 90 00 00 00 00 00 only ".90" is added, as in "hev1.1.6.L93.90". If all six are
  // zero, last stops at 5 and nothing is added.
  while (last >= 6 && byte(c, last) == 0) {
    --last;
  }
  for (std::size_t i = 6; i <= last && last >= 6; ++i) {
    out += '.';
    out += hex2(byte(c, i));
  }
  return out;
}

} // namespace

bool copies_into_preview(const AVCodecParameters *par) {
  switch (par->codec_id) {
  case AV_CODEC_ID_H264:
  case AV_CODEC_ID_HEVC:
  case AV_CODEC_ID_MPEG2VIDEO:
  case AV_CODEC_ID_MPEG4:
  case AV_CODEC_ID_AAC:
  case AV_CODEC_ID_MP3:
  case AV_CODEC_ID_MP2:
  case AV_CODEC_ID_AC3:
  case AV_CODEC_ID_EAC3:
  case AV_CODEC_ID_OPUS:
    return true;
  default:
    return false;
  }
}

std::string mime_type(const std::string &init, const AVCodecParameters *video,
                      const AVCodecParameters *audio) {
  std::string codecs;
  switch (video->codec_id) {
  case AV_CODEC_ID_HEVC:
    codecs = hevc(init);
    break;
  case AV_CODEC_ID_MPEG2VIDEO:
    codecs = "mp4v.61"; // MPEG-2 video, as MP4's object type names it
    break;
  case AV_CODEC_ID_MPEG4:
    codecs = "mp4v.20.9"; // MPEG-4 Part 2, Simple Profile level 0
    break;
  default:
    // Every other video codec is named as H.264, so callers must pass only video that the segments
    // really carry.
    codecs = avc(init);
    break;
  }
  if (audio != nullptr) {
    switch (audio->codec_id) {
    case AV_CODEC_ID_AAC:
      // The audio object type is the profile plus one (LC is 2).
      codecs += ",mp4a.40." +
                std::to_string(audio->profile >= 0 ? audio->profile + 1 : 2);
      break;
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_MP2:
      codecs += ",mp4a.6B";
      break;
    case AV_CODEC_ID_AC3:
      codecs += ",ac-3";
      break;
    case AV_CODEC_ID_EAC3:
      codecs += ",ec-3";
      break;
    case AV_CODEC_ID_OPUS:
      codecs += ",opus";
      break;
    default:
      break;
    }
  }
  return "video/mp4; codecs=\"" + codecs + "\"";
}

} // namespace snip::media
