// Keyframes and tracks read in process, checked against ffprobe and ffmpeg
// on files the tests generate.

#include "app/command_table.hpp"
#include "base/unique_fd.hpp"
#include "fake_ffmpeg.hpp"
#include "media/formats.hpp"
#include "media/generate.hpp"
#include "media/keyframes.hpp"
#include "media/keyframes/mp4.hpp"
#include "media/keyframes/ts.hpp"
#include "media/tracks.hpp"
#include "media/trim.hpp"
#include "process/runner.hpp"
#include "support.hpp"

#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <sstream>

using namespace snip;
using namespace snip::media;
using snip::process::Command;
using snip::test::ffprobe;
using snip::test::make_video;

namespace {

// ffprobe's keyframe packets of the first video stream, from the file's
// start (its start_time), as the player and -ss count.
std::vector<double> ffprobe_keyframes(const std::string &file) {
  std::vector<double> times = test::keyframe_times(file);
  const double start = test::start_time(file);
  // The loop changes the copy in place, so the list stays in packet order. With a start_time of
  // 1.4 s, a keyframe packet at 2.15 s becomes 0.75.
  for (double &t : times) {
    t -= start;
  }
  return times;
}

// GoogleTest builds a new fixture object for each test, so no two tests share a dir_ object,
// though names such as film.mkv, late.ts and faststart.mp4 are used by more than one of them.
class Libav : public ::testing::Test {
protected:
  test::TempDir dir_;
};

// Keyframes at uneven times, with B-frames where the codec has them.
constexpr const char *kH264 =
    "-c:v libx264 -preset veryfast -x264-params scenecut=0 -g 48 "
    "-force_key_frames 0,0.75,2.5,2.9,4.625";

// Each case is generated, listed by ffprobe and by read_keyframes, and the two lists are compared
// entry by entry. A failed ASSERT ends the whole test, so the cases after it are not run.
TEST_F(Libav, KeyframesEqualFfprobesForEveryContainer) {
  const std::string h264 = kH264;
  struct Case {
    const char *file;
    std::string options;
  };
  // FFmpeg picks the container from the file's extension unless the options name one with -f, as
  // the .mts and .m2ts cases do. The extension is therefore part of what a case tests. The options
  // also set the codec, since the way keyframes are told apart differs between H.264, HEVC, VP9
  // and MPEG-4.
  const Case cases[] = {
      {"index.mp4", h264 + " -c:a aac"},
      {"faststart.mp4", h264 + " -c:a aac -movflags +faststart"},
      {"fragments.mp4", h264 + " -c:a aac -movflags +frag_keyframe+empty_moov"},
      {"index.mov", h264 + " -c:a pcm_s16le"},
      {"cues.mkv", h264 + " -c:a aac"},
      {"nocues.mkv", h264 + " -c:a aac -seekable 0"},
      {"vp9.webm", "-c:v libvpx-vp9 -threads 1 -deadline realtime -g 48 "
                   "-force_key_frames 0,1.5,3 -c:a libopus"},
      {"mpeg4.avi", "-c:v mpeg4 -g 30 -bf 2 -c:a libmp3lame"},
      {"h264.ts", h264 + " -c:a aac"},
      {"open-gop.ts",
       "-c:v libx264 -preset veryfast -g 48 -x264-params scenecut=0:open-gop=1 "
       "-force_key_frames 0,0.75,2.5,2.9,4.625 -c:a aac"},
      {"hevc.ts", "-c:v libx265 -preset ultrafast -x265-params "
                  "keyint=48:scenecut=0:log-level=error "
                  "-force_key_frames 0,1.5,3.25 -c:a aac"},
      {"hevc.mp4", "-c:v libx265 -preset ultrafast -x265-params "
                   "keyint=48:scenecut=0:log-level=error "
                   "-force_key_frames 0,1.5,3.25 -tag:v hvc1 -c:a aac"},
      {"h264.mts", h264 + " -c:a ac3 -f mpegts"},
      {"h264.m2ts", h264 + " -c:a ac3 -mpegts_m2ts_mode 1 -f mpegts"},
      {"h264.flv", h264 + " -c:a aac"},
  };
  for (const Case &c : cases) {
    const std::string file = dir_ / c.file;
    make_video(file, c.options);
    const auto expected = ffprobe_keyframes(file);
    // Two keyframes at least, or a generated file with an empty list or just the opening keyframe
    // would pass without testing much.
    ASSERT_GE(expected.size(), 2U) << c.file;
    int reports = 0;
    auto got = read_keyframes(file, [&](double) { ++reports; });
    ASSERT_TRUE(got.ok()) << c.file << ": " << got.error();
    // GoogleTest evaluates the streamed message only when the check fails, which here means that
    // error holds a value, so the dereference is sound.
    EXPECT_FALSE(got->error) << c.file << ": " << *got->error;
    // The sizes must be equal before the loop below indexes both lists by the same i.
    ASSERT_EQ(got->times.size(), expected.size()) << c.file;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      // A millisecond covers the rounding of containers that store whole milliseconds, such as
      // Matroska and FLV, and is far less than the distance between two frames (40 ms at 25 a
      // second), so a keyframe that is off by one frame fails.
      EXPECT_NEAR(got->times[i], expected[i], 0.001) << c.file << " #" << i;
    }
    // Whole MP4 and MOV files are answered from their movie box.
    const std::string name = c.file;
    // This takes in index.mp4 and index.mov by their prefix. fragments.mp4 is left out because its
    // movie box is written empty and its samples are described in the fragments. A new whole-file
    // case must be named to match, or it skips this check.
    if (name.starts_with("index.") || name == "faststart.mp4" ||
        name == "hevc.mp4") {
      const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
      const auto fast = read_mp4_keyframes(
          fd.get(), static_cast<long long>(test::read_file(file).size()));
      ASSERT_TRUE(fast.has_value()) << c.file;
      // Compared exactly, unlike the check against ffprobe: read_keyframes and the direct call
      // must give the very same doubles.
      EXPECT_EQ(fast->times, got->times) << c.file;
    }
  }
}

