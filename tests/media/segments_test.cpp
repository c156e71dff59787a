// The segment list's pure rules: file names from a template, collisions,
// and cut lists as files hold them.

#include "base/json.hpp"
#include "base/text.hpp"
#include "media/segments.hpp"
#include "support.hpp"

#include <fstream>
#include <gtest/gtest.h>

using namespace snip;
using namespace snip::media;

namespace {

// The text after the question mark appears only when there is a label: "goal" gives "goal at
// 3.mp4", an empty label just "3.mp4". Each character a file name cannot hold becomes one
// underscore, so the neighbours ? and " leave two, while dots stay as they are.
TEST(SegmentName, TheTemplatesFields) {
  const struct {
    const char *name_template;
    const char *label;
    const char *name;
  } cases[] = {
      {kDefaultNameTemplate, "", "match-3.mp4"},
      {kDefaultNameTemplate, "goal", "match-3-goal.mp4"},
      {"{label? label at }{n}.{ext}", "goal", "goal at 3.mp4"},
      {"{label? label at }{n}.{ext}", "", "3.mp4"},
      {"{name}_{label}.mkv", "a", "match_a.mkv"},
      // A label, or the template itself, never reaches outside the folder.
      {kDefaultNameTemplate, "../../etc/passwd",
       "match-3-.._.._etc_passwd.mp4"},
      {"../{n}.{ext}", "", ".._3.mp4"},
      {kDefaultNameTemplate, "a:b*c?\"d\"<e>|f\\g",
       "match-3-a_b_c__d__e__f_g.mp4"},
  };
  for (const auto &c : cases) {
    auto name = segment_name(c.name_template, "/videos/match.mp4", 3, c.label);
    ASSERT_TRUE(name.ok()) << c.name_template << ": " << name.error();
    EXPECT_EQ(*name, c.name) << c.name_template << " / " << c.label;
  }
  // Only part of each message is matched. "{label}" is refused because the label passed below is
  // empty, which leaves nothing for a name; ".." would name a folder, not a file.
  const struct {
    const char *name_template;
    const char *error;
  } refused[] = {
      {"{name}-{number}.{ext}", "unknown field {number}"},
      {"{name", "without its \"}\""},
      {"name}", "without its \"{\""},
      {"{label}", "no file name"},
      {"..", "no file name"},
  };
  for (const auto &r : refused) {
    auto name = segment_name(r.name_template, "/videos/match.mp4", 1, "");
    ASSERT_FALSE(name.ok()) << r.name_template;
    EXPECT_NE(name.error().find(r.error), std::string::npos) << name.error();
  }
}

TEST(SegmentPaths, CollisionsAndFilesThereAreRefusedBeforeAnything) {
  test::TempDir dir;
  ExportRequest r;
  r.input_path = dir / "src/match.mp4";
  r.output_folder = dir / "";
  // The number in a name is the segment's place in the list, counted over unlabelled ones too, so
  // the two segments labelled "a" get 1 and 3 and stay apart.
  r.segments = {{0, 1, "a", {}}, {1, 2, "", {}}, {2, 3, "a", {}}};
  auto paths = segment_paths(r);
  ASSERT_TRUE(paths.ok()) << paths.error();
  EXPECT_EQ(*paths, (std::vector<std::string>{dir / "match-1-a.mp4",
                                              dir / "match-2.mp4",
                                              dir / "match-3-a.mp4"}));
  // Without {n} the first and third segments both become match-a.mp4. The unlabelled one becomes
  // match.mp4 in another folder than the input, so the message does not list it.
  r.name_template = "{name}{label? -label}.{ext}";
  paths = segment_paths(r);
  ASSERT_FALSE(paths.ok());
  EXPECT_EQ(
      paths.error(),
      "The segments' file names collide (or name the input): match-a.mp4");
  r.name_template = "{name}.{ext}";
  r.segments = {{0, 1, "", {}}};
  // The one output path is now the input's own. The test never creates that file, so a look for
  // existing files would not be enough to refuse it.
  r.output_folder = dir / "src";
  EXPECT_FALSE(segment_paths(r).ok()) << "the input itself";
  r.output_folder = dir / "";
  r.name_template = kDefaultNameTemplate;
  // The temporary stream closes at the end of this statement, so the file is on disk before the
  // paths are asked for. The single unlabelled segment maps to just this name.
  std::ofstream(dir / "match-1.mp4") << "earlier";
  paths = segment_paths(r);
  ASSERT_FALSE(paths.ok());
  EXPECT_EQ(paths.error(), "These files are there already: match-1.mp4");
}

TEST(CutList, CsvChaptersAndJson) {
  const auto duration = []() -> Result<double> { return 100.0; };
  // The kind of list is found from the text alone. Clock times count up from the right: 0:02:30.5
  // is 2 * 60 + 30.5 = 150.5 s. A chapter ends where the next starts, 1:30 or 90 s, and the last
  // at the 100 s given above. The CSV's 3605 to 3720 lies past those 100 s and is kept, as the
  // duration is no limit there. Blank text is an empty list, not an error.
  const struct {
    const char *name;
    const char *text;
    std::vector<Segment> segments;
  } cases[] = {
      {"CSV with a header and clock times",
       "start,end,label\n0:01:05,0:02:30.5,first half\n3605,3720,goal\n",
       {{65, 150.5, "first half", {}}, {3605, 3720, "goal", {}}}},
      {"CSV without labels, CRLF, blank lines",
       "1,2\r\n\r\n2.5,3\r\n",
       {{1, 2, "", {}}, {2.5, 3, "", {}}}},
      {"a quoted label with a comma and quotes",
       "1,2,\"one, \"\"two\"\"\"\n",
       {{1, 2, "one, \"two\"", {}}}},
      {"chapter lines, the last to the end",
       "0:00 Intro\n1:30 The match\n",
       {{0, 90, "Intro", {}}, {90, 100, "The match", {}}}},
      {"the program's own JSON",
       R"({"segments":[{"startSecs":1,"endSecs":2,"label":"x"},{"startSecs":5,"endSecs":6}]})",
       {{1, 2, "x", {}}, {5, 6, "", {}}}},
      {"nothing", "\n  \n", {}},
  };
  for (const auto &c : cases) {
    auto list = parse_cut_list(c.text, duration);
    ASSERT_TRUE(list.ok()) << c.name << ": " << list.error();
    // Stops here on a wrong count, since the loop below indexes both lists by the same position.
    ASSERT_EQ(list->size(), c.segments.size()) << c.name;
    for (std::size_t i = 0; i < list->size(); ++i) {
      EXPECT_DOUBLE_EQ((*list)[i].start_secs, c.segments[i].start_secs)
          << c.name;
      EXPECT_DOUBLE_EQ((*list)[i].end_secs, c.segments[i].end_secs) << c.name;
      EXPECT_EQ((*list)[i].label, c.segments[i].label) << c.name;
    }
  }
  const struct {
    const char *text;
    const char *error;
  } refused[] = {
      {"start,end\n1,2\n1,x\n", "Line 3: \"x\" is not a time"},
      {"1,2\n5,4,back\n", "Line 2: the end is not after the start"},
      {"1,2\n1:75,3\n", "Line 2: \"1:75\" is not a time"},
      {"1,2\n-1,3\n", "Line 2: \"-1\" is not a time"},
      {"1,2\nnan,3\n", "Line 2: \"nan\" is not a time"},
      {"0:00 A\nlater B\n", "Line 2: expected a chapter line"},
      {"1:00 A\n0:30 B\n", "Line 2: chapters must come in the order"},
      {R"({"segments":[{"startSecs":3,"endSecs":2}]})", "Segment 1:"},
      {R"({"segments": [)", "not valid JSON"},
  };
  for (const auto &r : refused) {
    auto list = parse_cut_list(r.text, duration);
    ASSERT_FALSE(list.ok()) << r.text;
    EXPECT_NE(list.error().find(r.error), std::string::npos) << list.error();
  }
  // Chapters need the video's end, asked for only then.
  auto no_end = parse_cut_list("0:00 A\n", []() -> Result<double> {
    return Error{"Could not determine video duration"};
  });
  ASSERT_FALSE(no_end.ok());
  EXPECT_NE(no_end.error().find("video's end"), std::string::npos);
  // This callback fails too, yet the CSV parses, because each of its rows carries its own end.
  EXPECT_TRUE(parse_cut_list("1,2\n", []() -> Result<double> {
                return Error{"not asked"};
              }).ok());
  // The JSON the program writes reads back the same.
  const std::vector<Segment> list = {{1.5, 2, "a", {}}, {3, 4.25, "", {}}};
  auto back = segments_from_json(to_json(list));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->size(), 2U);
  EXPECT_EQ((*back)[0].label, "a");
  EXPECT_DOUBLE_EQ((*back)[1].end_secs, 4.25);
}

