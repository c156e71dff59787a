#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Text helpers: FFmpeg writes bytes, and the probe and the trim read them
// as UTF-8 text cut into lines.
namespace snip::text {

// Decodes bytes as UTF-8, replacing each maximal invalid subsequence with
// U+FFFD, so the result is always valid UTF-8.
std::string utf8_lossy(std::string_view bytes);

// Paths on the wire. A path is bytes, and a file name need not be valid
// UTF-8; JSON text must be. to_wire() keeps valid UTF-8 as it is and turns
// each byte of an invalid sequence NN into the private-use character
// U+F7NN (a character already in U+F700..U+F7FF is written as its three
// bytes that way), so from_wire() gives back exactly the bytes.
std::string to_wire(std::string_view bytes);
std::string from_wire(std::string_view text);

// Bytes as base64 (RFC 4648, with padding), for binary data in JSON.
std::string base64(std::string_view bytes);

// Trims characters with the Unicode White_Space property from both ends.
// The input must be valid UTF-8.
std::string_view trim(std::string_view s);

// Splits at runs of Unicode white space; no empty words.
std::vector<std::string_view> split_whitespace(std::string_view s);

// Lines ended by a line feed; a carriage return right before it goes with
// it. Text after the last line feed is a line only when it is not empty.
std::vector<std::string_view> lines(std::string_view s);

// Strict decimal float: [+-] digits with at most one point (at least one
// digit), optional exponent; or inf, infinity, nan in any case after an
// optional sign. Anything else, white space included, gives nothing.
std::optional<double> parse_float(std::string_view s);

// `v` with exactly `decimals` decimals: the exact binary value rounded,
// ties to even, whatever the locale (GTK sets one that may use a comma).
std::string fixed(double v, int decimals);

// `v` with at most `decimals` decimals, the trailing zeros and a bare point
// dropped ("12.5", "3"), whatever the locale.
std::string decimal(double v, int decimals);

// The last name in a path, as the bytes stand: "/" and "\\" both separate
// names, a drive prefix ("C:") and "." are not names, and ".." gives none.
std::string_view path_name(std::string_view path);

} // namespace snip::text