// One transport packet of PID 0x100 starting a PES with `pts` (90 kHz)
// and one H.264 NAL unit of `type`, the random access flag set whatever
// the picture.
std::string pes_packet(std::int64_t pts, int type) {
  // A list of chars keeps the zero bytes, where a plain string literal would end at the first. The
  // PTS is spread over five bytes with marker bits between its parts: 90000 gives 21 00 05 BF 21
  // in hex, since 90000 >> 14 is 5 (4 after the mask, 5 with the marker), the low byte of 90000 >>
  // 7 is BF, and the low byte of 90000 << 1 is 20, or 21 with the marker.
  const std::string pes = {0,
                           0,
                           1,
                           '\xE0',
                           0,
                           0,
                           '\x80',
                           '\x80',
                           5,
                           static_cast<char>(0x21 | ((pts >> 29) & 0x0E)),
                           static_cast<char>(pts >> 22),
                           static_cast<char>(0x01 | ((pts >> 14) & 0xFE)),
                           static_cast<char>(pts >> 7),
                           static_cast<char>(0x01 | ((pts << 1) & 0xFE)),
                           0,
                           0,
                           0,
                           1,
                           static_cast<char>(type),
                           '\x88',
                           '\x84',
                           0};
  // The adaptation field fills whatever the payload leaves of a 188-byte packet, after 4 header
  // bytes and the field's own length byte. The PES is 22 bytes, so af is 161. It has to stay at
  // least 1, as the padding below is af - 1 in unsigned arithmetic; that limits the PES to 182
  // bytes.
  const std::size_t af = 188 - 4 - 1 - pes.size();
  std::string p = {'\x47', '\x41', '\x00', '\x30', static_cast<char>(af),
                   '\x40'};
  // The flags byte already in p counts towards af, hence one byte less of padding: 6 + 160 + 22 =
  // 188.
  p.append(af - 1, '\xFF');
  return p + pes;
}

