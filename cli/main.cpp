// snipwright-cli: the command table from the command line, for scripts,
// batch work and benchmarks.

#include "app/args.hpp"
#include "app/command_table.hpp"
#include "app/diagnostic_log.hpp"
#include "base/executable.hpp"
#include "base/text.hpp"
#include "cli/human.hpp"
#include "cli/platform.hpp"
#include "cli/run.hpp"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

namespace {

// Goes to standard output with status 0 when asked for, and to standard error with status 2 when
// the arguments do not fit. It is a raw string, so the JSON examples need no escapes, but a
// closing parenthesis followed directly by a double quote would end it.
constexpr const char *kUsage =
    R"(Usage: snipwright-cli cut INPUT -o OUTPUT [--from TIME] --to TIME [...]
       snipwright-cli segments INPUT --list CUTS (--join -o OUTPUT | --folder DIR)
       snipwright-cli probe INPUT
       snipwright-cli COMMAND [JSON-ARGS]
       snipwright-cli export_segments --segments CUT-LIST JSON-ARGS
       snipwright-cli export_batch --segments CUT-LIST JSON-ARGS

cut, segments and probe are for people: options, a progress line on a
terminal and the result in words; each takes --help and --json. Exit
status: 0 done, 1 failed, 2 not understood, 130 cancelled.

The rest runs one command of Snipwright's command table. JSON-ARGS is a
JSON object of arguments and defaults to {}.

Commands:
  probe_video      {"filePath": "..."}
  probe_keyframes  {"filePath": "..."}
  probe_tracks     {"filePath": "..."}
  probe_frames     {"filePath": "...", "atSecs": 0}
  preview_plan     {"filePath": "..."}
  preview_warm_up  {}
  trim_video       {"inputPath": "...", "outputPath": "...", "startSecs": 0,
                    "endSecs": 10, "removeAudio": false, "tracks": [0, 1],
                    "exactStart": false, "exactEnd": false}
  export_segments  {"inputPath": "...", "segments": [{"startSecs": 0,
                    "endSecs": 10, "label": "Intro"}], "mode": "separate",
                    "outputFolder": "...", "nameTemplate":
                    "{name}-{n}{label? -label}.{ext}", "removeAudio": false,
                    "tracks": [0, 1], "exactStart": false, "exactEnd": false}
  export_batch     {"inputPaths": ["...", "..."], "segments": [...],
                    "mode": "separate", "outputFolder": "...",
                    "nameTemplate": "...", "removeAudio": false,
                    "exactStart": false, "exactEnd": false}
  cancel_trim      {}
  write_log        {"message": "..."}
  get_log_path     {}
  get_formats      {}
  get_settings     {}
  save_settings    {"settings": {...}}

"tracks" is optional: the stream indexes to keep (probe_tracks lists
them); without it FFmpeg chooses the streams. "exactStart" is optional:
true starts the clip on the in point's own frame, encoding the frames up
to the next keyframe again (H.264 and HEVC into MP4, MOV, MKV or MPEG-TS;
VP8, VP9 and AV1 into WebM, MKV or MP4; MPEG-2 into MPEG-TS, MPG, VOB
or MKV; MPEG-4 Part 2 into MP4, MKV or AVI, B-frames packed again where
the source packed them).
"exactEnd" is optional: true ends it on the frame shown just before the
out point, encoding again the few frames whose copies would refer past it.

export_segments cuts each segment into its own file in "outputFolder",
named by "nameTemplate" ({name} and {ext} of the input, {n} the segment's
number, {label?TEXT} TEXT when it has a label, each "label" in TEXT the
label; the default is shown). "mode": "join" writes them, in the list's
order, into the one file "outputPath" in one pass ("chapters": true adds a
chapter per segment): at keyframes without the exact options, frame to
frame with "exactStart" and "exactEnd" both true. With --segments the
segments come from a cut list file instead: CSV lines "start,end,label"
(seconds or HH:MM:SS.mmm), chapter lines "0:00 Intro", or
{"segments": [...]} as above. For example:

  snipwright-cli export_segments --segments cuts.csv \
    '{"inputPath": "match.mp4", "mode": "separate", "outputFolder": "clips",
      "removeAudio": false}'

with cuts.csv holding
  start,end,label
  0:01:05,0:02:30.5,first half
  3605,3720,goal

export_batch cuts the same segments from each of "inputPaths" into
"outputFolder" (in "mode": "join" one file an input, named
"{name}-joined.{ext}" by default); times past an input's end are clipped
to it, and the final message lists in "outputs" every file written, in
"failed" each input that failed with its reason, and in "notes" what was
clipped. --segments reads the segments from a cut list file here too.

trim_video, export_segments, export_batch and probe_keyframes print each progress message as one line of
JSON as it arrives; SIGINT, SIGTERM, SIGHUP or SIGQUIT cancels the running
trim. The answer is printed as the last line (null for none) with exit
status 0, or 1 when the run ended with an "error" message; a failure prints its text on standard
error and exits with status 1.
)";

