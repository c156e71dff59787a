/*
 * Turns a command typed by a person into calls with JSON arguments, runs them and reports the
 * outcome as text or JSON lines. The words are first sorted against a fixed table of subcommands,
 * which also holds the help text. A cut or a segment export then becomes one call, whose last
 * message decides the exit code, while a probe makes three calls and joins their answers. Words
 * that cannot be turned into a call end with the usage on stderr before anything is run.
 */
#include "cli/human.hpp"

#include "base/text.hpp"
#include "cli/human_output.hpp"
#include "cli/platform.hpp"
#include "cli/run.hpp"
#include "media/segments.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

namespace snip::cli {

namespace {

// Exit codes handed back by run_human. kNotUnderstood is for faults in the words themselves; once
// a call has been run, a fault gives kFailed.
constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kNotUnderstood = 2;
constexpr int kCancelled = 130;

// One command for people: its words and what they become.
struct Options {
  // Words that are not options, in order; read_options lets exactly one through unless --help is
  // given.
  std::vector<std::string> positional;
  // Keyed by the option as typed, dashes included. An option given twice keeps its last value.
  std::map<std::string, std::string> values;
  std::set<std::string> flags;
};

// A subcommand and the option words it accepts; a word starting with a dash and in neither list is
// refused.
struct Sub {
  const char *name;
  const char *help;
  std::vector<std::string> values; // options that take a value
  std::vector<std::string> flags;
};

// An option must be in these lists as well as in the help text to be accepted. A new entry also
// needs its own branch in run_human, which treats any name but "probe" and "cut" as segments.
const Sub kSubs[] = {
    {"cut",
     R"(Usage: snipwright-cli cut INPUT -o OUTPUT [--from TIME] --to TIME
                         [--exact] [--no-audio] [--tracks 0,1] [--json]

Cuts INPUT from --from (default 0) to --to into OUTPUT, by stream copy: the
clip starts on the keyframe at or before the in point. TIME is seconds
(65.5) or HH:MM:SS.mmm (00:01:05.500).
  --exact      start on the in point's own frame and end before the frame
               shown at the out point, encoding again the few frames that
               need it (H.264, HEVC, VP8, VP9, AV1, MPEG-2, MPEG-4)
  --no-audio   leave the sound out
  --tracks     the streams to keep, by index (snipwright-cli probe lists them)
  --json       print the JSON lines of "trim_video" instead
)",
     {"-o", "--from", "--to", "--tracks"},
     {"--exact", "--no-audio", "--json", "--help"}},
    {"segments",
     R"(Usage: snipwright-cli segments INPUT --list CUTS (--join -o OUTPUT | --folder DIR)
                              [--name TEMPLATE] [--chapters] [--exact]
                              [--no-audio] [--tracks 0,1] [--json]

Cuts each segment of the cut list CUTS (CSV lines "start,end,label", chapter
lines "0:00 Intro", or {"segments": [...]}) from INPUT: each into its own
file in DIR, named by TEMPLATE (default "{name}-{n}{label? -label}.{ext}"),
or with --join all into OUTPUT in the list's order.
  --chapters   with --join, a chapter for each segment
  --exact      frame-exact ends (H.264, HEVC, VP8, VP9, AV1, MPEG-2, MPEG-4)
  --no-audio   leave the sound out
  --tracks     the streams to keep, by index
  --json       print the JSON lines of "export_segments" instead
)",
     {"--list", "-o", "--folder", "--name", "--tracks"},
     {"--join", "--chapters", "--exact", "--no-audio", "--json", "--help"}},
    {"probe",
     R"(Usage: snipwright-cli probe INPUT [--json]

Says what INPUT holds: its container, duration and size, each track, and
how far apart its keyframes are.
  --json       print the answers of "probe_video", "probe_tracks" and
               "probe_keyframes" instead, one line each
)",
     {},
     {"--json", "--help"}},
};

// The pointer leads into the static table, so it stays good for the whole run; null means no such
// subcommand.
const Sub *find_sub(std::string_view name) {
  for (const Sub &s : kSubs) {
    if (name == s.name) {
      return &s;
    }
  }
  return nullptr;
}

