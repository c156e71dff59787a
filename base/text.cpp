/*
 * Walks UTF-8 one sequence at a time to decode, escape, trim and split text, and also reads and
 * writes decimal numbers, takes names from paths and encodes base64. One validity check feeds both
 * halves of the UTF-8 work: the walk that hands valid and invalid pieces to the converters, and
 * the white-space tests behind trimming and word splitting. Number parsing checks the grammar by
 * hand before the standard library converts, then settles overflow and underflow itself. No
 * function keeps state between calls, and returned views point into the caller's bytes, which must
 * outlive them.
 */
#include "base/text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>

namespace snip::text {

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the bytes
// there do not start one. `*maximal` receives the length of the maximal
// invalid subpart to replace when 0 is returned.
std::size_t valid_sequence(std::string_view s, std::size_t i,
                           std::size_t *maximal) {
  const auto b = [&](std::size_t k) {
    return static_cast<unsigned char>(s[i + k]);
  };
  // The caller guarantees i < s.size(), as this byte is read without a check.
  const unsigned char c = b(0);
  *maximal = 1;
  if (c < 0x80) {
    return 1;
  }
  std::size_t need = 0;
  // lo and hi bound the second byte only; later ones take the full 80..BF. The narrower cases
  // refuse overlong forms (E0 80..9F, F0 80..8F), surrogates (ED A0..BF) and code points above
  // U+10FFFF (F4 90..BF).
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  // C0 and C1 end in the refusal below, since they could only start overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c == 0xE0) {
    need = 2;
    lo = 0xA0;
  } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
    need = 2;
  } else if (c == 0xED) {
    need = 2;
    hi = 0x9F;
  } else if (c == 0xF0) {
    need = 3;
    lo = 0x90;
  } else if (c >= 0xF1 && c <= 0xF3) {
    need = 3;
  } else if (c == 0xF4) {
    need = 3;
    hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // Text that stops inside a sequence makes one invalid piece: E2 82 at the end fails at k = 2,
    // so both bytes are covered together.
    if (i + k >= s.size()) {
      *maximal = k;
      return 0;
    }
    const unsigned char t = b(k);
    const unsigned char l = k == 1 ? lo : 0x80;
    const unsigned char h = k == 1 ? hi : 0xBF;
    // The offending byte stays out of the invalid piece and gets its own turn: in E2 41 the piece
    // is E2 alone, and the A survives.
    if (t < l || t > h) {
      *maximal = k;
      return 0;
    }
  }
  return need + 1;
}

// Code point of the valid UTF-8 sequence at s[i] of length n.
char32_t code_point(std::string_view s, std::size_t i, std::size_t n) {
  const auto b = [&](std::size_t k) {
    return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]));
  };
  // Needs the n that valid_sequence returned, so the bytes exist and the masks only strip marker
  // bits. E2 82 AC gives 0x2000 + 0x80 + 0x2C = U+20AC.
  switch (n) {
  case 1:
    return b(0);
  case 2:
    return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  case 3:
    return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  default:
    return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) |
           ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the white-space character at s[i], or 0.
std::size_t white_space_at(std::string_view s, std::size_t i) {
  std::size_t maximal = 0;
  const std::size_t n = valid_sequence(s, i, &maximal);
  if (n == 0) {
    return 0;
  }
  return is_white_space(code_point(s, i, n)) ? n : 0;
}

// Length of the white-space character that ends at s[end - 1], or 0.
std::size_t white_space_before(std::string_view s, std::size_t end) {
  // A UTF-8 sequence is at most 4 bytes; find its lead byte.
  std::size_t start = end - 1;
  // Steps back over continuation bytes, three at most. The caller passes end > 0, or end - 1 above
  // would wrap.
  while (start > 0 && end - start < 4 &&
         (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
    --start;
  }
  const std::size_t n = white_space_at(s, start);
  // The character must end exactly at end; a shorter one followed by stray continuation bytes does
  // not count.
  return start + n == end ? n : 0;
}

bool all_digits(std::string_view s) {
  // True for an empty string, so parse_float tests separately that there are digits at all.
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Folds ASCII letters only, so the locale has no say in what matches.
           const auto lower = [](char c) {
             return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
           };
           return lower(x) == lower(y);
         });
}

