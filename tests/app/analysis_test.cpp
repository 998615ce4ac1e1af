// Input analysis and the page's file operations.

#include <gmock/gmock.h>

#include <algorithm>
#include <iostream>
#include <sstream>

#include "platform/aaf/aaf.hpp"
#include "platform/process/process.hpp"
#include "tests/app/support.hpp"
#include "tests/support/aaf_clip.hpp"
#include "tests/support/support.hpp"
#include "velmora/aaf_dictionary/aaf_dictionary.hpp"
#include "velmora/live_session/live_session.hpp"
#include "velmora/live_set/internal.hpp"
#include "velmora/set_export/set_export.hpp"

namespace velmora::desktop {
namespace {

using test_support::FakeWindow;
using test_support::TempDir;
using test_support::write_file;

const fs::path CORPUS = velmora::test_support::corpus_dir();
const fs::path BIN = VELMORA_BIN_DIR;

// What the conversion says of an AAF file or a Live Set it cannot read.
const std::string NOT_AAF =
    "This file isn\u2019t a readable AAF \u2014 it may be damaged or not an AAF at all. Re-export it from your "
    "editor and try again.";
const std::string NOT_A_SET =
    "This file isn\u2019t a readable Ableton Live Set \u2014 it may be damaged. Open and re-save it in Live, then "
    "retry.";

TEST(AnalyzePath, RefusalsAndTheConversionsSentence) {
  TempDir tmp;
  write_file(tmp.path() / "Cut.AAF", "not an aaf at all");
  write_file(tmp.path() / "Song.als", "not gzip");
  PageApi api{Converters{}};
  const std::string d = tmp.path().string();
  EXPECT_EQ(api.analyze_path(d + "/Cut.aaf", "export"), Json({{"ok", false}, {"error", "expected a .als file"}}));
  EXPECT_EQ(api.analyze_path(d + "/Song.wav", "import"),
            Json({{"ok", false}, {"error", "expected an .aaf, .xml, .fcpxml or .fcpxmld"}}));
  EXPECT_EQ(api.analyze_path(d + "/Gone.aaf", "import"), Json({{"ok", false}, {"error", "file not found"}}));

  // A file that cannot be converted is still shown as the input, and its
  // row says why the conversion refuses it, as "error": nothing is summed
  // up (the page offers nothing to create).
  Json r = api.analyze_path(d + "/Cut.AAF", "import");
  Json refused = {{"ok", true},      {"path", d + "/Cut.AAF"}, {"name", "Cut.AAF"}, {"meta", ""},
                  {"warn", ""},      {"passthrough", false},   {"kind", "aaf"},
                  {"error", "The file 'Cut.AAF' is not an AAF file."}};
  refused["warnings"] = Json::array();
  EXPECT_EQ(r, refused);
  r = api.analyze_path(d + "/Song.als", "export");
  EXPECT_EQ(r["error"], "This file is not a Live Set: it is not a gzipped file.");
  EXPECT_EQ(r["meta"], "");
  EXPECT_EQ(r["kind"], "als");
}

TEST(AnalyzePath, LiveSetsFromTheCorpus) {
  PageApi api{Converters{}};
  // Counted independently from the sets' XML: audio tracks, their
  // arrangement clips, the tempo and the locators.
  const fs::path als = CORPUS / "als";
  Json r = api.analyze_path((als / "L10.1.7_dawtool_example-120.als").string(), "export");
  ASSERT_TRUE(r["ok"].get<bool>());
  EXPECT_EQ(r["meta"], "1 track \u00b7 4 clips \u00b7 120 BPM \u00b7 15 markers");
  EXPECT_EQ(r["passthrough"], false);
  r = api.analyze_path((als / "L12.2_owenbush_Broom_Bap.als").string(), "export");
  EXPECT_EQ(r["meta"], "13 tracks \u00b7 134 clips \u00b7 88 BPM \u00b7 7 markers");
  // Its samples are not beside the corpus copy.
  EXPECT_NE(r["warn"].get<std::string>().find(" reference audio that is not at its saved location"), std::string::npos);
  r = api.analyze_path((als / "L11.3.21_alex7kom_Project.als").string(), "export");
  EXPECT_EQ(r["meta"], "2 tracks \u00b7 0 clips \u00b7 120 BPM");
  EXPECT_EQ(r["warn"], "");
}

TEST(AnalyzePath, AMovedSetFindsItsMediaAtTheirRelativePath) {
  // Live 10's ununu set names its two AIFF files "../../a/d/drum.aif" and
  // "../../a/d/audio.aif" from its folder, and by a Mac alias record of a
  // machine that is not this one.
  PageApi api{Converters{}};
  TempDir tmp;
  const fs::path set = tmp.path() / "res/project/a Project/a.als";
  fs::create_directories(set.parent_path());
  fs::copy_file(CORPUS / "als/L10.1.7_ununu_a.als", set);
  Json r = api.analyze_path(set.string(), "export");
  EXPECT_NE(r["warn"].get<std::string>().find("2 clips reference audio that is not at its saved location"),
            std::string::npos);
  fs::create_directories(tmp.path() / "res/a/d");
  for (const char* name : {"drum.aif", "audio.aif"}) {
    fs::copy_file(CORPUS / "als/media/ununu_drum.aif", tmp.path() / "res/a/d" / name);
  }
  r = api.analyze_path(set.string(), "export");
  EXPECT_EQ(r["warn"], "");
}

// A set of one audio track holding `events` in its arrangement, at 91 BPM.
std::string one_track_set(const std::string& events) {
  return std::string(ALS_DECLARATION) +
         "<Ableton><LiveSet><Tracks><AudioTrack Id=\"1\"><DeviceChain><MainSequencer><Sample><ArrangerAutomation>"
         "<Events>" +
         events +
         "</Events></ArrangerAutomation></Sample></MainSequencer></DeviceChain></AudioTrack></Tracks><MasterTrack>"
         "<DeviceChain><Mixer><Tempo><Manual Value=\"91\" /></Tempo></Mixer></DeviceChain></MasterTrack></LiveSet>"
         "</Ableton>\n";
}

// A set of one audio track: `stretched` warped clips without warp markers
// (Live plays them stretched), `offline` clips of files that are nowhere,
// and one clip of a file beside the set.
fs::path warped_and_offline_set(const fs::path& dir, int stretched, int offline) {
  std::string clips;
  int id = 0;
  const auto clip = [&](bool warped, const std::string& path) {
    const double start = 4.0 * id;
    clips += "<AudioClip Id=\"" + std::to_string(id++) + "\" Time=\"" + fmt_g(start) + "\"><CurrentStart Value=\"" +
             fmt_g(start) + "\" /><CurrentEnd Value=\"" + fmt_g(start + 4) + "\" /><IsWarped Value=\"" +
             (warped ? "true" : "false") + "\" /><SampleRef><FileRef><Path Value=\"" + path +
             "\" /></FileRef></SampleRef></AudioClip>";
  };
  for (int i = 0; i < stretched; ++i) clip(true, (dir / "here.wav").string());
  for (int i = 0; i < offline; ++i) clip(false, "/nowhere/gone " + std::to_string(i % 2) + ".wav");
  clip(false, (dir / "here.wav").string());
  write_file(dir / "here.wav", "");
  pugi::xml_document doc;
  const std::string xml =
      "<Ableton><LiveSet><Tracks><AudioTrack Id=\"1\"><DeviceChain><MainSequencer><Sample><ArrangerAutomation><Events>" +
      clips +
      "</Events></ArrangerAutomation></Sample></MainSequencer></DeviceChain></AudioTrack></Tracks><MasterTrack>"
      "<DeviceChain><Mixer><Tempo><Manual Value=\"98.5\" /></Tempo></Mixer></DeviceChain></MasterTrack></LiveSet>"
      "</Ableton>";
  EXPECT_TRUE(doc.load_string(xml.c_str()));
  save_als(doc, dir / "Warped.als");
  return dir / "Warped.als";
}

// The command line's one error line of converting `input`.
std::string command_line_error(const fs::path& input, const std::string& mode, const fs::path& out) {
  const std::vector<std::string> argv =
      mode == "import"
          ? std::vector<std::string>{velmora::test_support::program_path("velmora").string(), "import",
                                     input.string(), out.string()}
          : std::vector<std::string>{velmora::test_support::program_path("velmora").string(), "export",
                                     input.string(), out.string()};
  const process::Result run = velmora::test_support::run_program(argv);
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  std::string err = velmora::test_support::printed_lines(run.err);
  if (err.ends_with("\n")) err.pop_back();
  return err;
}

// What the conversion refuses, the row shows refused with the reason the
// command line gives, less the path the row names already. The command
// line's lines as it prints them, each with its reason for the row.
TEST(AnalyzePath, AnInputTheConversionRefusesGivesTheCommandLinesReason) {
  TempDir tmp;
  const fs::path d = tmp.path();
  write_file(d / "Cut.aaf", "not an aaf at all");
  write_file(d / "Plain.als", "not gzip");
  const std::string whole = live_set_internal::compress_als(one_track_set(""), d / "Whole.als");
  write_file(d / "Cut short.als", whole.substr(0, 40));
  write_file(d / "No sequence.xml", "<?xml version=\"1.0\"?>\n<xmeml version=\"4\"><project/></xmeml>\n");
  fs::create_directories(d / "Not XML.fcpxmld");
  write_file(d / "Not XML.fcpxmld" / "Info.fcpxml", "not even XML");
  struct Case {
    const char* input;
    const char* mode;
    std::string command_line;  // after the input's path
    std::string row;
  };
  const std::vector<Case> cases = {
      {"Cut.aaf", "import", "", "The file 'Cut.aaf' is not an AAF file."},
      {"Plain.als", "export", " is not a Live Set: it is not a gzipped file.",
       "This file is not a Live Set: it is not a gzipped file."},
      {"Cut short.als", "export",
       " is incomplete: the compressed file ended before the end-of-stream marker was reached.",
       "This file is incomplete: the compressed file ended before the end-of-stream marker was reached."},
      {"No sequence.xml", "import", ": No <sequence> found in the XML.", "No <sequence> found in the XML."},
      {"Not XML.fcpxmld", "import",
       "/Info.fcpxml: This file isn't valid XML \u2014 it may be damaged or not a Premiere / Final Cut timeline "
       "export.",
       "Info.fcpxml: This file isn't valid XML \u2014 it may be damaged or not a Premiere / Final Cut timeline "
       "export."},
  };
  PageApi api{Converters{}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const fs::path input = d / c.input;
    const std::string said = c.command_line.empty() ? c.row : input.string() + c.command_line;
    EXPECT_EQ(command_line_error(input, c.mode, d / (std::string(c.input) + (c.mode == std::string("import")
                                                                                   ? ".als"
                                                                                   : ".aaf"))),
              said);
    const Json r = api.analyze_path(input.string(), c.mode);
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["name"], c.input);
    EXPECT_EQ(r["error"], c.row);
    EXPECT_EQ(r["meta"], "");
    EXPECT_EQ(r["warnings"], Json::array());
  }
}

#ifndef _WIN32
// A file that cannot be read now (here a link to a file that is gone) may
// be read later: the row says the details could not be read, gives the
// reason, and refuses nothing.
TEST(AnalyzePath, AFileThatCannotBeReadNowIsOnlyADoubt) {
  TempDir tmp;
  const fs::path link = tmp.path() / "Cut.aaf";
  fs::create_symlink(tmp.path() / "Moved" / "Cut.aaf", link);
  PageApi api{Converters{}};
  const Json r = api.analyze_path(link.string(), "import");
  EXPECT_EQ(r["ok"], true);
  EXPECT_FALSE(r.contains("error"));
  EXPECT_EQ(r["meta"], "file details could not be read \u2014 the conversion itself may still succeed");
  EXPECT_EQ(r["warnings"], Json::array({"Could not open 'Cut.aaf': No such file or directory."}));
}
#endif

TEST(AnalyzePath, EachWarningOnItsOwnNamingTheKeysOfThisPlatform) {
  TempDir tmp;
  PageApi api{Converters{}};
  const Json r = api.analyze_path(warped_and_offline_set(tmp.path(), 3, 2).string(), "export");
  EXPECT_EQ(r["meta"], "1 track \u00b7 6 clips \u00b7 98.5 BPM");
  const std::string keys(CONSOLIDATE_KEYS);
  const std::vector<std::string> expected = {
      "3 clips are time-stretched (warped) in Live \u2014 no export format carries warping. Consolidate these in "
      "Live first (select them, press " + keys + "), otherwise they play at their original speed in the editor.",
      "2 clips reference audio that is not at its saved location \u2014 the export (and Collect media) can only "
      "include files it can find. Fix the file paths in Live first."};
  EXPECT_EQ(r["warnings"], Json(expected));
  EXPECT_EQ(r["warn"], expected[0] + "  " + expected[1]);
#if defined(__APPLE__)
  EXPECT_EQ(keys, "Cmd+J");
#else
  EXPECT_EQ(keys, "Ctrl+J");
#endif
}

TEST(AnalyzePath, ASetWhoseClipsCannotBeTakenApartOneByOneIsReadWhole) {
  // A comment holding a clip's end tag inside a clip: well-formed, though
  // Live writes none; the summary is still that of the whole set.
  TempDir tmp;
  const std::string clip_start = "<AudioClip Id=\"0\" Time=\"0\"><CurrentStart Value=\"0\" />";
  const std::string clip_rest =
      "<CurrentEnd Value=\"4\" /><SampleRef><FileRef><Path Value=\"/nowhere/gone.wav\" /><OriginalFileSize "
      "Value=\"0\" /><OriginalCrc Value=\"0\" /></FileRef></SampleRef></AudioClip>";
  const std::string xml = one_track_set(clip_start + "<!-- </AudioClip> -->" + clip_rest + clip_start + clip_rest);
  const fs::path set = tmp.path() / "Commented.als";
  write_file(set, live_set_internal::compress_als(xml, set));
  PageApi api{Converters{}};
  const Json r = api.analyze_path(set.string(), "export");
  EXPECT_EQ(r["meta"], "1 track \u00b7 2 clips \u00b7 91 BPM");
  EXPECT_NE(r["warn"].get<std::string>().find("2 clips reference audio that is not at its saved location"),
            std::string::npos);
  EXPECT_EQ(r["passthrough"], true);
}

TEST(AnalyzePath, ASetThatIsNotXmlInsideAClipSettingIsNotSummedUp) {
  // The attribute value without quotes sits in a setting the reading tree
  // leaves out: the export refuses the set all the same, so the page names
  // no details of it.
  TempDir tmp;
  const std::string xml = one_track_set(
      "<AudioClip Id=\"0\" Time=\"0\"><CurrentStart Value=\"0\" /><CurrentEnd Value=\"4\" />"
      "<Annotation Value=x /></AudioClip>");
  const fs::path set = tmp.path() / "Unquoted.als";
  write_file(set, live_set_internal::compress_als(xml, set));
  EXPECT_THROW(load_als(set, nullptr, AlsTree::for_reading), LiveSetXmlError);
  PageApi api{Converters{}};
  const Json r = api.analyze_path(set.string(), "export");
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["meta"], "");
  EXPECT_THAT(r["error"].get<std::string>(), ::testing::StartsWith("This file is not well-formed XML: "));
  EXPECT_EQ(r["warnings"], Json::array());
}

