// Media collection as every export makes it (AAF, Premiere XML, FCPXML and
// its bundle): a folder of its own, copies named by their sources' paths, and
// nothing left behind by an export that fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/utf8/utf8.hpp"
#include "tests/xml_export/support.hpp"
#include "velmora/live_session/live_session.hpp"
#include "velmora/set_export/set_export.hpp"

namespace velmora {
namespace {

using namespace testing;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A second of 16-bit 48 kHz sound: 44 bytes of header and 96000 bytes for
// each channel.
constexpr std::uintmax_t MONO_SECOND = 96'044;
constexpr std::uintmax_t STEREO_SECOND = 192'044;
constexpr std::uintmax_t STEREO_TWO_SECONDS = 384'044;

// One kind of output, with the folders its first and second collection go
// into (beside the set) and the words its report names the second with.
struct Output {
  const char* name;
  const char* format;  // "aaf", or the XML export's format
  const char* media;
  const char* again;
  const char* again_line;
};

const Output OUTPUTS[] = {
    {"Cut.aaf", "aaf", "Cut Media", "Cut Media 2", "collected into 'Cut Media 2' next to the AAF."},
    {"Cut.xml", "premiere-xml", "Cut Media", "Cut Media 2", "collected into 'Cut Media 2' next to the XML."},
    {"Cut.fcpxml", "fcpxml", "Cut Media", "Cut Media 2", "collected into 'Cut Media 2' next to the XML."},
    {"Cut.fcpxmld", "fcpxml", "Cut.fcpxmld/Media", "Cut.fcpxmld/Media 2",
     "packed into the .fcpxmld bundle (Media 2/)."},
};

void export_with_media(const fs::path& set, const fs::path& out, const Output& o) {
  if (std::string_view(o.format) == "aaf") {
    set_export(set, out, {.collect_media = true});
  } else {
    set_export_to_xml(set, out, o.format, {.collect_media = true});
  }
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(utf8::from_path(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

// The media files the document names, read back by the import, as paths of
// this machine.
std::vector<fs::path> named_media(const fs::path& out) {
  std::vector<fs::path> paths;
  for (const TimelineTrack& track : readers::dispatcher().read_timeline(out).tracks) {
    for (const TimelineClip& clip : track.clips) {
      if (clip.path) paths.push_back(fs::weakly_canonical(utf8::to_path(*clip.path)));
    }
  }
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

fs::path here(const fs::path& path) { return fs::weakly_canonical(path); }

// In `dir`: "src/take.wav" (a second of stereo sound) and "set.als", whose
// one clip plays it.
void write_set_of_one_take(const fs::path& dir) {
  fs::create_directories(dir / "src");
  write_wav(dir / "src" / "take.wav", 1);
  write_set(dir / "set.als", SetFixture{.tracks = {{.name = "A", .clips = {{.path = (dir / "src/take.wav").string()}}}}});
}

class ExportCollection : public ::testing::TestWithParam<Output> {};

// A second export to the same output takes a folder of its own: the first
// export's copies stay as they were (here: of the take before it was
// recorded again), and the new document names the new copies.
TEST_P(ExportCollection, ASecondExportLeavesTheFirstExportsCopiesAsTheyAre) {
  const Output& o = GetParam();
  TempDir dir;
  write_set_of_one_take(dir.path());

  captured([&] { export_with_media(dir / "set.als", dir / o.name, o); });
  EXPECT_THAT(names_in(dir / o.media), ElementsAre("take.wav"));
  EXPECT_EQ(fs::file_size(dir / o.media / "take.wav"), STEREO_SECOND);

  write_wav(dir / "src" / "take.wav", 2);
  const std::vector<std::string> lines = captured([&] { export_with_media(dir / "set.als", dir / o.name, o); });
  EXPECT_THAT(names_in(dir / o.media), ElementsAre("take.wav"));
  EXPECT_EQ(fs::file_size(dir / o.media / "take.wav"), STEREO_SECOND);
  EXPECT_THAT(names_in(dir / o.again), ElementsAre("take.wav"));
  EXPECT_EQ(fs::file_size(dir / o.again / "take.wav"), STEREO_TWO_SECONDS);
  EXPECT_THAT(named_media(dir / o.name), ElementsAre(here(dir / o.again / "take.wav")));
  EXPECT_THAT(lines, Contains("Collecting: take.wav (0.4 MB) \u2026"));
  EXPECT_THAT(lines, Contains(HasSubstr("Media: 1 referenced media file(s) (0.4 MB) " + std::string(o.again_line))));
}

// Two sources of one name: the copy of the one whose path comes first keeps
// the name, whichever track its clip is on.
TEST_P(ExportCollection, CopiesAreNamedInTheOrderOfTheirSourcesPaths) {
  const Output& o = GetParam();
  TempDir dir;
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  write_wav(dir / "a" / "take.wav", 1, 1);
  write_wav(dir / "b" / "take.wav", 1, 2);
  write_set(dir / "set.als",
            SetFixture{.tracks = {{.name = "One", .clips = {{.path = (dir / "b/take.wav").string()}}},
                                  {.name = "Two", .clips = {{.path = (dir / "a/take.wav").string()}}}}});

  captured([&] { export_with_media(dir / "set.als", dir / o.name, o); });
  EXPECT_THAT(names_in(dir / o.media), ElementsAre("take 2.wav", "take.wav"));
  EXPECT_EQ(fs::file_size(dir / o.media / "take.wav"), MONO_SECOND);
  EXPECT_EQ(fs::file_size(dir / o.media / "take 2.wav"), STEREO_SECOND);
  EXPECT_THAT(named_media(dir / o.name),
              ElementsAre(here(dir / o.media / "take 2.wav"), here(dir / o.media / "take.wav")));
}

// An export that ends while its document is written (here a stop from the
// progress sink, as a cancel or a failing disk would end it) leaves nothing
// of its collection, nor the folder it made for it; what was there before
// stays.
TEST_P(ExportCollection, AnExportThatFailsAfterCollectingLeavesNoCopies) {
  const Output& o = GetParam();
  TempDir dir;
  write_set_of_one_take(dir.path());

  const auto export_stopped_while_writing = [&] {
    std::vector<std::string> lines;
    const SinkRedirect redirect([&](std::string_view line) { lines.emplace_back(line); },
                                [](const Progress& p) {
                                  if (p.stage.starts_with("Writing the")) throw Error("Stopped.");
                                });
    EXPECT_THROW(export_with_media(dir / "set.als", dir / o.name, o), Error);
    return lines;
  };
  EXPECT_THAT(export_stopped_while_writing(), Contains("Collecting: take.wav (0.2 MB) \u2026"));
  EXPECT_THAT(names_in(dir.path()), ElementsAre("set.als", "src"));

  // A folder of the collection's name with the user's own files in it.
  fs::create_directories(dir / o.media);
  write_file(dir / o.media / "take.wav", "mine");
  export_stopped_while_writing();
  EXPECT_THAT(names_in(dir / o.media), ElementsAre("take.wav"));
  EXPECT_EQ(read_file(dir / o.media / "take.wav"), "mine");
  EXPECT_FALSE(fs::exists(dir / o.again));
}

// An export that ends once its document stands (here a stop from the
// progress sink as the report is written) keeps the document, the bundle it
// is in and the copies it names.
TEST_P(ExportCollection, AnExportThatFailsOnceItsDocumentStandsKeepsItsCopies) {
  const Output& o = GetParam();
  TempDir dir;
  write_set_of_one_take(dir.path());
  {
    const SinkRedirect redirect([](std::string_view) {},
                                [](const Progress& p) {
                                  if (p.stage == "Writing the report") throw Error("Stopped.");
                                });
    EXPECT_THROW(export_with_media(dir / "set.als", dir / o.name, o), Error);
  }
  EXPECT_FALSE(fs::exists(dir / "Cut Report.txt"));
  EXPECT_THAT(names_in(dir / o.media), ElementsAre("take.wav"));
  EXPECT_THAT(named_media(dir / o.name), ElementsAre(here(dir / o.media / "take.wav")));
}

// "aaf", "xml", "fcpxml", "fcpxmld": the output's extension.
std::string extension_of(const ::testing::TestParamInfo<Output>& param) {
  const std::string name = param.param.name;
  return name.substr(name.find('.') + 1);
}

INSTANTIATE_TEST_SUITE_P(Outputs, ExportCollection, ::testing::ValuesIn(OUTPUTS), extension_of);

// The AAF written over a folder cannot be put in place: the copies made for
// it go again.
TEST(ExportCollectionAaf, AnAafThatCannotBePutInPlaceLeavesNoCopies) {
  TempDir dir;
  write_set_of_one_take(dir.path());
  fs::create_directories(dir / "Cut.aaf" / "keep");
  std::vector<std::string> lines;
  {
    const SinkRedirect redirect([&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_THROW(set_export(dir / "set.als", dir / "Cut.aaf", {.collect_media = true}), Error);
  }
  EXPECT_THAT(lines, Contains("Collecting: take.wav (0.2 MB) \u2026"));
  EXPECT_THAT(names_in(dir.path()), ElementsAre("Cut.aaf", "set.als", "src"));
  EXPECT_THAT(names_in(dir / "Cut.aaf"), ElementsAre("keep"));
}

// A copy cut short by a full disk (here the file-size limit) ends the AAF
// export with a sentence naming the copy, as it ends the XML exports; the
// copy made before it goes too, and no AAF names a copy.
TEST(ExportCollectionAaf, ACopyCutShortByAFullDiskEndsTheExportAndLeavesNothing) {
  if (const auto why = test_support::FileSizeLimit::unavailable()) GTEST_SKIP() << *why;
  TempDir dir;
  fs::create_directories(dir / "src");
  write_file(dir / "src" / "a.wav", std::string("RIFF\x04\0\0\0WAVE", 12) + std::string(100, 'x'));
  write_file(dir / "src" / "b.wav", std::string("RIFF\x04\0\0\0WAVE", 12) + std::string(1 << 20, 'x'));
  write_set(dir / "set.als", SetFixture{.tracks = {{.name = "A",
                                                    .clips = {{.start = 0, .end = 1, .path = (dir / "src/b.wav").string()},
                                                              {.start = 2, .end = 3, .path = (dir / "src/a.wav").string()}}}}});
  std::vector<std::string> lines;
  try {
    const SinkRedirect redirect([&](std::string_view line) { lines.emplace_back(line); });
    const test_support::FileSizeLimit limit(64 << 10);
    set_export(dir / "set.als", dir / "Cut.aaf", {.collect_media = true});
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), HasSubstr((dir / "Cut Media" / "b.wav").string()));
    EXPECT_THAT(e.what(), HasSubstr("File too large"));
  }
  EXPECT_THAT(lines, ElementsAre("Collecting: a.wav (0.0 MB) \u2026", "Collecting: b.wav (1.0 MB) \u2026"));
  EXPECT_THAT(names_in(dir.path()), ElementsAre("set.als", "src"));
}

}  // namespace
}  // namespace velmora