Result<Options> read_options(const Sub &sub,
                             const std::vector<std::string> &words) {
  Options o;
  const auto has = [](const std::vector<std::string> &list,
                      const std::string &w) {
    return std::find(list.begin(), list.end(), w) != list.end();
  };
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string &w = words[i];
    if (has(sub.flags, w)) {
      o.flags.insert(w);
    } else if (has(sub.values, w)) {
      if (i + 1 == words.size()) {
        return Error{w + " needs a value"};
      }
      // The next word is taken whatever it looks like, so "--from -5" stores "-5" and "-o --json"
      // names a file "--json". The increment keeps it from being read again as a word of its own.
      o.values[w] = words[++i];
    } else if (w.size() > 1 && w[0] == '-') {
      // A lone "-" is not an option and counts as a positional word.
      return Error{"Unknown option " + w};
    } else {
      o.positional.push_back(w);
    }
  }
  // --help lifts the demand for an INPUT, so that asking for help alone works.
  if (o.flags.count("--help") == 0 && o.positional.size() != 1) {
    return Error{"Give one INPUT"};
  }
  return o;
}

// An absent option gives `otherwise`, or an error when there is none; that is how --from is
// optional and --to is not. A value that is present but unreadable is an error in both cases.
Result<double> time_of(const Options &o, const std::string &key,
                       std::optional<double> otherwise) {
  const auto it = o.values.find(key);
  if (it == o.values.end()) {
    if (otherwise) {
      return *otherwise;
    }
    return Error{key + " is needed"};
  }
  if (auto t = media::parse_clock_time(it->second)) {
    return *t;
  }
  return Error{key + " " + it->second +
               " is not a time (seconds or HH:MM:SS.mmm)"};
}

// The options the cuts share: the sound, the streams, the exact ends.
Status add_common(const Options &o, Json &args) {
  // These three are written whether or not the options were given; "tracks" is set only when asked
  // for.
  args["removeAudio"] = o.flags.count("--no-audio") > 0;
  const bool exact = o.flags.count("--exact") > 0;
  args["exactStart"] = exact;
  args["exactEnd"] = exact;
  if (const auto it = o.values.find("--tracks"); it != o.values.end()) {
    Json tracks = Json::array();
    std::istringstream parts(it->second);
    for (std::string part; std::getline(parts, part, ',');) {
      const auto n = text::parse_float(text::trim(part));
      // parse_float lets "nan", "inf" and "1e3" through. NaN fails the comparison with its floor,
      // infinity fails the upper limit, and 1e3 passes as 1000. The limit also keeps the cast to
      // int in range. An empty part, as in "0,,1", is refused.
      if (!n || *n < 0 || *n != std::floor(*n) || *n > 1e6) {
        return Error{"--tracks " + it->second +
                     " is not a list of stream indexes such as 0,1"};
      }
      tracks.push_back(static_cast<int>(*n));
    }
    args["tracks"] = tracks;
  }
  return ok_status();
}

Result<Call> cut_call(const Options &o) {
  const auto out = o.values.find("-o");
  if (out == o.values.end()) {
    return Error{"-o OUTPUT is needed"};
  }
  auto from = time_of(o, "--from", 0.0);
  if (!from) {
    return from.failure();
  }
  auto to = time_of(o, "--to", std::nullopt);
  if (!to) {
    return to.failure();
  }
  // The two times go on as read; their order is not compared here.
  Json args = {{"inputPath", o.positional[0]},
               {"outputPath", out->second},
               {"startSecs", *from},
               {"endSecs", *to}};
  if (auto ok = add_common(o, args); !ok) {
    return ok.failure();
  }
  return Call{"trim_video", std::move(args), 1};
}

Result<Call> segments_call(const Options &o) {
  const auto list = o.values.find("--list");
  if (list == o.values.end()) {
    return Error{"--list CUTS is needed"};
  }
  std::ifstream file(list->second, std::ios::binary);
  std::ostringstream cuts;
  cuts << file.rdbuf();
  // A failed open leaves its mark on the stream, so this one test after the read covers it.
  if (!file) {
    return Error{"Cannot read the cut list " + list->second};
  }
  Json args = {{"inputPath", o.positional[0]},
               {"cutList", text::utf8_lossy(cuts.str())}};
  const bool join = o.flags.count("--join") > 0;
  const auto out = o.values.find("-o");
  const auto folder = o.values.find("--folder");
  // --join needs -o and no --folder; without --join it is the reverse. With --join --folder DIR,
  // join is true and -o is missing, so the first comparison holds and the words are refused.
  if (join == (out == o.values.end()) || join == (folder != o.values.end()) ||
      (!join && folder == o.values.end())) {
    return Error{"Give --join -o OUTPUT or --folder DIR"};
  }
  args["mode"] = join ? "join" : "separate";
  if (join) {
    args["outputPath"] = out->second;
    // --chapters is read only when joining, and --name below only when writing separate files.
    args["chapters"] = o.flags.count("--chapters") > 0;
  } else {
    args["outputFolder"] = folder->second;
    if (const auto name = o.values.find("--name"); name != o.values.end()) {
      args["nameTemplate"] = name->second;
    }
  }
  if (auto ok = add_common(o, args); !ok) {
    return ok.failure();
  }
  return Call{"export_segments", std::move(args), 1};
}