// Value of a grammar-checked decimal whose magnitude overflowed or
// underflowed a double: infinity or zero, by where its first significant
// digit sits.
double out_of_range_value(std::string_view mantissa, long long exponent,
                          bool negative) {
  long long position = 0; // power of ten of the first significant digit
  // Without a point, find gives npos and min places the point after the last digit.
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  bool found = false;
  for (std::size_t i = 0; i < mantissa.size(); ++i) {
    if (mantissa[i] == '.' || mantissa[i] == '0') {
      continue;
    }
    // In "123" the point is at 3, so the 1 has power 2; in "0.001" the 1 is at index 4 and the
    // point at 1, giving -3.
    position = i < point ? static_cast<long long>(point - i) - 1
                         : -static_cast<long long>(i - point);
    found = true;
    break;
  }
  // The value is already known to be huge or tiny, so the sign of the combined power decides:
  // 1e400 gives 400 and infinity, 1e-400 gives zero.
  const double magnitude = found && position + exponent > 0
                               ? std::numeric_limits<double>::infinity()
                               : 0.0;
  return negative ? -magnitude : magnitude;
}

} // namespace

namespace {

// Calls `f(piece, valid)` for each valid UTF-8 sequence and each maximal
// invalid subpart of `s`, in order.
template <class F> void each_sequence(std::string_view s, F &&f) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t maximal = 0;
    const std::size_t n = valid_sequence(s, i, &maximal);
    // Both lengths are at least 1 when chosen, so the walk advances and the pieces cover every
    // byte once.
    const std::size_t take = n > 0 ? n : maximal;
    f(s.substr(i, take), n > 0);
    i += take;
  }
}

constexpr char32_t kWireBase = 0xF700;

// A valid sequence in U+F700..U+F7FF: one escaped byte on the wire.
bool is_wire_escape(std::string_view piece) {
  // The size test comes first because code_point reads three bytes here.
  return piece.size() == 3 && (code_point(piece, 0, 3) & ~0xFFU) == kWireBase;
}

void append_escaped(std::string &out, unsigned char b) {
  // Byte 80 becomes U+F780, written EF 9E 80.
  const char32_t cp = kWireBase + b;
  out += static_cast<char>(0xE0 | (cp >> 12));
  out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (cp & 0x3F));
}

} // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  each_sequence(bytes, [&](std::string_view piece, bool valid) {
    out.append(valid ? piece : "\xEF\xBF\xBD");
  });
  return out;
}

std::string to_wire(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  each_sequence(bytes, [&](std::string_view piece, bool valid) {
    // Valid characters that look like escapes are escaped too, three bytes becoming nine; left
    // alone, from_wire would turn each into a single byte.
    if (valid && !is_wire_escape(piece)) {
      out.append(piece);
      return;
    }
    for (const char b : piece) {
      append_escaped(out, static_cast<unsigned char>(b));
    }
  });
  return out;
}

std::string from_wire(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  each_sequence(text, [&](std::string_view piece, bool valid) {
    if (valid && is_wire_escape(piece)) {
      out += static_cast<char>(code_point(piece, 0, 3) & 0xFF);
    } else {
      out.append(piece);
    }
  });
  return out;
}

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const std::size_t n = white_space_at(s, begin);
    if (n == 0) {
      break;
    }
    begin += n;
  }
  std::size_t end = s.size();
  // Stopping at begin keeps the view from going negative: for text of white space only, the first
  // loop takes everything and this one never runs.
  while (end > begin) {
    const std::size_t n = white_space_before(s, end);
    if (n == 0) {
      break;
    }
    end -= n;
  }
  return s.substr(begin, end - begin);
}

std::vector<std::string_view> split_whitespace(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  std::size_t word_start = std::string_view::npos;
  while (i < s.size()) {
    const std::size_t n = white_space_at(s, i);
    if (n > 0) {
      if (word_start != std::string_view::npos) {
        words.push_back(s.substr(word_start, i - word_start));
        word_start = std::string_view::npos;
      }
      i += n;
    } else {
      if (word_start == std::string_view::npos) {
        word_start = i;
      }
      // A single byte is enough even inside a longer character: its continuation bytes start no
      // valid sequence, so they count as part of the word.
      ++i;
    }
  }
  if (word_start != std::string_view::npos) {
    words.push_back(s.substr(word_start));
  }
  return words;
}