// What a failed analysis writes to the error output names the file and the
// reason in words, not the compiler's name of the error's type.
TEST(AnalyzePath, AFailedAnalysisSaysWhichFileAndWhyInWords) {
  TempDir tmp;
  const fs::path set = tmp.path() / "Unquoted.als";
  write_file(set, live_set_internal::compress_als(
                      one_track_set("<AudioClip Id=\"0\" Time=\"0\"><Annotation Value=x /></AudioClip>"), set));
  std::ostringstream err;
  std::streambuf* const previous = std::cerr.rdbuf(err.rdbuf());
  PageApi api{Converters{}};
  const Json r = api.analyze_path(set.string(), "export");
  std::cerr.rdbuf(previous);
  EXPECT_THAT(r["error"].get<std::string>(), ::testing::StartsWith("This file is not well-formed XML: "));
  const std::string said = err.str();
  EXPECT_EQ(said.rfind("Input analysis failed for " + set.string() + ": ", 0), 0u) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_EQ(said.find("N7velmora"), std::string::npos) << said;
  EXPECT_EQ(said.find("Error"), std::string::npos) << said;
}

// Every audio track counts, empty ones too: the AAF export delivers each.
TEST(AnalyzePath, EveryAudioTrackOfALargeSetIsCounted) {
  TempDir tmp;
  std::string tracks =
      "<AudioTrack Id=\"1\"><DeviceChain><MainSequencer><Sample><ArrangerAutomation><Events><AudioClip Id=\"0\" "
      "Time=\"0\"><CurrentStart Value=\"0\" /><CurrentEnd Value=\"4\" /></AudioClip></Events></ArrangerAutomation>"
      "</Sample></MainSequencer></DeviceChain></AudioTrack>";
  for (int id = 2; id <= 25001; ++id) {
    tracks += "<AudioTrack Id=\"";
    tracks += std::to_string(id);
    tracks += "\"><DeviceChain><MainSequencer><Sample><ArrangerAutomation><Events /></ArrangerAutomation></Sample>"
              "</MainSequencer></DeviceChain></AudioTrack>";
  }
  const std::string xml = std::string(ALS_DECLARATION) + "<Ableton><LiveSet><Tracks>" + tracks +
                          "<MidiTrack Id=\"25002\" /></Tracks><MasterTrack><DeviceChain><Mixer><Tempo><Manual "
                          "Value=\"91\" /></Tempo></Mixer></DeviceChain></MasterTrack></LiveSet></Ableton>\n";
  const fs::path set = tmp.path() / "Wide.als";
  write_file(set, live_set_internal::compress_als(xml, set));
  PageApi api{Converters{}};
  EXPECT_EQ(api.analyze_path(set.string(), "export")["meta"], "25001 tracks \u00b7 1 clip \u00b7 91 BPM");
}

