/*
 * Turns the text of a cut list into segments and back. parse_cut_list picks the form from how the
 * text begins and hands it to segments_from_json, parse_csv or parse_chapters; the two line forms
 * share parse_clock_time and the check that an end follows its start. format_cut_list writes the
 * same three forms, and its helpers for quoting, clock times and line breaks exist to suit what
 * the parsers accept, so a change on one side needs its match on the other.
 */
#include "base/json.hpp"
#include "base/text.hpp"
#include "media/segments.hpp"

#include <cmath>
#include <cstdio>

// Cut lists as files hold them: CSV, chapter lines, or the program's own
// JSON.
namespace snip::media {

namespace {} // namespace

// Reads fields from the left, multiplying the total by 60 before adding the next: "1:02:03.250"
// goes 1, 62, 3723.25. The first field has no upper limit, so "90:00" is 5400.
std::optional<double> parse_clock_time(std::string_view s) {
  s = text::trim(s);
  double total = 0;
  int fields = 0;
  for (;;) {
    const std::size_t colon = s.find(':');
    const std::string_view part = s.substr(0, colon);
    const auto v = text::parse_float(part);
    // Infinite, NaN and negative values are refused, and only the last field may have a decimal
    // point: "1.5:00" is no time.
    if (!v || !std::isfinite(*v) || *v < 0 ||
        (colon != std::string_view::npos &&
         (part.find('.') != std::string_view::npos || part.empty()))) {
      return std::nullopt;
    }
    // Minutes and seconds after the first field stay below 60.
    if (fields > 0 && *v >= 60) {
      return std::nullopt;
    }
    total = total * 60 + *v;
    // A fourth field is refused here, before its total could be returned.
    if (++fields > 3) {
      return std::nullopt;
    }
    if (colon == std::string_view::npos) {
      return total;
    }
    s = s.substr(colon + 1);
  }
}

namespace {

Error at_line(std::size_t line, const std::string &what) {
  return Error{"Line " + std::to_string(line) + ": " + what};
}

Status check(const Segment &s, std::size_t line) {
  // Negated rather than written as <=, so that a NaN is refused too.
  if (!(s.end_secs > s.start_secs)) {
    return at_line(line, "the end is not after the start");
  }
  return ok_status();
}

// "start,end[,label]": the label may hold commas, and may be quoted.
Result<std::vector<Segment>>
parse_csv(const std::vector<std::string_view> &ls) {
  std::vector<Segment> out;
  for (std::size_t i = 0; i < ls.size(); ++i) {
    const std::string_view line = text::trim(ls[i]);
    if (line.empty()) {
      continue;
    }
    const std::size_t a = line.find(',');
    const std::size_t b =
        a == std::string_view::npos ? a : line.find(',', a + 1);
    if (a == std::string_view::npos) {
      return at_line(i + 1, "expected \"start,end,label\"");
    }
    const std::string_view first = line.substr(0, a);
    // Without a second comma the rest of the line is the end time. For "10,20,Intro", a is 2 and b
    // is 5, so two characters are taken from position 3.
    const std::string_view second =
        line.substr(a + 1, b == std::string_view::npos ? b : b - a - 1);
    // Accepted only while no segment has been read; further down, the same line is an error, as
    // "start" is not a time.
    if (out.empty() && text::trim(first) == "start" &&
        text::trim(second) == "end") {
      continue; // the header
    }
    const auto start = parse_clock_time(first);
    const auto end = parse_clock_time(second);
    if (!start || !end) {
      return at_line(i + 1, "\"" + std::string(!start ? first : second) +
                                "\" is not a time (seconds or HH:MM:SS.mmm)");
    }
    // Trimmed before the quotes come off, so spaces inside the quotes survive.
    std::string label(
        b == std::string_view::npos ? "" : text::trim(line.substr(b + 1)));
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (label.size() >= 2 && label.front() == '"' && label.back() == '"') {
      label = label.substr(1, label.size() - 2);
      std::size_t at = 0;
      // Each doubled quote becomes one. Stepping past the one that stays keeps it from pairing
      // with the next: four in a row become two, not one.
      while ((at = label.find("\"\"", at)) != std::string::npos) {
        label.erase(at, 1);
        ++at;
      }
    }
    Segment s{*start, *end, std::move(label), {}};
    if (auto ok = check(s, i + 1); !ok) {
      return ok.failure();
    }
    out.push_back(std::move(s));
  }
  return out;
}

// "0:00 Intro": each chapter runs to the next one's start.
Result<std::vector<Segment>>
parse_chapters(const std::vector<std::string_view> &ls,
               const std::function<Result<double>()> &duration) {
  std::vector<Segment> out;
  // The line each chapter came from; blank lines are skipped, so its index in `out` would not give
  // it.
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < ls.size(); ++i) {
    const std::string_view line = text::trim(ls[i]);
    if (line.empty()) {
      continue;
    }
    const auto words = text::split_whitespace(line);
    const auto start = parse_clock_time(words.front());
    if (!start) {
      return at_line(i + 1, "expected a chapter line such as \"0:00 Intro\"");
    }
    if (!out.empty() && *start <= out.back().start_secs) {
      return at_line(i + 1, "chapters must come in the order they start");
    }
    // The words are views into `line`, so the pointer difference is an offset: in "0:00 Intro" the
    // label is what follows the first 4 characters, trimmed.
    const auto rest =
        static_cast<std::size_t>(words.front().data() - line.data()) +
        words.front().size();
    out.push_back({*start, 0, std::string(text::trim(line.substr(rest))), {}});
    at.push_back(i + 1);
  }
  if (out.empty()) {
    return out;
  }
  // Asked for once, after every line has been read, so a malformed list fails without needing the
  // video's length.
  auto end = duration();
  if (!end) {
    return Error{"The last chapter runs to the video's end: " + end.error()};
  }
  for (std::size_t k = 0; k < out.size(); ++k) {
    // Chapters at 0 and 90 in a video of 300 seconds become 0 to 90 and 90 to 300. Starts already
    // increase, so only the last can fail the check, when the video ends at or before it.
    out[k].end_secs = k + 1 < out.size() ? out[k + 1].start_secs : *end;
    if (auto ok = check(out[k], at[k]); !ok) {
      return ok.failure();
    }
  }
  return out;
}

} // namespace