// Every format reads back what it wrote: awkward labels, times beyond an
// hour, fractions to the microsecond.
TEST(CutList, EachFormatReadsBackWhatItWrote) {
  // The third segment ends at 3725.250001 but the fourth starts at 4000, so as chapters the third
  // reads back ending at 4000. That is why ends are not compared for that format.
  const std::vector<Segment> list = {
      {0, 12.5, "Intro", {}},
      {12.5, 3725.125, "one, \"two\"", {}},
      {3725.125, 3725.250001, "  edges  ", {}},
      {4000, 4100, "", {}},
  };
  const auto duration = []() -> Result<double> { return 4100.0; };
  for (const auto format :
       {CutListFormat::Csv, CutListFormat::Json, CutListFormat::Chapters}) {
    const std::string text = format_cut_list(list, format);
    auto back = parse_cut_list(text, duration);
    ASSERT_TRUE(back.ok()) << text << back.error();
    ASSERT_EQ(back->size(), list.size()) << text;
    for (std::size_t i = 0; i < list.size(); ++i) {
      // Chapter lines keep milliseconds; each chapter ends where the next
      // starts.
      const double tolerance = format == CutListFormat::Chapters ? 5e-4 : 1e-9;
      EXPECT_NEAR((*back)[i].start_secs, list[i].start_secs, tolerance) << text;
      if (format != CutListFormat::Chapters) {
        EXPECT_NEAR((*back)[i].end_secs, list[i].end_secs, tolerance) << text;
      }
      // A chapter line separates time and label by a space, so "  edges  " comes back as "edges";
      // CSV and JSON must keep the outer spaces.
      EXPECT_EQ((*back)[i].label, format == CutListFormat::Chapters
                                      ? std::string(text::trim(list[i].label))
                                      : list[i].label)
          << text;
    }
  }
  // A line break inside a label would start a new, malformed chapter line, so it is written as a
  // space. The end, 62, is not written at all.
  EXPECT_EQ(format_cut_list({{61, 62, "a\nb", {}}}, CutListFormat::Chapters),
            "1:01 a b\n");
  // The CSV has its header even for one segment, plain seconds without padding zeros, and no
  // quotes around a label that needs none.
  EXPECT_EQ(format_cut_list({{1, 2.5, "x", {}}}, CutListFormat::Csv),
            "start,end,label\n1,2.5,x\n");
}

} // namespace