// Sets the lenient summary could read but the exports refuse: the row gives
// the command line's reason, not a summary, and the export fails.
TEST(AnalyzePath, SetsEveryReaderRefusesGetTheConversionsSentence) {
  const std::string clip =
      "<AudioClip Id=\"0\" Time=\"0\"><CurrentStart Value=\"0\" /><CurrentEnd Value=\"4\" /><SampleRef><FileRef>"
      "<Path Value=\"/nowhere/gone.wav\" /></FileRef></SampleRef></AudioClip>";
  struct Case {
    const char* what;
    std::string xml;
  };
  const std::vector<Case> cases = {
      {"a duplicate attribute in a clip",
       one_track_set("<AudioClip Id=\"0\" Time=\"0\" Time=\"4\"><CurrentStart Value=\"0\" /><CurrentEnd Value=\"4\" />"
                     "</AudioClip>")},
      {"an undefined entity",
       one_track_set("<AudioClip Id=\"0\" Time=\"0\"><CurrentStart Value=\"0\" /><CurrentEnd Value=\"4\" />"
                     "<Name Value=\"&nosuch;\" /></AudioClip>")},
      {"a second root element", one_track_set(clip) + "<Ableton />\n"},
  };
  TempDir tmp;
  PageApi api;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path set = tmp.path() / (std::string(c.what) + ".als");
    write_file(set, live_set_internal::compress_als(c.xml, set));
    const Json r = api.analyze_path(set.string(), "export");
    EXPECT_EQ(r["ok"], true);
    const std::string said = command_line_error(set, "export", tmp.path() / "Out.aaf");
    const std::string lead = set.string() + " is not well-formed XML: ";
    ASSERT_THAT(said, ::testing::StartsWith(lead));
    EXPECT_EQ(r["error"], "This file is not well-formed XML: " + said.substr(lead.size()));
    EXPECT_EQ(r["meta"], "");
    EXPECT_EQ(r["warnings"], Json::array());
    EXPECT_EQ(r["passthrough"], false);
    const Json converted = api.convert({{"mode", "export"}, {"in_path", set.string()}, {"dest_path", ""},
                                        {"fps", ""}, {"deliver", "aaf"}, {"collect", false},
                                        {"features", Json::object()}});
    EXPECT_EQ(converted, Json({{"ok", false}, {"error", NOT_A_SET}}));
  }
}

