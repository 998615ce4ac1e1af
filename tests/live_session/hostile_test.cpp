// Imports that meet what they must not harm: a set that appears at their
// output while they run, a Samples folder that leads elsewhere, a disk that
// fills. None replaces or writes through anything, and a failed import takes
// back everything it wrote.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/live_session/test_util.hpp"
#include "tests/support/support.hpp"
#include "velmora/live_session/live_session.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// An AAF with embedded audio (a WAV and an AIFF-C essence): its import
// writes files into Samples/Imported before the track pass.
fs::path embedded_aaf() { return test_support::corpus_path("aaf/generated/wave_aifc_embedded.aaf"); }

// Every entry below `dir`, relative, in name order.
std::vector<std::string> entries_below(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(e.path().lexically_relative(dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

// The real readers, for the cases below to change what one of them gives.
class RealReaders : public InputReaders {
 public:
  ImportedTimeline read_timeline(const fs::path& in) const override { return readers::read_timeline(in); }
  std::vector<TimelineMarker> read_markers(const fs::path& in) const override { return readers::read_markers(in); }
  std::vector<TimelineClip> read_video(const fs::path& in) const override { return readers::read_video(in); }
  std::optional<ColorData> read_colors(const fs::path& in) const override { return readers::read_colors(in); }
  EmbeddedEssences extract_embedded(const fs::path& in, const fs::path& folder) const override {
    return readers::extract_embedded(in, folder);
  }
};

// The real readers, and then something else puts a set at the output: as
// another import into the same place would, while this one runs.
class PlantingReaders : public RealReaders {
 public:
  explicit PlantingReaders(fs::path plant) : plant_(std::move(plant)) {}
  ImportedInput read_import(const fs::path& in, const fs::path& folder, bool video, bool colors,
                            bool markers) const override {
    ImportedInput read = InputReaders::read_import(in, folder, video, colors, markers);
    test_support::write_file(plant_, "the other import's set");
    return read;
  }

 private:
  fs::path plant_;
};

TEST(HostileImport, ASetThatAppearsWhileTheImportRunsIsKeptAndNothingOfTheImportStays) {
  TempDir dir;
  const fs::path set = dir / "Project" / "Cut.als";
  const PlantingReaders planting(set);
  CapturedLines lines;
  try {
    create_new_session(planting, embedded_aaf(), set, {.bpm = 120.0});
    ADD_FAILURE() << "the import replaced the set that appeared";
  } catch (const FatalInputError& e) {
    EXPECT_THAT(e.what(), HasSubstr(set.string() + " appeared while this import ran"));
  }
  EXPECT_EQ(test_support::read_file(set), "the other import's set");
  // The extracted audio and the folders made for it are gone.
  EXPECT_EQ(entries_below(dir / "Project"), (std::vector<std::string>{"Cut.als"}));
  EXPECT_TRUE(lines.has_prefix("Essences: 2 embedded audio file(s)")) << "the import did extract";
}

TEST(HostileImport, ASamplesFolderThatIsALinkIsNotWrittenThrough) {
  TempDir dir;
  fs::create_directories(dir / "elsewhere");
  fs::create_directories(dir / "Project");
  if (const auto why = test_support::make_symlink(dir / "elsewhere", dir / "Project" / "Samples", true)) {
    GTEST_SKIP() << *why;
  }
  try {
    create_new_session(embedded_aaf(), dir / "Project" / "Cut.als", {.bpm = 120.0});
    ADD_FAILURE() << "imported through the link";
  } catch (const FatalInputError& e) {
    EXPECT_THAT(e.what(), HasSubstr("Samples is a symbolic link"));
  }
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  EXPECT_EQ(entries_below(dir / "Project"), (std::vector<std::string>{"Samples"}));
}

// The real readers, and then every track is one the timeline switched off.
class SwitchedOffReaders : public RealReaders {
 public:
  ImportedInput read_import(const fs::path& in, const fs::path& folder, bool video, bool colors,
                            bool markers) const override {
    ImportedInput read = InputReaders::read_import(in, folder, video, colors, markers);
    for (TimelineTrack& track : read.timeline.tracks) track.muted = true;
    return read;
  }
};

// Refused once its embedded audio is extracted, because all of it is on
// tracks switched off: the extracted files and their folders go too.
TEST(HostileImport, ATimelineRefusedAfterItsAudioWasExtractedLeavesNothing) {
  TempDir dir;
  const SwitchedOffReaders switched_off;
  CapturedLines lines;
  try {
    create_new_session(switched_off, embedded_aaf(), dir / "Project" / "Cut.als", {.bpm = 120.0});
    ADD_FAILURE() << "imported";
  } catch (const FatalInputError& e) {
    EXPECT_THAT(e.what(), HasSubstr("The timeline's audio lies only on tracks switched off"));
  }
  EXPECT_TRUE(fs::is_empty(dir.path())) << ::testing::PrintToString(entries_below(dir.path()));
}

// A full disk (here the file-size limit) in the middle of extracting the
// embedded audio: the import fails with a sentence and leaves no file and
// no folder of its own.
TEST(HostileImport, AFailedImportRemovesTheFilesAndFoldersItMade) {
  if (const auto why = test_support::FileSizeLimit::unavailable()) GTEST_SKIP() << *why;
  TempDir dir;
  const fs::path set = dir / "New" / "Project" / "Cut.als";
  try {
    const test_support::FileSizeLimit limit(2048);
    create_new_session(embedded_aaf(), set, {.bpm = 120.0});
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), HasSubstr("File too large"));
  }
  EXPECT_TRUE(fs::is_empty(dir.path())) << ::testing::PrintToString(entries_below(dir.path()));
}

}  // namespace
}  // namespace velmora