namespace {

// Seconds as short as they are exact to the microsecond: "12.5", "3".
std::string seconds_text(double secs) { return text::decimal(secs, 6); }

// "1:02:03.25" or "2:03": the chapter lines' clock.
std::string clock_text(double secs) {
  // Rounded once, before the split, so that a carry reaches the minutes: 59.9996 is 60000 ms and
  // gives "1:00", where rounding the seconds alone would give a 60.
  const auto ms = static_cast<long long>(std::llround(secs * 1000));
  const long long h = ms / 3600000;
  const long long m = ms / 60000 % 60;
  const double s = static_cast<double>(ms % 60000) / 1000;
  char buf[64];
  if (h > 0) {
    std::snprintf(buf, sizeof buf, "%lld:%02lld:", h, m);
  } else {
    std::snprintf(buf, sizeof buf, "%lld:", m);
  }
  std::string sec = seconds_text(s);
  // Pads the whole part to two digits; the fraction, if there is one, follows it.
  if (s < 10) {
    sec.insert(0, "0");
  }
  return buf + sec;
}

// A label as a CSV field: quoted when a comma, quote or edge space would
// change it on the way back.
std::string csv_field(const std::string &label) {
  if (label.find_first_of(",\"") == std::string::npos &&
      text::trim(label) == label) {
    return label;
  }
  // Inner quotes are doubled, as parse_csv undoes them: a "b" is written "a ""b""".
  std::string out = "\"";
  for (const char c : label) {
    out += c == '"' ? "\"\"" : std::string(1, c);
  }
  return out + "\"";
}

// Line breaks would start a new line of the list.
std::string one_line(std::string label) {
  // Needed even for quoted CSV labels, because parse_cut_list splits the text into lines before it
  // looks at quotes.
  for (char &c : label) {
    if (c == '\n' || c == '\r') {
      c = ' ';
    }
  }
  return label;
}

} // namespace