// An FCPXML bundle without audio: the row gives the reason the import
// gives.
TEST(AnalyzePath, ABundleWithoutAudioGetsTheImportsSentence) {
  TempDir tmp;
  const fs::path bundle = tmp.path() / "Picture.fcpxmld";
  fs::create_directories(bundle);
  write_file(bundle / "Info.fcpxml",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n<fcpxml version=\"1.10\"><resources>"
             "<format id=\"r1\" frameDuration=\"1/25s\" width=\"1920\" height=\"1080\"/></resources><library>"
             "<event name=\"E\"><project name=\"Picture\"><sequence format=\"r1\" duration=\"10s\" tcStart=\"0s\">"
             "<spine><gap offset=\"0s\" duration=\"10s\" start=\"0s\"/></spine></sequence></project></event>"
             "</library></fcpxml>\n");
  PageApi api;
  const Json r = api.analyze_path(bundle.string(), "import");
  EXPECT_EQ(r["ok"], true);
  const std::string sentence = bundle.string() + ": No audio clips found in the FCPXML.";
  EXPECT_EQ(r["error"], "No audio clips found in the FCPXML.");
  EXPECT_EQ(r["meta"], "");
  EXPECT_EQ(r["kind"], "fcpxml");
  const Json converted = api.convert({{"mode", "import"}, {"in_path", bundle.string()}, {"dest_path", ""},
                                      {"bpm", 120}, {"time_sig", "4/4"}, {"collect", false},
                                      {"features", Json::object()}});
  EXPECT_EQ(converted, Json({{"ok", false}, {"error", sentence}}));
}