TEST_F(Libav, ATransportStreamsRandomAccessFlagDoesNotMakeAKeyframe) {
  // One IDR picture, then five that are not, every packet flagged.
  std::string ts = pes_packet(90000, 0x65);
  // The low five bits of the NAL byte tell the pictures apart: 0x65 & 0x1F is 5, an IDR slice, and
  // 0x41 & 0x1F is 1, a slice of another picture. The step of 3750 ticks is 1/24 s, so the last
  // picture is at 108750, about 1.208 s.
  for (int i = 1; i < 6; ++i) {
    ts += pes_packet(90000 + i * 3750, 0x41);
  }
  const std::string file = dir_ / "flagged.ts";
  test::write_file(file, ts);
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  // The scanner is called directly with the PID that pes_packet writes. The IDR picture's 90000
  // ticks are 1.0 s, the same as the 1.0 passed here, which is why it is expected at 0.0.
  const auto got =
      scan_ts_keyframes(fd.get(), static_cast<long long>(ts.size()), 0x100,
                        nal::Codec::H264, 1.0, {});
  ASSERT_TRUE(got.has_value());
  // The whole list is compared, so a scanner that went by the flag would fail with six entries
  // instead of one.
  EXPECT_EQ(got->times, std::vector<double>{0.0});
}

TEST_F(Libav, KeyframesOfFilesWithoutVideoOrThatAreDamaged) {
  const std::string audio = dir_ / "audio.m4a";
  make_video(audio, "-vn -c:a aac");
  // Having no video counts as a success with an empty list, not as a failure. The calls in this
  // test also pass no progress callback.
  auto none = read_keyframes(audio, nullptr);
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_TRUE(none->times.empty());
  EXPECT_FALSE(none->error);

  // A recording cut off before its index was written cannot be read.
  const std::string whole = dir_ / "whole.mp4";
  make_video(whole, std::string(kH264) + " -c:a aac");
  const std::string data = test::read_file(whole);
  const std::string no_index = dir_ / "no_index.mp4";
  // Without +faststart FFmpeg writes the movie box after the media data, so the first half of the
  // file has pictures but nothing that says where they are.
  test::write_file(no_index, data.substr(0, data.size() / 2));
  auto cut = read_keyframes(no_index, nullptr);
  ASSERT_FALSE(cut.ok());
  // The message has to name the file that could not be read.
  EXPECT_NE(cut.error().find("no_index.mp4"), std::string::npos) << cut.error();

  // With the index first, what lies before the cut is given, then why the
  // rest is missing.
  const std::string faststart = dir_ / "faststart.mp4";
  make_video(faststart, std::string(kH264) + " -c:a aac -movflags +faststart");
  const std::string front = test::read_file(faststart);
  const std::string ends_early = dir_ / "ends_early.mp4";
  // Six tenths keep the movie box at the front and part of the media data. Multiplying first keeps
  // the integer division exact enough: 1000 bytes give 600, while 6 / 10 alone would be 0.
  test::write_file(ends_early, front.substr(0, front.size() * 6 / 10));
  auto part = read_keyframes(ends_early, nullptr);
  ASSERT_TRUE(part.ok()) << part.error();
  // A partial read is still ok(); the reason for stopping is in the result's own error, beside the
  // times found so far. A caller that looks at ok() alone takes a short list for a whole one.
  ASSERT_TRUE(part->error.has_value());
  EXPECT_FALSE(part->times.empty());
  // The number to stay under comes from the uncut file.
  EXPECT_LT(part->times.size(), ffprobe_keyframes(faststart).size());

  // Bytes lost in the middle of a transport stream: reading picks up at
  // the next packets.
  const std::string ts = dir_ / "camera.ts";
  make_video(ts, std::string(kH264) + " -c:a aac");
  std::string bytes = test::read_file(ts);
  // The bytes are overwritten, not removed, so the packets after the damage keep their offsets.
  // 5000 bytes reach over more than 26 packets of 188. Because 7 is odd, i * 7 takes each byte
  // value once in 256 bytes, the sync byte 0x47 included, so false sync bytes turn up at a
  // distance that is not a packet's.
  for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 5000; ++i) {
    bytes[i] = static_cast<char>(i * 7);
  }
  const std::string hurt = dir_ / "hurt.ts";
  test::write_file(hurt, bytes);
  auto resynced = read_keyframes(hurt, nullptr);
  ASSERT_TRUE(resynced.ok()) << resynced.error();
  const auto whole_list = ffprobe_keyframes(ts);
  // One keyframe may be lost to the damage, no more: if ffprobe finds 6 in the whole file, 5 are
  // enough here.
  EXPECT_GE(resynced->times.size() + 1, whole_list.size());
  // The last keyframe lies behind the damage, so finding it at its old time shows that reading
  // went on and that the times did not shift.
  EXPECT_NEAR(resynced->times.back(), whole_list.back(), 0.001);

  auto missing = read_keyframes(dir_ / "missing.mp4", nullptr);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("No such file"), std::string::npos);
}