// Only the JSON form carries a segment's own input file. An empty list gives just the header as
// CSV and nothing as chapters.
std::string format_cut_list(const std::vector<Segment> &segments,
                            CutListFormat format) {
  std::string out;
  switch (format) {
  case CutListFormat::Json:
    return to_json(segments).dump(2) + "\n";
  case CutListFormat::Csv:
    out = "start,end,label\n";
    for (const Segment &s : segments) {
      out += seconds_text(s.start_secs) + "," + seconds_text(s.end_secs) + "," +
             csv_field(one_line(s.label)) + "\n";
    }
    return out;
  case CutListFormat::Chapters:
    for (const Segment &s : segments) {
      out += clock_text(s.start_secs);
      const std::string label = one_line(s.label);
      out += label.empty() ? "\n" : " " + label + "\n";
    }
    return out;
  }
  return out;
}

Json to_json(const std::vector<Segment> &segments) {
  Json list = Json::array();
  for (const Segment &s : segments) {
    Json item = {{"startSecs", s.start_secs},
                 {"endSecs", s.end_secs},
                 {"label", s.label}};
    // Left out when empty, since segments_from_json refuses an empty "inputPath" but accepts a
    // missing one.
    if (!s.input_path.empty()) {
      item["inputPath"] = text::to_wire(s.input_path);
    }
    list.push_back(std::move(item));
  }
  return Json{{"segments", std::move(list)}};
}

// Takes an object with "segments" or the bare array; an object without that key fails the list
// test. One bad segment fails the whole list, named by its place from 1.
Result<std::vector<Segment>> segments_from_json(const Json &value) {
  const Json *list = &value;
  if (value.is_object() && value.contains("segments")) {
    list = &value.at("segments");
  }
  if (!list->is_array()) {
    return Error{"The segments are not a list"};
  }
  std::vector<Segment> out;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const Json &s = (*list)[i];
    const std::string where = "Segment " + std::to_string(i + 1) + ": ";
    if (!s.is_object() || !s.contains("startSecs") || !s.contains("endSecs") ||
        !s.at("startSecs").is_number() || !s.at("endSecs").is_number()) {
      return Error{where + "needs the numbers \"startSecs\" and \"endSecs\""};
    }
    Segment seg{
        s.at("startSecs").get<double>(), s.at("endSecs").get<double>(), "", {}};
    if (s.contains("label") && !s.at("label").is_null()) {
      if (!s.at("label").is_string()) {
        return Error{where + "\"label\" is not text"};
      }
      seg.label = s.at("label").get<std::string>();
    }
    if (s.contains("inputPath") && !s.at("inputPath").is_null()) {
      if (!s.at("inputPath").is_string() ||
          s.at("inputPath").get<std::string>().empty()) {
        return Error{where + "\"inputPath\" is not a file's path"};
      }
      seg.input_path = text::from_wire(s.at("inputPath").get<std::string>());
    }
    if (!std::isfinite(seg.start_secs) || seg.start_secs < 0 ||
        !(seg.end_secs > seg.start_secs)) {
      return Error{where + "the end must come after a start of 0 or more"};
    }
    out.push_back(std::move(seg));
  }
  return out;
}

Result<std::vector<Segment>>
parse_cut_list(std::string_view text,
               const std::function<Result<double>()> &duration) {
  const std::string_view body = text::trim(text);
  if (!body.empty() && body.front() == '{') {
    // Parsing with exceptions off reports bad JSON as a discarded value.
    const Json j = Json::parse(body, nullptr, false);
    if (j.is_discarded()) {
      return Error{"The cut list is not valid JSON"};
    }
    return segments_from_json(j);
  }
  // Split from the untrimmed text, so that line numbers in errors count any blank lines at the
  // top.
  const auto ls = text::lines(text);
  // CSV has a comma on its first line that holds anything.
  for (const std::string_view l : ls) {
    if (!text::trim(l).empty()) {
      return l.find(',') != std::string_view::npos
                 ? parse_csv(ls)
                 : parse_chapters(ls, duration);
    }
  }
  // Blank text is an empty list, not an error; a batch then fails the input for having no segment
  // within it.
  return std::vector<Segment>{};
}

} // namespace snip::media
