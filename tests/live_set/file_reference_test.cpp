// A clip's media file reference in every Live version, and the file it
// names when the set has moved to this machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/utf8/utf8.hpp"
#include "tests/live_set/test_util.hpp"
#include "velmora/live_set/live_set.hpp"

namespace velmora {
namespace {

using namespace testing;

pugi::xml_node first_arrangement_clip(pugi::xml_node root) {
  for (const auto& [index, track] : iter_audio_tracks(root)) {
    const std::vector<pugi::xml_node> clips = iter_audio_clips(track);
    if (!clips.empty()) return clips.front();
  }
  return {};
}

// The first arrangement clip's reference in each corpus set, as an
// independent reading of the set's XML gives it: `Path`, or the Mac alias
// record in `Data` (its POSIX path items), or the UTF-16 path in `Data`, or
// the search hint's folders; the relative path with ".." for each "" folder.
TEST(FileReference, EveryLiveVersionOfTheCorpus) {
  struct Case {
    std::string set;
    FileReference ref;
  };
  const std::vector<Case> cases = {
      {"L08.1.4_dawtool_live8-patch-markers-noauto.als",
       {"/Users/mark/Music/recording/samples/edsheeran-ateam.mp3", "../../recording/samples/edsheeran-ateam.mp3",
        RelativeBase::set_folder, "edsheeran-ateam.mp3"}},
      {"L09.7.1_dawtool_live9-patch-markers-noauto.als",
       {"/Users/mark/Splice/Collaborations/coltrane/trackathon offline/trackathon (offline) coltrane edit Copy "
        "Project/Samples/splice/owen j signature impact.wav",
        "Samples/splice/owen j signature impact.wav", RelativeBase::project_folder, "owen j signature impact.wav"}},
      {"L10.1.3_abletoolz_skeleton.als",
       {"C:/Users/someone/Desktop/p02130/p71748/p66562/Samples/p35208/p05901/p65206.wav",
        "Samples/p35208/p05901/p65206.wav", RelativeBase::set_folder, "p65206.wav"}},
      {"L10.1.7_dawtool_example-120.als",
       {"/Users/mark/Music/recording/reference/divineboys-v1.mp3",
        "../../../../../../../Music/recording/reference/divineboys-v1.mp3", RelativeBase::set_folder,
        "divineboys-v1.mp3"}},
      {"L10.1.7_ununu_a.als",
       {"/private/tmp/com.ununu.als-parser/a/d/drum.aif", "../../a/d/drum.aif", RelativeBase::set_folder,
        "drum.aif"}},
      // A User Library sample: its relative path starts in a library of the
      // machine that saved the set.
      {"L12.2_owenbush_Broom_Bap.als",
       {"/Users/owen/Music/Ableton/User Library/Samples/Pink Noise - EDMtips.com.wav",
        "Samples/Pink Noise - EDMtips.com.wav", RelativeBase::none, "Pink Noise - EDMtips.com.wav"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    const pugi::xml_document doc = load_als(corpus_set(c.set));
    EXPECT_EQ(clip_file_reference(first_arrangement_clip(doc.document_element())), c.ref);
  }
}

TEST(FileReference, PartsThatAreMissingOrDamaged) {
  struct Case {
    std::string what;
    std::string file_ref;
    FileReference ref;
  };
  const std::vector<Case> cases = {
      {"nothing", "<FileRef/>", {}},
      {"Live 11 on Windows", "<FileRef><RelativePathType Value=\"3\"/><RelativePath Value=\"Samples\\a.wav\"/>"
                             "<Path Value=\"C:\\Users\\a\\P\\Samples\\a.wav\"/></FileRef>",
       {"C:/Users/a/P/Samples/a.wav", "Samples/a.wav", RelativeBase::project_folder, "a.wav"}},
      {"relative path switched off", "<FileRef><HasRelativePath Value=\"false\"/><RelativePathType Value=\"3\"/>"
                                     "<RelativePath><RelativePathElement Dir=\"Samples\"/></RelativePath>"
                                     "<Name Value=\"a.wav\"/></FileRef>",
       {std::nullopt, std::nullopt, RelativeBase::none, "a.wav"}},
      {"damaged data, search hint instead",
       "<FileRef><Name Value=\"a.wav\"/><Data>00000000zz12</Data><SearchHint><PathHint>"
       "<RelativePathElement Dir=\"Users\"/><RelativePathElement Dir=\"x\"/></PathHint></SearchHint></FileRef>",
       {"/Users/x/a.wav", std::nullopt, RelativeBase::none, "a.wav"}},
      {"search hint on a drive",
       "<FileRef><Name Value=\"a.wav\"/><SearchHint><PathHint><RelativePathElement Dir=\"D:\"/>"
       "<RelativePathElement Dir=\"Audio\"/></PathHint></SearchHint></FileRef>",
       {"D:/Audio/a.wav", std::nullopt, RelativeBase::none, "a.wav"}},
      {"unpaired UTF-16 surrogate", "<FileRef><Name Value=\"a.wav\"/><Data>43003A005C0000D861000000</Data></FileRef>",
       {std::nullopt, std::nullopt, RelativeBase::none, "a.wav"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const pugi::xml_document doc = xml(c.file_ref);
    EXPECT_EQ(read_file_reference(doc.document_element()), c.ref);
  }
}

// A Live Set whose one clip refers to its media by `file_ref`.
std::string set_with_reference(const std::string& file_ref) {
  return "<Ableton><LiveSet><Tracks><AudioTrack Id=\"1\"><Name><EffectiveName Value=\"A\"/></Name><DeviceChain>"
         "<MainSequencer><Sample><ArrangerAutomation><Events><AudioClip Time=\"0\"><CurrentStart Value=\"0\"/>"
         "<CurrentEnd Value=\"4\"/><Name Value=\"c\"/><SampleRef>" +
         file_ref +
         "</SampleRef></AudioClip></Events></ArrangerAutomation></Sample></MainSequencer></DeviceChain>"
         "</AudioTrack></Tracks></LiveSet></Ableton>";
}

std::optional<std::string> located(const fs::path& set) {
  const pugi::xml_document doc = load_als(set);
  MediaLocator media(set);
  const std::vector<SessionTrack> tracks = collect_session_clips(doc.document_element(), TempoMap(120), 48000, false, media);
  if (tracks.empty() || tracks[0].clips.empty()) return std::nullopt;
  return tracks[0].clips[0].path;
}

TEST(MediaLocator, AMovedSetFindsItsMediaAsLiveDoes) {
  TempDir dir;
  // The ununu set as its repository holds it: the set in
  // "res/project/a Project", its media two folders up in "res/a/d".
  const fs::path ununu = dir / "res/project/a Project/a.als";
  fs::create_directories(ununu.parent_path());
  fs::copy_file(corpus_set("L10.1.7_ununu_a.als"), ununu);
  fs::create_directories(dir / "res/a/d");
  for (const char* name : {"drum.aif", "audio.aif"}) fs::copy_file(corpus_set("media/ununu_drum.aif"), dir / "res/a/d" / name);
  {
    const pugi::xml_document doc = load_als(ununu);
    MediaLocator media(ununu);
    std::vector<std::string> paths;
    for (const SessionTrack& t : collect_session_clips(doc.document_element(), TempoMap(120), 48000, false, media)) {
      for (const AlsClip& c : t.clips) paths.push_back(c.path.value_or(""));
    }
    // Paths as Live writes them on every system: "/" between the names.
    const std::string found = utf8::generic_from_path(fs::canonical(dir.path())) + "/res/a/d/";
    EXPECT_EQ(paths, (std::vector<std::string>{found + "drum.aif", found + "audio.aif"}));
  }

  // A set saved on Windows, now one folder below its project: the project
  // folder is the one with Live's project information.
  const std::string windows_ref =
      "<FileRef><RelativePathType Value=\"3\"/><RelativePath Value=\"Samples/Imported/kick.wav\"/>"
      "<Path Value=\"C:/Users/ana/Music/Song Project/Samples/Imported/kick.wav\"/></FileRef>";
  const fs::path project = dir / "Song Project";
  fs::create_directories(project / "Ableton Project Info");
  fs::create_directories(project / "Backup");
  const fs::path backup = write_gzip(project / "Backup/Song.als", set_with_reference(windows_ref));
  // Missing everywhere: the path as recorded, on its drive.
  EXPECT_EQ(located(backup), "C:/Users/ana/Music/Song Project/Samples/Imported/kick.wav");
  fs::create_directories(project / "Samples/Imported");
  write_file(project / "Samples/Imported/kick.wav", "RIFF");
  EXPECT_EQ(located(backup), utf8::generic_from_path(fs::canonical(project)) + "/Samples/Imported/kick.wav");

  // An absolute path that exists here wins over the relative one.
  const fs::path elsewhere_file = dir / "elsewhere.wav";
  write_file(elsewhere_file, "RIFF");
  const std::string elsewhere = utf8::generic_from_path(elsewhere_file);
  const fs::path set = write_gzip(project / "Song.als",
                                  set_with_reference("<FileRef><RelativePathType Value=\"1\"/>"
                                                     "<RelativePath Value=\"Samples/Imported/kick.wav\"/>"
                                                     "<Path Value=\"" + elsewhere + "\"/></FileRef>"));
  EXPECT_EQ(located(set), elsewhere);
  // A folder at the path is not the file.
  fs::create_directories(dir / "folder.wav");
  const std::string folder = utf8::generic_from_path(dir / "folder.wav");
  const fs::path to_folder =
      write_gzip(dir / "F.als", set_with_reference("<FileRef><Path Value=\"" + folder + "\"/></FileRef>"));
  EXPECT_EQ(located(to_folder), folder);

  // Without the set's place only the recorded path is known.
  MediaLocator nowhere(std::nullopt);
  EXPECT_EQ(nowhere.locate({std::nullopt, "Samples/a.wav", RelativeBase::set_folder, "a.wav"}), std::nullopt);
}

}  // namespace
}  // namespace velmora
