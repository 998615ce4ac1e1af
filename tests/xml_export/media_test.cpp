// Media collection beside the XML or into a bundle, markers from locators,
// and what a failed export leaves behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <fstream>

#include "tests/xml_export/support.hpp"
#include "velmora/xml_export/internal.hpp"

namespace velmora {
namespace {

using namespace testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A file of `n` bytes that begins as a WAV file does when it is long enough
// (12 bytes): only audio and video are collected.
void write_bytes(const fs::path& path, std::size_t n) {
  fs::create_directories(path.parent_path());
  const std::string head("RIFF\x04\0\0\0WAVE", 12);
  write_file(path, n < head.size() ? std::string(n, 'x') : head + std::string(n - head.size(), 'x'));
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Runs `body` with the current folder set to `dir`.
template <class Body>
void in_folder(const fs::path& dir, Body&& body) {
  const test_support::CurrentFolder here(dir);
  body();
}

TEST(XmlExportMedia, OneCopyPerFileFreeNamesAndTheDocumentNamesTheCopies) {
  TempDir dir;
  write_bytes(dir / "a" / "take.wav", 1'000'000);
  write_bytes(dir / "b" / "take.wav", 250'000);
  // The same file once relative to the current folder and once absolute.
  SetFixture set{.tracks = {{.name = "One", .clips = {{.start = 0, .end = 1, .path = "a/take.wav"}}},
                         {.name = "Two",
                          .clips = {{.start = 0, .end = 1, .path = (dir / "a" / "../a/take.wav").string()},
                                    {.start = 2, .end = 3, .path = (dir / "b" / "take.wav").string()}}}}};
  write_set(dir / "set.als", set);
  // Whole seconds, which every file system keeps exactly (Windows counts
  // file times in 100 ns steps).
  const fs::file_time_type mtime =
      std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() - std::chrono::hours(240));
  fs::last_write_time(dir / "a" / "take.wav", mtime);
  fs::permissions(dir / "a" / "take.wav", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // As this system keeps them (Windows has a read-only flag, no group).
  const fs::perms perms = fs::status(dir / "a" / "take.wav").permissions();

  Exported e;
  in_folder(dir.path(), [&] { e = export_xml("set.als", "Mix.fcpxml", "fcpxml", std::nullopt, std::nullopt, true); });
  EXPECT_THAT(names_in(dir / "Mix Media"), ElementsAre("take 2.wav", "take.wav"));
  EXPECT_EQ(fs::file_size(dir / "Mix Media" / "take 2.wav"), 250'000u);
  EXPECT_EQ(fs::last_write_time(dir / "Mix Media" / "take.wav"), mtime);
  EXPECT_EQ(fs::status(dir / "Mix Media" / "take.wav").permissions(), perms);
  EXPECT_THAT(e.lines, ::testing::Contains("Media: 2 referenced media file(s) (1.2 MB) collected into 'Mix Media' next "
                                           "to the XML. Move the XML together with this folder; if clips show "
                                           "offline after the move, relink to the folder (one relink fixes them "
                                           "all)."));
  const std::string doc = read_file(dir / "Mix.fcpxml");
  EXPECT_THAT(doc, HasSubstr("Mix%20Media/take%202.wav"));
  EXPECT_THAT(doc, HasSubstr("Mix%20Media/take.wav"));
  EXPECT_THAT(doc, ::testing::Not(HasSubstr("/a/take.wav")));

  // Again to the same output: the earlier copies stay as they are, the new
  // ones go into a folder of their own under their own names, and the new
  // document names them.
  in_folder(dir.path(), [&] { e = export_xml("set.als", "Mix.fcpxml", "fcpxml", std::nullopt, std::nullopt, true); });
  EXPECT_THAT(names_in(dir / "Mix Media"), ElementsAre("take 2.wav", "take.wav"));
  EXPECT_THAT(names_in(dir / "Mix Media 2"), ElementsAre("take 2.wav", "take.wav"));
  EXPECT_THAT(read_file(dir / "Mix.fcpxml"), HasSubstr("Mix%20Media%202/take.wav"));
}

// Three sources whose names differ only in letter case: on Linux each name
// is free, but macOS and Windows fold case, and the folder must stay whole
// when it is moved there.
TEST(XmlExportMedia, CopiesWhoseNamesDifferOnlyInCaseGetNumbers) {
  TempDir dir;
  write_bytes(dir / "a" / "Kick.wav", 100);
  write_bytes(dir / "b" / "kick.WAV", 200);
  write_bytes(dir / "c" / "KICK.wav", 300);
  SetFixture set{.tracks = {{.name = "One",
                             .clips = {{.start = 0, .end = 1, .path = (dir / "a" / "Kick.wav").string()},
                                       {.start = 2, .end = 3, .path = (dir / "b" / "kick.WAV").string()},
                                       {.start = 4, .end = 5, .path = (dir / "c" / "KICK.wav").string()}}}}};
  write_set(dir / "set.als", set);
  export_xml(dir / "set.als", dir / "Mix.xml", "premiere-xml", std::nullopt, std::nullopt, true);
  EXPECT_THAT(names_in(dir / "Mix Media"), ElementsAre("KICK 3.wav", "Kick.wav", "kick 2.WAV"));
  EXPECT_EQ(fs::file_size(dir / "Mix Media" / "Kick.wav"), 100u);
  EXPECT_EQ(fs::file_size(dir / "Mix Media" / "kick 2.WAV"), 200u);
  EXPECT_EQ(fs::file_size(dir / "Mix Media" / "KICK 3.wav"), 300u);
}

TEST(XmlExportMedia, BundleTakesItsMediaInside) {
  TempDir dir;
  write_bytes(dir / "src" / "Take One.wav", 1000);
  SetFixture set{.tracks = {{.name = "A", .clips = {{.start = 0, .end = 1, .path = (dir / "src/Take One.wav").string()}}}}};
  write_set(dir / "set.als", set);
  const Exported e = export_xml(dir / "set.als", dir / "Cut.FCPXMLD", "fcpxml", std::nullopt, std::nullopt, true);
  EXPECT_TRUE(fs::is_regular_file(dir / "Cut.FCPXMLD" / "Media" / "Take One.wav"));
  EXPECT_THAT(e.lines, ::testing::Contains("FCPXML bundle: package with Info.fcpxml inside (v1.10, Final Cut Pro 10.6 "
                                           "or later)."));
  EXPECT_THAT(e.lines, ::testing::Contains(::testing::StartsWith("Media: 1 referenced media file(s) (0.0 MB) packed "
                                                                 "into the .fcpxmld bundle (Media/).")));
  const fs::path info = dir / "Cut.FCPXMLD" / "Info.fcpxml";
  EXPECT_EQ(dtd_problems(info, "1.10"), "");
  // Relative inside the bundle, so the package moves as one.
  EXPECT_THAT(read_file(info), HasSubstr("src=\"Media/Take%20One.wav\""));
}

TEST(XmlExportMedia, NothingToCollectMakesNoFolder) {
  TempDir dir;
  SetFixture set{.tracks = {{.name = "A", .clips = {{.start = 0, .end = 1, .path = ""}}}}};
  write_set(dir / "set.als", set);
  const Exported e = export_xml(dir / "set.als", dir / "Cut.xml", "premiere-xml", std::nullopt, std::nullopt, true);
  EXPECT_FALSE(fs::exists(dir / "Cut Media"));
  for (const std::string& line : e.lines) {
    EXPECT_FALSE(line.starts_with("Media:") || line.starts_with("WARNING: ")) << line;
  }
  EXPECT_THAT(e.lines, ::testing::Contains("NOTE: 'Collect media' was on, but this session has no external media to "
                                           "gather."));
}

TEST(XmlExportMedia, CollectionFolderNames) {
  EXPECT_EQ(media_folder_for("/x/Cut.xml", false), fs::path("/x/Cut Media"));
  EXPECT_EQ(media_folder_for("/x/Cut.v2.fcpxml", false), fs::path("/x/Cut.v2 Media"));
  EXPECT_EQ(media_folder_for("/x/.hidden", false), fs::path("/x/.hidden Media"));
  EXPECT_EQ(media_folder_for("rel/Cut", false), fs::path("rel/Cut Media"));
  EXPECT_EQ(media_folder_for("/x/Cut.aaf", false), fs::path("/x/Cut Media"));
  EXPECT_EQ(media_folder_for("/x/Cut.fcpxmld", true), fs::path("/x/Cut.fcpxmld/Media"));
}

TEST(XmlExportMarkers, LocatorsBecomeExactSeconds) {
  using xml_export_internal::locator_markers;
  const std::vector<AlsLocator> locators = {{8.0, "Verse", "note"}, {1.0, "", ""}, {1.0 / 3.0, "Third", ""}};
  EXPECT_THAT(locator_markers(locators, 120.0),
              ElementsAre(TimelineMarker{Rational(4), "Verse"}, TimelineMarker{Rational::of(1, 2), ""},
                          TimelineMarker{Rational::of(1, 6), "Third"}));
  EXPECT_EQ(locator_markers({{1.0, "", ""}}, 90.0)[0].sec, Rational::of(2, 3));
  // 0.1 beat at 97 BPM: no fraction of denominator <= 48000 is exact.
  const Rational t = locator_markers({{0.1, "", ""}}, 97.0)[0].sec;
  EXPECT_LE(t.den(), 48000);
  EXPECT_EQ(t, Rational::of(6, 97));
}

// A failed export takes back what it made and leaves what was there.
TEST(XmlExportFailure, WriterFailureRemovesOnlyWhatTheExportMade) {
  TempDir dir;
  write_bytes(dir / "src" / "take.wav", 100);
  SetFixture set{.tracks = {{.name = "A", .clips = {{.start = 0, .end = 1, .path = (dir / "src/take.wav").string()}}}}};
  write_set(dir / "set.als", set);

  // Premiere: a folder stands where the document should go, so the writer
  // cannot put it there. The media folder did not exist: it goes again.
  fs::create_directories(dir / "Cut.xml" / "keep");
  EXPECT_THROW(export_xml(dir / "set.als", dir / "Cut.xml", "premiere-xml", std::nullopt, std::nullopt, true), Error);
  EXPECT_FALSE(fs::exists(dir / "Cut Media"));
  EXPECT_TRUE(fs::is_directory(dir / "Cut.xml" / "keep"));

  // A media folder of that name existed with the user's own files: they
  // stay, and the folder the copy went into goes.
  write_bytes(dir / "Cut Media" / "take.wav", 7);
  EXPECT_THROW(export_xml(dir / "set.als", dir / "Cut.xml", "premiere-xml", std::nullopt, std::nullopt, true), Error);
  EXPECT_THAT(names_in(dir / "Cut Media"), ElementsAre("take.wav"));
  EXPECT_EQ(fs::file_size(dir / "Cut Media" / "take.wav"), 7u);
  EXPECT_FALSE(fs::exists(dir / "Cut Media 2"));

  // An existing bundle whose document cannot be replaced: the bundle, its
  // media folder and the user's files stay; the copy goes.
  write_bytes(dir / "Old.fcpxmld" / "Media" / "take.wav", 9);
  write_bytes(dir / "Old.fcpxmld" / "notes.txt", 3);
  write_bytes(dir / "Old.fcpxmld" / "Info.fcpxml" / "blocker", 1);
  EXPECT_THROW(export_xml(dir / "set.als", dir / "Old.fcpxmld", "fcpxml", std::nullopt, std::nullopt, true), Error);
  EXPECT_THAT(names_in(dir / "Old.fcpxmld"), ElementsAre("Info.fcpxml", "Media", "notes.txt"));
  EXPECT_THAT(names_in(dir / "Old.fcpxmld" / "Media"), ElementsAre("take.wav"));

  // An existing bundle without a media folder: the media folder made for
  // the copies goes, the bundle stays.
  fs::remove_all(dir / "Old.fcpxmld" / "Media");
  EXPECT_THROW(export_xml(dir / "set.als", dir / "Old.fcpxmld", "fcpxml", std::nullopt, std::nullopt, true), Error);
  EXPECT_THAT(names_in(dir / "Old.fcpxmld"), ElementsAre("Info.fcpxml", "notes.txt"));
  EXPECT_FALSE(fs::exists(dir / "Cut Report.txt"));
}

// Taking a collection back removes its copies and its folder, but not a
// file someone else has put into that folder since.
TEST(XmlExportFailure, UndoTakesBackOnlyWhatTheCollectionMade) {
  TempDir dir;
  write_bytes(dir / "src" / "a.wav", 100);
  {
    MediaCollection c(dir / "X Media");
    captured([&] { c.collect({(dir / "src" / "a.wav").string()}); });
    EXPECT_THAT(names_in(dir / "X Media"), ElementsAre("a.wav"));
    write_bytes(dir / "X Media" / "other.wav", 1);
    c.undo();
    EXPECT_THAT(names_in(dir / "X Media"), ElementsAre("other.wav"));
  }
  fs::remove_all(dir / "X Media");

  // Not kept: the collection goes with the export that made it.
  {
    MediaCollection c(dir / "X Media");
    captured([&] { c.collect({(dir / "src" / "a.wav").string()}); });
    EXPECT_TRUE(fs::exists(dir / "X Media" / "a.wav"));
  }
  EXPECT_FALSE(fs::exists(dir / "X Media"));

  // Kept: the copies stay with their document.
  {
    MediaCollection c(dir / "X Media");
    captured([&] { c.collect({(dir / "src" / "a.wav").string()}); });
    c.keep();
    c.undo();
  }
  EXPECT_THAT(names_in(dir / "X Media"), ElementsAre("a.wav"));
}

TEST(XmlExportFailure, SetThatCannotBeLoadedWritesNothing) {
  TempDir dir;
  std::ofstream(dir / "bad.als") << "not gzip";
  try {
    export_xml(dir / "bad.als", dir / "Cut.xml", "premiere-xml", std::nullopt, std::nullopt, true);
    ADD_FAILURE() << "a set that is not gzip data was exported";
  } catch (const LiveSetNotGzipError& e) {
    // The sentence the user reads names the file and what is wrong with it.
    EXPECT_THAT(e.what(), HasSubstr("bad.als"));
    EXPECT_THAT(e.what(), HasSubstr("is not a Live Set: it is not a gzipped file."));
  }
  EXPECT_THAT(names_in(dir.path()), ElementsAre("bad.als"));
}

}  // namespace
}  // namespace velmora