// Looks a track up by its stream index, not by its place in the list. The pointer refers into the
// caller's vector and holds as long as that is neither changed nor destroyed; it is null when no
// track has the index, which callers check before use.
const Track *find_track(const std::vector<Track> &tracks, int index) {
  for (const auto &t : tracks) {
    if (t.index == index) {
      return &t;
    }
  }
  return nullptr;
}

// Video, two audio languages, ASS subtitles and a font: what a film rip
// holds.
std::string make_film(const test::TempDir &dir, const std::string &name) {
  const std::string subs = dir / "subs.ass";
  test::write_file(
      subs, "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\nFormat: Name, "
            "Fontname, Fontsize\nStyle: Default,Arial,20\n\n[Events]\nFormat: "
            "Layer, Start, End, Style, Text\nDialogue: 0,0:00:00.50,0:00:02.00,"
            "Default,Hello\nDialogue: 0,0:00:03.00,0:00:05.00,Default,Again\n");
  const std::string font = dir / "font.ttf";
  // FFmpeg attaches the file's bytes as they are, so it need not be a real font. The type comes
  // from the mimetype option below, which a Matroska attachment needs.
  test::write_file(font, "not really a font");
  const std::string film = dir / name;
  // The order of the -map options fixes the stream numbers that the tests rely on: 0 video, 1
  // English, 2 French, 3 subtitles, and the attachment last as 4. The generated sources have no
  // end of their own, so -t 6 sets the length. The sine sources are mono, and -ac:a:1 2 makes the
  // second audio track alone stereo.
  std::vector<std::string> args = {"-v",
                                   "error",
                                   "-y",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "testsrc2=size=160x120:rate=24",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "sine=frequency=440:sample_rate=48000",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "sine=frequency=660:sample_rate=48000",
                                   "-i",
                                   subs,
                                   "-t",
                                   "6",
                                   "-map",
                                   "0:v",
                                   "-map",
                                   "1:a",
                                   "-map",
                                   "2:a",
                                   "-map",
                                   "3:s",
                                   "-c:v",
                                   "libx264",
                                   "-preset",
                                   "ultrafast",
                                   "-g",
                                   "24",
                                   "-c:a",
                                   "aac",
                                   "-ac:a:1",
                                   "2",
                                   "-c:s",
                                   "copy",
                                   "-attach",
                                   font,
                                   "-metadata:s:t",
                                   "mimetype=application/x-truetype-font",
                                   "-metadata:s:a:0",
                                   "language=eng",
                                   "-metadata:s:a:0",
                                   "title=English",
                                   "-metadata:s:a:1",
                                   "language=fra",
                                   "-metadata:s:a:1",
                                   "title=Français",
                                   "-metadata:s:s:0",
                                   "language=eng",
                                   "-disposition:a:0",
                                   "default",
                                   "-disposition:a:1",
                                   "0",
                                   film};
  auto out = Command(test::ffmpeg_path()).args(args).run();
  // An EXPECT, because ASSERT cannot be used in a function that returns a value. After a failure
  // the path is still returned, and the caller's own checks stop the test. The message is FFmpeg's
  // output if it ran, or else why it did not.
  EXPECT_TRUE(out.ok() && out->exit_code == 0)
      << (out.ok() ? out->stderr_bytes : out.error());
  return film;
}