TEST(AnalyzePath, ClipsWhoseFileReferencesDifferOnlyInTheirFoldersAreLocatedEachOnItsOwn) {
  // Live 8 names a file's folders in RelativePathElement children: three
  // clips of x.wav, the middle one in a folder that does not hold it.
  TempDir tmp;
  fs::create_directories(tmp.path() / "c" / "d");
  write_file(tmp.path() / "c" / "d" / "x.wav", "");
  std::string clips;
  int id = 0;
  for (const char* first : {"c", "a", "c"}) {
    const std::string start = std::to_string(4 * id), end = std::to_string(4 * id + 4);
    clips += "<AudioClip Id=\"" + std::to_string(id++) + "\" Time=\"" + start + "\"><CurrentStart Value=\"" + start +
             "\" /><CurrentEnd Value=\"" + end + "\" /><SampleRef><FileRef><HasRelativePath Value=\"true\" />"
             "<RelativePathType Value=\"1\" /><RelativePath><RelativePathElement Dir=\"" + first +
             "\" /><RelativePathElement Dir=\"d\" /></RelativePath><Name Value=\"x.wav\" /></FileRef></SampleRef>"
             "</AudioClip>";
  }
  const std::string xml = one_track_set(clips);
  const fs::path set = tmp.path() / "Folders.als";
  write_file(set, live_set_internal::compress_als(xml, set));
  PageApi api{Converters{}};
  const Json r = api.analyze_path(set.string(), "export");
  EXPECT_EQ(r["meta"], "1 track \u00b7 3 clips \u00b7 91 BPM");
  EXPECT_EQ(r["warnings"], Json::array({"1 clip reference audio that is not at its saved location \u2014 the export "
                                        "(and Collect media) can only include files it can find. Fix the file paths "
                                        "in Live first."}));
}