// The flush sends each line on at once to whoever reads the pipe, and its result tells whether the
// output still takes data.
bool print_stdout(const std::string &line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  return std::fflush(stdout) == 0;
}

// A cut or an export: its progress on the terminal, its end in words, or
// with --json the command-table form's lines.
int run_cut(Call call, bool json) {
  ProgressLine line(error_is_terminal());
  std::optional<Json> last;
  // Held through the whole callback, so that storing the message and writing it out happen for one
  // message at a time.
  std::mutex mutex;
  const auto ran = run_call(std::move(call), [&](const Json &message) {
    const std::lock_guard lock(mutex);
    last = message;
    if (json) {
      // A failed write is handed to run_call through the return value.
      return print_stdout(dump_json(message));
    }
    line.show(message);
    return true;
  });
  // The progress line goes before anything else is written, or the closing text would land on top
  // of it.
  line.clear();
  if (!ran.reply) {
    std::cerr << ran.reply.error() << '\n';
    return kFailed;
  }
  if (json) {
    print_stdout(dump_json(ran.reply.value()));
  }
  // No message at all, or one that is not an object, gives an empty status and so cannot count as
  // done.
  const std::string status =
      last && last->is_object() ? last->value("status", "") : "";
  // Tested before `stopped`: a cut that finished although a stop was asked for still counts as
  // done.
  if (status == "done") {
    if (!json) {
      std::cout << done_text(*last) << std::flush;
    }
    return kDone;
  }
  if (ran.stopped) {
    if (!json) {
      std::cerr << "Cancelled\n";
    }
    return kCancelled;
  }
  if (!json) {
    // The last message's own error text is used only if it is a string; otherwise a fixed phrase
    // stands in.
    std::cerr << "Failed: "
              << (last && last->contains("error") &&
                          (*last)["error"].is_string()
                      ? (*last)["error"].get<std::string>()
                      : std::string("no final message"))
              << '\n';
  }
  return kFailed;
}

int run_probe(const std::string &path, bool json) {
  Json answers[3];
  const char *names[] = {"probe_video", "probe_tracks", "probe_keyframes"};
  // The order matters, as probe_text takes the answers by position. The first failure ends the
  // probe; with --json the lines printed before it stay, while the text form prints nothing until
  // all three have answered.
  for (std::size_t i = 0; i < 3; ++i) {
    Call call{names[i], {{"filePath", path}}, std::nullopt};
    if (i == 2) {
      call.channel = 1; // its progress, not shown
    }
    const auto ran =
        run_call(std::move(call), [](const Json &) { return true; });
    if (!ran.reply) {
      std::cerr << ran.reply.error() << '\n';
      return kFailed;
    }
    answers[i] = ran.reply.value();
    if (json) {
      print_stdout(dump_json(answers[i]));
    }
  }
  if (!json) {
    std::cout << probe_text(path, answers[0], answers[1], answers[2])
              << std::flush;
  }
  return kDone;
}

} // namespace

bool is_human_command(std::string_view word) {
  return find_sub(word) != nullptr;
}

int run_human(const std::vector<std::string> &argv) {
  // argv[1] must be a word that is_human_command accepts, since the result is used without a null
  // test.
  const Sub *sub = find_sub(argv.at(1));
  auto options = read_options(
      *sub, std::vector<std::string>(argv.begin() + 2, argv.end()));
  if (!options) {
    std::cerr << options.error() << "\n\n" << sub->help;
    return kNotUnderstood;
  }
  // Comes before the call is built, so "cut INPUT --help" does not complain about a missing -o.
  if (options->flags.count("--help") > 0) {
    std::cout << sub->help;
    return kDone;
  }
  const bool json = options->flags.count("--json") > 0;
  // Handled apart because it makes several calls and has no closing status message to judge.
  if (std::string_view(sub->name) == "probe") {
    return run_probe(options->positional[0], json);
  }
  auto call = std::string_view(sub->name) == "cut" ? cut_call(*options)
                                                   : segments_call(*options);
  if (!call) {
    std::cerr << call.error() << "\n\n" << sub->help;
    return kNotUnderstood;
  }
  return run_cut(std::move(*call), json);
}

} // namespace snip::cli
