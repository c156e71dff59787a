// Segments exported each as its own file with the real ffmpeg: names,
// one progress bar, proofs, and a cancel at each moment of the run.

#include "media/generate.hpp"
#include "media/segments.hpp"
#include "support.hpp"

#include <filesystem>
#include <gtest/gtest.h>

using namespace snip;
using namespace snip::media;

namespace {

struct ExportRun {
  std::vector<ExportProgress> messages;
  std::optional<Status> cancel; // the answer to the cancel, where one was sent
};

// Runs the export; `cancel_when` may send a cancel from inside a message.
ExportRun
run_export(const ExportRequest &request,
           const std::function<bool(const ExportProgress &)> &cancel_when) {
  TrimProcess slot;
  ExportRun run;
  auto claim = slot.claim();
  EXPECT_TRUE(claim.has_value());
  const auto started =
      export_segments(test::ffmpeg_path(), std::move(*claim), request,
                      [&](const ExportProgress &p) {
                        run.messages.push_back(p);
                        if (!run.cancel && cancel_when && cancel_when(p)) {
                          run.cancel = slot.cancel();
                        }
                      });
  EXPECT_TRUE(started.ok()) << started.error();
  EXPECT_FALSE(slot.busy()) << "the slot is free once the run ends";
  return run;
}

class ExportSegments : public ::testing::Test {
protected:
  void SetUp() override {
    test::make_video(dir_ / "match.mp4", "-c:v libx264 -g 24 -c:a aac", 6);
    request_.input_path = dir_ / "match.mp4";
    request_.output_folder = dir_ / "out";
    std::filesystem::create_directory(dir_ / "out");
    request_.segments = {{1, 2, "one"}, {3, 4.5, ""}, {0.5, 1.5, "back"}};
  }
  test::TempDir dir_;
  ExportRequest request_;
};

TEST_F(ExportSegments, EachSegmentItsOwnFileOnOneBar) {
  const ExportRun run = run_export(request_, nullptr);
  ASSERT_FALSE(run.messages.empty());
  const ExportProgress &last = run.messages.back();
  ASSERT_EQ(last.trim.status, "done") << last.trim.error.value_or("");
  const std::vector<std::string> names = {"match-1-one.mp4", "match-2.mp4",
                                          "match-3-back.mp4"};
  ASSERT_TRUE(last.outputs.has_value());
  ASSERT_EQ(last.outputs->size(), 3U);
  double bar = 0;
  std::size_t segment = 1;
  std::vector<std::string> written;
  for (const ExportProgress &m : run.messages) {
    EXPECT_GE(m.trim.progress, bar) << "one bar that never goes back";
    bar = m.trim.progress;
    if (&m == &last) {
      break;
    }
    EXPECT_EQ(m.trim.status, "trimming");
    EXPECT_GE(m.segment, segment);
    segment = m.segment;
    if (m.trim.output_path) {
      written.push_back(*m.trim.output_path);
      // Each file read back as a trim's is.
      ASSERT_TRUE(m.trim.proof.has_value());
      EXPECT_GT(m.trim.proof->frames, 0U);
    }
  }
  EXPECT_EQ(segment, 3U);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(written[i], dir_ / ("out/" + names[i]));
    EXPECT_EQ((*last.outputs)[i], written[i]);
    const double length =
        request_.segments[i].end_secs - request_.segments[i].start_secs;
    // A copy starts at the keyframe before the in point (one a second).
    EXPECT_NEAR(test::start_time(written[i]), 0, 0.1);
    EXPECT_GE(std::stod(test::ffprobe({"-v", "error", "-show_entries",
                                       "format=duration", "-of", "csv=p=0",
                                       written[i]})),
              length - 0.05)
        << names[i];
  }
  // Once written, the names are taken: the same export is refused before
  // anything runs.
  TrimProcess slot;
  const auto again = export_segments(test::ffmpeg_path(), *slot.claim(),
                                     request_, [](const ExportProgress &) {});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "These files are there already: match-1-one.mp4, "
                           "match-2.mp4, match-3-back.mp4");
}

TEST_F(ExportSegments, ACancelKeepsTheFilesFinishedAndNothingElse) {
  const struct {
    const char *name;
    std::function<bool(const ExportProgress &)> when;
    bool answered;                 // the cancel's own answer
    std::vector<std::string> kept; // files left, in the final message
  } cases[] = {
      {"while the second file is written",
       [](const ExportProgress &p) {
         return p.segment == 2 && !p.trim.output_path;
       },
       true,
       {"match-1-one.mp4"}},
      {"between the first and the second",
       [](const ExportProgress &p) {
         return p.segment == 1 && p.trim.output_path.has_value();
       },
       true,
       {"match-1-one.mp4"}},
      {"after the last was kept: too late, as after a trim",
       [](const ExportProgress &p) {
         return p.segment == 3 && p.trim.output_path.has_value();
       },
       false,
       {"match-1-one.mp4", "match-2.mp4", "match-3-back.mp4"}},
  };
  for (const auto &c : cases) {
    std::filesystem::remove_all(dir_ / "out");
    std::filesystem::create_directory(dir_ / "out");
    const ExportRun run = run_export(request_, c.when);
    ASSERT_TRUE(run.cancel.has_value()) << c.name;
    EXPECT_EQ(run.cancel->ok(), c.answered) << c.name;
    const ExportProgress &last = run.messages.back();
    EXPECT_EQ(last.trim.status, c.answered ? "error" : "done") << c.name;
    EXPECT_EQ(last.segment, 0U);
    std::vector<std::string> kept;
    for (const auto &e : std::filesystem::directory_iterator(dir_ / "out")) {
      kept.push_back(e.path().filename().string());
    }
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, c.kept) << c.name << ": no half-written file is left";
    ASSERT_TRUE(last.outputs.has_value());
    EXPECT_EQ(last.outputs->size(), c.kept.size()) << c.name;
  }
}

TEST_F(ExportSegments, RefusedBeforeAnythingRuns) {
  const struct {
    const char *name;
    std::function<void(ExportRequest &)> change;
    const char *error;
  } cases[] = {
      {"no segments", [](ExportRequest &r) { r.segments.clear(); },
       "There are no segments to export"},
      {"a segment that ends before it starts",
       [](ExportRequest &r) {
         r.segments[1] = {4, 3, ""};
       },
       "Segment 2: End time must be after start time"},
      {"names that collide",
       [](ExportRequest &r) { r.name_template = "{name}.{ext}"; }, "collide"},
      {"join, not built yet",
       [](ExportRequest &r) { r.mode = SegmentMode::Join; },
       "export them as separate files"},
  };
  for (const auto &c : cases) {
    ExportRequest r = request_;
    c.change(r);
    TrimProcess slot;
    bool sent = false;
    const auto started =
        export_segments(test::ffmpeg_path(), *slot.claim(), r,
                        [&](const ExportProgress &) { sent = true; });
    ASSERT_FALSE(started.ok()) << c.name;
    EXPECT_NE(started.error().find(c.error), std::string::npos)
        << started.error();
    EXPECT_FALSE(sent) << c.name;
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "out")) << c.name;
  }
}

} // namespace