TEST(MediaOfflineCount, NextToTheInputAndOneFolderBelow) {
  TempDir tmp;
  const fs::path d = tmp.path();
  fs::create_directories(d / "media" / "deeper");
  write_file(d / "Near.WAV", "");
  write_file(d / "media" / "below.wav", "");
  write_file(d / "media" / "deeper" / "deep.wav", "");
  write_file(d / "present.wav", "");
  const std::vector<std::string> paths = {
      "/gone/near.wav",       // found next to the input, in another case
      "/gone/BELOW.wav",      // one folder below
      "/gone/deep.wav",       // two folders below: offline
      "/gone/nowhere.wav",    // offline
      (d / "present.wav").string(),  // at its saved path
      "",                     // no path
  };
  EXPECT_EQ(media_offline_count(d, paths), 2u);
  EXPECT_EQ(media_offline_count(d / "missing folder", {"/gone/a.wav"}), 1u);
}

// An AAF of two clips of a file that is not where it was saved.
fs::path linked_only_aaf(const fs::path& dir) {
  const fs::path path = dir / "Linked.aaf";
  aaf::File f = aaf::File::create(path);
  const SourceChain chain = add_external_source(f, "/nowhere/lost take.wav", "lost take", Rational(96000),
                                                Rational(48000), {.channels = 1});
  aaf::Object comp = f.make("CompositionMob");
  comp.set("Name", "Linked");
  aaf::Object seq = f.make("Sequence");
  seq.set("DataDefinition", "Sound");
  for (int i = 0; i < 2; ++i) {
    aaf::Object clip = velmora::test_support::sound_clip(f, chain, 48000);
    seq.append("Components", clip);
  }
  aaf::Object slot = f.make("TimelineMobSlot");
  slot.set("SlotID", 1);
  slot.set("EditRate", aaf::StoredRational{48000, 1});
  slot.set("Segment", seq);
  comp.append("Slots", slot);
  f.add_mob(comp);
  f.close();
  return path;
}