// Progress messages can come from a worker thread. The lock spans the text, its newline and the
// flush, so two lines cannot mix.
std::mutex g_stdout_mutex;

// Flushes after each line, so a script reading a pipe gets a message when it arrives and not when
// a buffer fills. Gives false when the flush fails, which the message sink passes on to the run.
bool print_line(const std::string &line) {
  const std::lock_guard lock(g_stdout_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  return std::fflush(stdout) == 0;
}

// A failed reply leaves standard output without an answer line. Otherwise the answer is printed
// first, even if the run ended in an error message, and only then is the status chosen; an answer
// that could not be written also gives 1.
int finish(const snip::Reply &reply, bool ended_in_error) {
  if (!reply) {
    std::cerr << reply.error() << '\n';
    return 1;
  }
  const bool printed = print_line(snip::dump_json(reply.value()));
  return printed && !ended_in_error ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
  const std::vector<std::string> argv_utf8 =
      snip::cli::prepare_process(argc, argv);
  // The vector may not match the argc passed in, since on Windows it is built from the wide
  // command line. The checks below must count what they index.
  argc = static_cast<int>(argv_utf8.size());
  if (argc < 2) {
    std::cerr << kUsage;
    return 2;
  }
  const std::string &command = argv_utf8[1];
  // Comes before the argument checks below, which would reject these commands' own options for
  // their number.
  if (snip::cli::is_human_command(command)) {
    return snip::cli::run_human(argv_utf8);
  }
  if (command == "--help" || command == "-h") {
    std::cout << kUsage;
    return 0;
  }
  // A cut list file goes to the command as its text.
  std::optional<std::string> cut_list;
  std::size_t json_at = 2;
  if (argc >= 3 && argv_utf8[2] == "--segments") {
    // Exactly five: program, command, --segments, the list's path and JSON-ARGS, which therefore
    // cannot be left out in this form.
    if ((command != "export_segments" && command != "export_batch") ||
        argc != 5) {
      std::cerr << kUsage;
      return 2;
    }
    std::ifstream file(argv_utf8[3], std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    // An empty list passes: copying nothing sets the fail bit on the string stream, not on the
    // file. A file that did not open is caught here.
    if (!file) {
      std::cerr << "Cannot read the cut list " << argv_utf8[3] << '\n';
      return 1;
    }
    cut_list = text.str();
    json_at = 4;
  } else if (argc > 3) {
    // JSON-ARGS must be a single argument, so an unquoted object that the shell split at its
    // spaces ends up here.
    std::cerr << kUsage;
    return 2;
  }
  snip::Json args = snip::Json::object();
  // With the command alone, argc and json_at are both 2 and the empty object stands. With
  // --segments, argc is 5 and json_at 4, so the last argument is parsed.
  if (static_cast<std::size_t>(argc) > json_at) {
    // The final false turns exceptions off: malformed text gives a discarded value, tested next.
    args = snip::Json::parse(argv_utf8[json_at], nullptr, false);
    if (args.is_discarded()) {
      std::cerr << "JSON-ARGS is not valid JSON\n";
      return 2;
    }
  }
  // Tests that a list was given, not that it has text, so an empty file is still handed on. Only
  // this path insists on an object, because setting a key on an array or a number throws.
  if (cut_list) {
    if (!args.is_object()) {
      std::cerr << "JSON-ARGS is not a JSON object\n";
      return 2;
    }
    // Replaces a cutList already in JSON-ARGS. JSON strings have to be UTF-8, while the file's
    // bytes are read as they are.
    args["cutList"] = snip::text::utf8_lossy(*cut_list);
  }
  // run_call waits for a reply without looking at what dispatch returns, so a name the table does
  // not know is turned away before it.
  if (!snip::CommandTable::knows(command)) {
    std::cerr << "Unknown command: " << command << '\n';
    return 1;
  }

  snip::Call call{command, std::move(args), std::nullopt};
  // These commands report progress, so they need a channel. The process makes one call and
  // run_call's sink ignores the number, so a fixed one is enough.
  if (snip::cli::is_trim(call) || command == "probe_keyframes") {
    call.channel = 1;
  }
  // Whether the last message of the run was an "error" one.
  std::atomic<bool> ended_in_error = false;
  // The lambda holds a reference to a local, which is sound because run_call waits for its tasks
  // to be idle before it returns.
  const auto ran = snip::cli::run_call(
      std::move(call), [&ended_in_error](const snip::Json &message) {
        // Each message overwrites the flag, so an error followed by another message does not
        // count. The object test comes first because value() throws on other JSON types.
        ended_in_error =
            message.is_object() && message.value("status", "") == "error";
        return print_line(snip::dump_json(message));
      });
  // ran.stopped is not consulted: after a cancel, the status follows from the reply and the last
  // message like that of other runs.
  return finish(ran.reply, ended_in_error);
}