TEST_F(Libav, TracksListEveryStreamAndWhatEachOutputCanHold) {
  const std::string film = make_film(dir_, "film.mkv");
  auto tracks = probe_tracks(film);
  ASSERT_TRUE(tracks.ok()) << tracks.error();
  ASSERT_EQ(tracks->size(), 5U);
  const Track &video = tracks->at(0);
  EXPECT_EQ(video.kind, "video");
  EXPECT_EQ(video.codec, "h264");
  EXPECT_EQ(video.width, 160U);
  EXPECT_EQ(video.height, 120U);
  EXPECT_NEAR(video.frame_rate, 24.0, 1e-6);
  // The whole list is compared: H.264 must be refused by webm and by no other format.
  EXPECT_TRUE(video.cannot_copy_into == std::vector<std::string>{"webm"});
  const Track &english = tracks->at(1);
  EXPECT_EQ(english.kind, "audio");
  EXPECT_EQ(english.language, "eng");
  EXPECT_EQ(english.title, "English");
  EXPECT_EQ(english.channel_layout, "mono");
  EXPECT_TRUE(english.is_default);
  const Track &french = tracks->at(2);
  EXPECT_EQ(french.language, "fra");
  EXPECT_EQ(french.title, "Français");
  EXPECT_EQ(french.channel_layout, "stereo");
  EXPECT_FALSE(french.is_default);
  const Track &subs = tracks->at(3);
  EXPECT_EQ(subs.kind, "subtitle");
  EXPECT_EQ(subs.codec, "ass");
  const auto &refused = subs.cannot_copy_into;
  // These formats must be among those refused, and mkv must not be. Further refusals would pass,
  // so a new format does not break this check.
  for (const char *ext : {"mp4", "mov", "avi", "webm", "flv"}) {
    EXPECT_NE(std::find(refused.begin(), refused.end(), ext), refused.end())
        << ext;
  }
  EXPECT_EQ(std::find(refused.begin(), refused.end(), "mkv"), refused.end());
  const Track &font = tracks->at(4);
  EXPECT_EQ(font.kind, "attachment");
  // Exactly one of the known formats may take the attachment. The count follows formats(), so
  // adding a format that refuses attachments needs no change here.
  EXPECT_EQ(font.cannot_copy_into.size(), formats().size() - 1);

  // A phone's portrait recording: stored landscape, turned on display.
  const std::string upright = dir_ / "upright.mp4";
  make_video(upright, "-c:v libx264 -preset ultrafast -c:a aac");
  const std::string phone = dir_ / "phone.mp4";
  auto turn = Command(test::ffmpeg_path())
                  .args({"-v", "error", "-i", upright, "-c", "copy",
                         "-metadata:s:v:0", "rotate=90", phone})
                  .run();
  ASSERT_TRUE(turn.ok() && turn->exit_code == 0);
  auto turned = probe_tracks(phone);
  ASSERT_TRUE(turned.ok()) << turned.error();
  const Track *v = find_track(*turned, 0);
  ASSERT_NE(v, nullptr);
  // Either direction of a quarter turn is accepted. What matters below is that width and height
  // are given as displayed, so a stored 160x120 is expected as 120x160.
  EXPECT_TRUE(v->rotation == 90 || v->rotation == 270) << v->rotation;
  EXPECT_EQ(v->width, 120U);
  EXPECT_EQ(v->height, 160U);
}