TEST(AnalyzePath, TimelinesWithEmbeddedAndLinkedMedia) {
  TempDir tmp;
  const auto made = process::run({(BIN / "velmora-example").string(), (tmp.path() / "example").string()}, {});
  ASSERT_EQ(made.exit_code, 0);
  PageApi api{Converters{}};
  const fs::path example = tmp.path() / "example" / "Example.aaf";
  // The linked WAV gone: embedded essence still means no offline warning.
  fs::remove(tmp.path() / "example" / "Room Tone.wav");
  Json r = api.analyze_path(example.string(), "import");
  ASSERT_TRUE(r["ok"].get<bool>());
  const std::string label = readers::source_label(example);
  EXPECT_EQ(r["meta"], label + " \u00b7 3 tracks \u00b7 4 clips \u00b7 2 markers \u00b7 1 embedded essence");
  EXPECT_EQ(r["warn"], "");
  EXPECT_EQ(r["kind"], "aaf");

  const fs::path linked = linked_only_aaf(tmp.path());
  r = api.analyze_path(linked.string(), "import");
  EXPECT_EQ(r["meta"], label + " \u00b7 1 track \u00b7 2 clips \u00b7 linked media");
  EXPECT_EQ(r["warn"],
            "2 clips reference media that isn't at its saved path and wasn't found next to the AAF \u2014 those clips "
            "will be offline in Live, and Collect media has nothing to copy for them. Put the source files next to "
            "the AAF (same names) and reselect.");
  // Relinked by name next to the AAF: no longer offline.
  write_file(tmp.path() / "Lost Take.wav", "");
  EXPECT_EQ(api.analyze_path(linked.string(), "import")["warn"], "");

  // The corpus file finds its media one folder below itself.
  r = api.analyze_path((CORPUS / "aaf" / "generated" / "external_only.aaf").string(), "import");
  EXPECT_EQ(r["meta"], label + " \u00b7 2 tracks \u00b7 2 clips \u00b7 linked media");
  EXPECT_EQ(r["warn"], "");

  // The window's import leaves out the tracks a timeline switches off:
  // xmeml_Conecta_Test's A3 and A4 (56 clips); A1 and A2 hold 33 each.
  r = api.analyze_path((CORPUS / "xmeml" / "xmeml_Conecta_Test.xml").string(), "import");
  EXPECT_EQ(r["meta"].get<std::string>().rfind("Premiere / Final Cut Pro 7 XML \u00b7 2 tracks \u00b7 66 clips", 0),
            0u)
      << r["meta"];
}

TEST(Dialogs, FiltersAndRetries) {
  TempDir tmp;
  FakeWindow window;
  PageApi api{Converters{}};
  api.set_window(&window);
  EXPECT_EQ(api.pick_input("import"), Json({{"ok", false}, {"cancelled", true}}));
  EXPECT_EQ(window.dialog_filters.back(), "AAF or XML timeline");
  window.chosen_input = {(tmp.path() / "Cut.txt").string()};
  EXPECT_EQ(api.pick_input("export")["error"], "expected a .als file");
  EXPECT_EQ(window.dialog_filters.back(), "Ableton Live Set");
  window.refuse_filter = true;
  api.pick_input("export");
  EXPECT_EQ(window.dialog_filters.back(), "");

  window.chosen_output = "/x/Cut.aaf";
  EXPECT_EQ(api.pick_output("Untitled.aaf"), Json({{"path", "/x/Cut.aaf"}}));
  EXPECT_EQ(window.suggestions.back(), "Untitled.aaf");
  EXPECT_EQ(window.save_folders.back(), "");
}