std::vector<std::string_view> lines(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < s.size()) {
    const std::size_t lf = s.find('\n', start);
    if (lf == std::string_view::npos) {
      out.push_back(s.substr(start));
      break;
    }
    std::size_t end = lf;
    // The test against start keeps the look-back inside this line. Only one carriage return goes,
    // and one elsewhere in the line stays.
    if (end > start && s[end - 1] == '\r') {
      --end;
    }
    out.push_back(s.substr(start, end - start));
    start = lf + 1;
  }
  return out;
}

std::optional<double> parse_float(std::string_view s) {
  bool negative = false;
  std::string_view body = s;
  // The sign is taken off here because from_chars accepts no leading plus; a second sign then
  // fails the digit test.
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (iequals(body, "inf") || iequals(body, "infinity")) {
    const double inf = std::numeric_limits<double>::infinity();
    return negative ? -inf : inf;
  }
  if (iequals(body, "nan")) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return negative ? -nan : nan;
  }
  const std::size_t e = body.find_first_of("eE");
  const std::string_view mantissa = body.substr(0, e);
  const std::size_t point = mantissa.find('.');
  const std::string_view int_part = mantissa.substr(0, point);
  const std::string_view frac_part = point == std::string_view::npos
                                         ? std::string_view{}
                                         : mantissa.substr(point + 1);
  // Digits on one side of the point are enough: ".5" and "5." pass, "." does not.
  if (!all_digits(int_part) || !all_digits(frac_part) ||
      int_part.size() + frac_part.size() == 0) {
    return std::nullopt;
  }
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view exp = body.substr(e + 1);
    bool exp_negative = false;
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
      exp_negative = exp[0] == '-';
      exp.remove_prefix(1);
    }
    if (exp.empty() || !all_digits(exp)) {
      return std::nullopt;
    }
    // Saturate: anything this large is already out of a double's range.
    for (const char c : exp) {
      // The cap also keeps exponent * 10 from overflowing, however many digits the exponent has.
      exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000);
    }
    if (exp_negative) {
      exponent = -exponent;
    }
  }
  double value = 0;
  const auto [ptr, ec] =
      std::from_chars(body.data(), body.data() + body.size(), value);
  // from_chars does not store a result in this case, so value cannot tell overflow from underflow.
  if (ec == std::errc::result_out_of_range) {
    return out_of_range_value(mantissa, exponent, negative);
  }
  if (ec != std::errc{} || ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::string fixed(double v, int decimals) {
  // The largest double has 309 digits before the point; with sign and point that leaves room for
  // 89 decimals.
  std::array<char, 400> buf{};
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v,
                               std::chars_format::fixed, decimals);
  return {buf.data(), r.ptr};
}

std::string decimal(double v, int decimals) {
  std::string out = fixed(v, decimals);
  // Without a point the zeros are part of the number: "100" must not become "1".
  if (out.find('.') != std::string::npos) {
    out.erase(out.find_last_not_of('0') + 1);
    if (out.back() == '.') {
      out.pop_back();
    }
  }
  return out;
}

std::string_view path_name(std::string_view path) {
  // A drive prefix ("C:") is not a name.
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') ||
       (path[0] >= 'a' && path[0] <= 'z'))) {
    path.remove_prefix(2);
  }
  std::string_view last;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t sep = path.find_first_of("/\\", start);
    if (sep == std::string_view::npos) {
      sep = path.size();
    }
    const std::string_view part = path.substr(start, sep - start);
    // Empty parts come from doubled or trailing separators, so "a/b/" still gives "b". A ".." is
    // kept as a part, so that it can cancel the answer when it is last.
    if (!part.empty() && part != ".") {
      last = part;
    }
    start = sep + 1;
  }
  if (last == "..") {
    return {};
  }
  return last;
}

std::string base64(std::string_view bytes) {
  static constexpr std::string_view kDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      // Missing bytes count as zero, so the last group is still 24 bits wide.
      v = (v << 8U) | (k < n ? static_cast<std::uint32_t>(
                                   static_cast<unsigned char>(bytes[i + k]))
                             : 0U);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      // n bytes fill n + 1 digits and the rest is padding: "M" is 4D, v is 4D0000, the digits are
      // 19 and 16, and the output is "TQ==".
      out += k <= n ? kDigits[(v >> (18U - 6U * k)) & 0x3FU] : '=';
    }
  }
  return out;
}

} // namespace snip::text