// Sound that runs on after the picture: keys that go to the end stop at
// the picture's last frame, which only the file's last packets tell.
TEST_F(Libav, TheVideosLastFrameIsFoundWhereTheSoundRunsOn) {
  // trim=end=3 ends the picture at 3 s while the sound goes on. The offset of 3600 s puts late.ts
  // an hour in, so a last frame not counted from the file's start would be wrong by that hour.
  // whole.mkv is the plain case, with the picture left untrimmed.
  const struct {
    const char *file;
    const char *options;
  } cases[] = {
      {"sound-on.flv", "-vf trim=end=3 -c:v libx264 -bf 2 -c:a aac"},
      {"sound-on.avi", "-vf trim=end=3 -c:v libx264 -bf 2 -c:a mp3"},
      {"late.ts", "-vf trim=end=3 -c:v libx264 -bf 2 -c:a aac "
                  "-output_ts_offset 3600"},
      {"whole.mkv", "-c:v libx264 -bf 2 -c:a aac"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    const std::string file = dir_ / c.file;
    make_video(file, c.options);
    // The latest time a video packet is shown at (decoded at, where the
    // file keeps no presentation times), less the file's start.
    double latest = 0;
    std::istringstream lines(
        ffprobe({"-v", "error", "-select_streams", "v:0", "-show_entries",
                 "packet=pts_time,dts_time", "-of", "csv=p=0", file}));
    // A line reads "2.960000,2.880000", or "N/A,2.880000" where there is no presentation time.
    // Without a comma, find gives npos and npos + 1 wraps to 0, so both substr calls return the
    // whole line, and an empty or "N/A" line is skipped.
    for (std::string line; std::getline(lines, line);) {
      const auto comma = line.find(',');
      const std::string pts = line.substr(0, comma);
      const std::string t = pts != "N/A" ? pts : line.substr(comma + 1);
      if (!t.empty() && t != "N/A") {
        // The maximum is needed because with B-frames the last packet in the file need not be the
        // last one shown.
        latest = std::max(latest, std::stod(t));
      }
    }
    auto tracks = probe_tracks(file);
    ASSERT_TRUE(tracks.ok()) << tracks.error();
    const Track *v = find_track(*tracks, 0);
    ASSERT_NE(v, nullptr);
    ASSERT_TRUE(v->last_frame.has_value());
    EXPECT_NEAR(*v->last_frame, latest - test::start_time(file), 1e-3);
    const Track *a = find_track(*tracks, 1);
    ASSERT_NE(a, nullptr);
    // The last frame is a property of video tracks; an audio track leaves it unset even when it
    // ends later.
    EXPECT_FALSE(a->last_frame.has_value());
  }
}

TEST_F(Libav, ChosenTracksAreAllInTheClipWithTheirLanguages) {
  const std::string film = make_film(dir_, "film.mkv");
  // Gives one line of key=value fields for each stream, with the disposition before the tags. The
  // strings searched for below depend on that order.
  auto streams_of = [&](const std::string &file) {
    return ffprobe({"-v", "error", "-show_entries",
                    "stream=index,codec_type:stream_tags=language,title:"
                    "stream_disposition=default",
                    "-of", "compact=p=0", file});
  };
  TrimProcess slot;
  // Cuts 1 s to 4 s of the film and checks that the last progress message says Done. The ASSERTs
  // leave just this lambda, so after a failed cut the test goes on to probe the output.
  const auto trim = [&](const std::string &out,
                        std::optional<std::vector<int>> tracks) {
    std::vector<TrimProgress> messages;
    auto status =
        trim_video(test::ffmpeg_path(), slot,
                   {film, out, 1.0, 4.0, false, std::move(tracks)},
                   [&](const TrimProgress &p) { messages.push_back(p); });
    ASSERT_TRUE(status.ok()) << status.error();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().status, TrimStatus::Done)
        << messages.back().error.value_or("");
  };
  // FFmpeg's own choice keeps one audio track and drops the font.
  trim(dir_ / "default.mkv", std::nullopt);
  const std::string plain = streams_of(dir_ / "default.mkv");
  // Counts the places where a text occurs. The search resumes one character after each hit, so
  // overlapping hits would count too; the text looked for here cannot overlap itself.
  const auto count = [](const std::string &text, const std::string &what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos;
         at = text.find(what, at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(count(plain, "codec_type=audio"), 1U) << plain;
  EXPECT_EQ(plain.find("attachment"), std::string::npos) << plain;

  trim(dir_ / "all.mkv", std::vector<int>{0, 1, 2, 3, 4});
  const std::string all = streams_of(dir_ / "all.mkv");
  // The titles and the default flag are matched along with the languages, so a track that is kept
  // but loses its name or its default state fails.
  for (const char *want : {"codec_type=audio|disposition:default=1|tag:"
                           "language=eng|tag:title=English",
                           "codec_type=audio|disposition:default=0|tag:"
                           "language=fra|tag:title=Français",
                           "codec_type=subtitle", "codec_type=attachment"}) {
    EXPECT_NE(all.find(want), std::string::npos) << want << "\n" << all;
  }

  trim(dir_ / "french.mkv", std::vector<int>{0, 2});
  const std::string french = streams_of(dir_ / "french.mkv");
  // The subtitles are tagged eng as well, so this fails if either track 1 or track 3 gets in
  // without being chosen.
  EXPECT_EQ(french.find("eng"), std::string::npos) << french;
  EXPECT_NE(french.find("fra"), std::string::npos) << french;
}

TEST_F(Libav, KeyframeCommandReportsProgressAndReadsAFileOnce) {
  // The fake ffmpeg exits at once and prints nothing, so the keyframes in the replies cannot be
  // its output.
  test::FakeFfmpeg fake("exit 0\n");
  auto tasks = std::make_shared<TaskRunner>();
  const CommandTable table(fake.ctx, tasks);
  // Turns the command's callback into a plain return value. get() blocks until the reply comes, so
  // a command that does not answer hangs the test, and a second reply would make set_value throw.
  // The promise is a local held by reference. Waiting for the runner to be idle lets the remaining
  // work finish before the messages are counted.
  const auto call = [&](const std::string &file) {
    std::promise<Reply> promise;
    auto answer = promise.get_future();
    table.dispatch(Call{"probe_keyframes", Json{{"filePath", file}}, 3},
                   [&](Reply r) { promise.set_value(std::move(r)); });
    Reply r = answer.get();
    tasks->wait_idle();
    return r;
  };
  const std::string file = dir_ / "camera.ts";
  make_video(file, std::string(kH264) + " -c:a aac", 20);
  const Reply first = call(file);
  ASSERT_TRUE(first.ok()) << first.error();
  const auto expected = ffprobe_keyframes(file);
  ASSERT_EQ(first->size(), expected.size());
  const auto messages = fake.channel.snapshot();
  ASSERT_FALSE(messages.empty());
  // The last message still has the status "reading": the end is told by the reply, not by a
  // progress message.
  EXPECT_NE(messages.back().find(R"("status":"reading")"), std::string::npos);
  // Read once: the same file answers again without a pass.
  EXPECT_EQ(*call(file), *first);
  // No new message is the proof that the file was not read again, as equal lists alone would also
  // come from a second pass.
  EXPECT_EQ(fake.channel.snapshot().size(), messages.size());
  // A file replaced under the same name is read again.
  make_video(file, "-c:v libx264 -preset ultrafast -g 12 -c:a aac", 2);
  const Reply changed = call(file);
  ASSERT_TRUE(changed.ok());
  EXPECT_EQ(changed->size(), ffprobe_keyframes(file).size());
  // The new keyframes must differ from the old ones, or the size check above could be met by a
  // remembered answer.
  EXPECT_NE(*changed, *first);
}

} // namespace

TEST_F(Libav, SoundFirstMetFarIntoATransportStreamIsKept) {
  // A recording at a high rate whose sound starts 2 s in: some 10 MB of
  // picture come before its first packet, more than a default probe reads.
  const std::string ts = dir_ / "late.ts";
  // asetpts=PTS keeps the timestamps that atrim leaves, so the sound starts at 2 s and is not
  // moved to 0. Noise coded without loss (-qp 0) is what makes the picture data large enough.
  make_video(ts,
             "-af atrim=start=2,asetpts=PTS -c:v libx264 -preset ultrafast "
             "-qp 0 -g 30 -c:a aac",
             3, "testsrc2=size=640x360:rate=30,noise=alls=60:allf=t");
  // Asks for the first audio packet alone; pos is its byte offset in the file.
  const std::string first_sound =
      ffprobe({"-v", "error", "-select_streams", "a:0", "-show_entries",
               "packet=pos", "-of", "csv=p=0", "-read_intervals", "%+#1", ts});
  ASSERT_FALSE(first_sound.empty());
  // 5,000,000 bytes is FFmpeg's default probesize. If an encoder made the file smaller, the sound
  // would be within a normal probe and the test would pass without showing anything, so that stops
  // it here. stoll reads the leading digits and ignores the line's end.
  ASSERT_GT(std::stoll(first_sound), 5'000'000) << "the fixture shows it";

  // Cut in process (the exact start), the clip keeps its sound.
  const std::string clip = dir_ / "clip.ts";
  TrimProcess slot;
  std::vector<TrimProgress> messages;
  // The cut from 1.5 s to 2.9 s begins before the sound and ends after its start at 2 s, so about
  // 0.9 s of sound belongs in the clip. The empty braces leave the choice of tracks open.
  ASSERT_TRUE(trim_video(test::ffmpeg_path(), slot,
                         {ts, clip, 1.5, 2.9, false, {}, true, false},
                         [&](const TrimProgress &p) { messages.push_back(p); })
                  .ok());
  ASSERT_FALSE(messages.empty());
  ASSERT_EQ(messages.back().status, TrimStatus::Done)
      << messages.back().error.value_or("");
  // Done alone is not enough, since a clip without sound also ends well; the clip itself is asked
  // for its audio codec.
  EXPECT_NE(ffprobe({"-v", "error", "-select_streams", "a", "-show_entries",
                     "stream=codec_name", "-of", "csv=p=0", clip})
                .find("aac"),
            std::string::npos)
      << "the clip has no sound";
}