TEST(Dialogs, TheChoiceComesBackUnreadAndTheFoldersFollowTheInput) {
  TempDir tmp;
  const fs::path d = tmp.path();
  fs::create_directories(d / "cuts" / "Cut.fcpxmld");
  write_file(d / "cuts" / "Cut.fcpxmld" / "Info.fcpxml", "not even XML");
  fs::create_directories(d / "sets");
  write_file(d / "sets" / "Song.als", "not gzip");
  FakeWindow window;
  PageApi api{Converters{}};
  api.set_window(&window);

  // The bundle comes back at once, unread (reading it would fail).
  window.chosen_input = {(d / "cuts" / "Cut.fcpxmld").string()};
  EXPECT_EQ(api.pick_input("import"), Json({{"ok", true},
                                            {"path", (d / "cuts" / "Cut.fcpxmld").string()},
                                            {"name", "Cut.fcpxmld"},
                                            {"kind", "fcpxml"}}));
  // Before any input the dialog opens in the home folder.
  EXPECT_EQ(window.open_folders.back(), process::environment_variable("HOME").value_or(""));
  EXPECT_EQ(window.open_bundles.back(), std::vector<std::string>{"*.fcpxmld"});
  // Once an input is read, the next dialog opens in its folder; a bundle's
  // document counts as the bundle.
  api.analyze_path((d / "cuts" / "Cut.fcpxmld" / "Info.fcpxml").string(), "import");
  window.chosen_input = {(d / "sets" / "Song.als").string()};
  EXPECT_EQ(api.pick_input("export")["name"], "Song.als");
  EXPECT_EQ(window.open_folders.back(), (d / "cuts").string());
  EXPECT_EQ(window.open_bundles.back(), std::vector<std::string>{});
  api.analyze_path((d / "sets" / "Song.als").string(), "export");
  api.pick_input("export");
  EXPECT_EQ(window.open_folders.back(), (d / "sets").string());
  // A refused input does not move it.
  api.analyze_path((d / "sets" / "Song.wav").string(), "export");
  api.pick_input("export");
  EXPECT_EQ(window.open_folders.back(), (d / "sets").string());

  // The save dialog opens beside the input.
  api.pick_output("Cut.als", (d / "cuts" / "Cut.fcpxmld" / "Info.fcpxml").string());
  EXPECT_EQ(window.save_folders.back(), (d / "cuts").string());
  api.call("pick_output", Json::array({"Song.aaf", (d / "sets" / "Song.als").string()}));
  EXPECT_EQ(window.save_folders.back(), (d / "sets").string());
}

TEST(OpeningInput, TheFileTheProgramWasStartedWith) {
  // velmora-desktop FILE: the page asks for it by name once it stands.
  TempDir tmp;
  write_file(tmp.path() / "Song.ALS", "not gzip");
  write_file(tmp.path() / "Notes.txt", "");
  const std::string d = tmp.path().string();
  const std::string corpus_aaf = (CORPUS / "aaf" / "generated" / "external_only.aaf").string();
  struct Case {
    std::string file;
    std::string mode;
    bool ok;
    std::string name_or_error;
  };
  const std::vector<Case> cases = {
      {corpus_aaf, "import", true, "external_only.aaf"},
      {d + "/Song.ALS", "export", true, "Song.ALS"},  // a Live Set in any letter case: export
      // A refusal names the file: the row shows no name for it.
      {d + "/Notes.txt", "import", false, d + "/Notes.txt: expected an .aaf, .xml, .fcpxml or .fcpxmld"},
      {d + "/Gone.als", "export", false, d + "/Gone.als: file not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    PageApi api{Converters{}};
    api.set_opening_file(c.file);
    const Json r = api.call("opening_input", Json::array());
    EXPECT_EQ(r["mode"], c.mode);
    EXPECT_EQ(r["ok"], c.ok);
    EXPECT_EQ(r[c.ok ? "name" : "error"], c.name_or_error);
    if (c.ok) {
      EXPECT_EQ(r["path"], c.file);
    }
  }

  // A bundle comes back as the open dialog gives one: named as the bundle
  // and unread (reading this one would fail), for the page to show at once
  // and read.
  fs::create_directories(tmp.path() / "Cut.fcpxmld");
  write_file(tmp.path() / "Cut.fcpxmld" / "Info.fcpxml", "not even XML");
  PageApi bundle{Converters{}};
  bundle.set_opening_file(d + "/Cut.fcpxmld");
  EXPECT_EQ(bundle.call("opening_input", Json::array()), Json({{"ok", true},
                                                               {"path", d + "/Cut.fcpxmld"},
                                                               {"name", "Cut.fcpxmld"},
                                                               {"kind", "fcpxml"},
                                                               {"mode", "import"}}));

  PageApi none{Converters{}};
  EXPECT_EQ(none.call("opening_input", Json::array()), Json({{"ok", false}}));
}

}  // namespace
}  // namespace velmora::desktop
