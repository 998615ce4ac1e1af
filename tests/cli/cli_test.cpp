// The command line, run as a program: option parsing, refusals and
// conversions of the example timeline, with the written files read back.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <algorithm>
#include <string>
#include <vector>

#include "platform/cfb/cfb.hpp"
#include "platform/process/process.hpp"
#include "tests/cli/support.hpp"
#include "tests/live_set/test_util.hpp"
#include "velmora/live_set/live_set.hpp"
#include "velmora/markers/markers.hpp"
#include "velmora/mixer/mixer.hpp"

namespace {

namespace fs = std::filesystem;

using cli_test::BIN;
using cli_test::run;
using cli_test::velmora_cli;
using velmora::test_support::read_file;
using velmora::test_support::TempDir;
using velmora::test_support::write_file;

// "velmora OPTIONS export SET OUT", which must succeed and name its output.
velmora::process::Result export_ok(std::vector<std::string> options, const fs::path& set, const fs::path& out) {
  options.insert(options.end(), {"export", set.string(), out.string()});
  auto r = velmora_cli(options);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(" -> " + out.string()), std::string::npos) << r.out;
  return r;
}

// What the folder holds, names and sizes, to show that a refused command
// wrote nothing.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string entry = e.path().string();
    if (e.is_regular_file()) entry.append(1, ':').append(std::to_string(e.file_size()));
    names.push_back(std::move(entry));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The example timeline, written once for the whole suite.
class CliTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const auto made = run(velmora::test_support::program_path("velmora-example"), {(dir_->path() / "example").string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static fs::path example() { return dir_->path() / "example" / "Example.aaf"; }

  TempDir tmp_;
  static TempDir* dir_;
};
TempDir* CliTest::dir_ = nullptr;

// --- Parsing ----------------------------------------------------------------

struct ParseCase {
  const char* what;
  std::vector<std::string> args;
  int status;
  std::vector<std::string> out_phrases;
  std::vector<std::string> err_phrases;
};

TEST_F(CliTest, HelpAndUsageErrors) {
  const std::vector<ParseCase> cases = {
      {"main help", {"--help"}, 0,
       {"Ableton .als <-> AAF (Resolve, Premiere, Pro Tools, Avid), Premiere XML and FCPXML (Final Cut Pro). Works "
        "with any project frame rate; audio is placed to the sample (Premiere XML: to the frame).",
        "--bpm BPM", "--time-sig N/D", "--collect-media", "--fps", "--markers,--no-markers",
        "--volume-automation,--no-volume-automation", "transfer track/clip colors (round trip)",
        "include muted tracks and disabled clips (default: deliver only what is audible)",
        "on import, bring in tracks the timeline switches off as muted tracks",
        ".als -> .aaf / .xml / .fcpxml / .fcpxmld (format follows the extension)",
        ".aaf/.xml/.fcpxml/.fcpxmld -> NEW .als (no template)"},
       {}},
      {"short help", {"-h"}, 0, {"tempo; export: read from .als if omitted. import: defaults to 120 BPM."}, {}},
      {"export help", {"export", "--help"}, 0,
       {"als", "output: .aaf, .xml (Premiere), .fcpxml or .fcpxmld (Final Cut bundle)"}, {}},
      {"import help", {"import", "-h"}, 0, {"timeline", "out_als"}, {}},
      {"version", {"--version"}, 0, {"velmora 1.2\n"}, {}},
      {"version before a subcommand", {"--version", "export", "a.als", "b.aaf"}, 0, {"velmora 1.2\n"}, {}},
      {"no subcommand", {}, 2, {}, {"Usage", "subcommand"}},
      {"unknown subcommand", {"convert", "a", "b"}, 2, {}, {"Usage", "unknown subcommand 'convert'"}},
      {"unknown subcommand after options", {"--fades", "--fps", "25", "frobnicate", "a", "b"}, 2, {},
       {"unknown subcommand 'frobnicate' (choose export or import)"}},
      {"missing positional", {"export", "set.als"}, 2, {}, {"Usage"}},
      {"extra positional", {"import", "a.aaf", "b.als", "c"}, 2, {}, {"Usage"}},
      // An option the command does not know is named, wherever it stands.
      {"unknown option alone", {"--bogus"}, 2, {}, {"Usage", "velmora: error: unknown option '--bogus'\n"}},
      {"unknown short option", {"-x", "export", "a.als", "b.aaf"}, 2, {}, {"unknown option '-x'\n"}},
      {"unknown option", {"--loud", "import", "a.aaf", "b.als"}, 2, {}, {"Usage", "unknown option '--loud'\n"}},
      {"unknown option after import", {"import", "a.aaf", "b.als", "--zap", "--zip"}, 2, {},
       {"unknown option '--zap'\n"}},
      {"known switch without a subcommand", {"--no-fades"}, 2, {}, {"A subcommand is required"}},
      {"global option after export", {"export", "--bpm", "100", "set.als", "out.aaf"}, 2, {}, {"Usage"}},
      {"switch after import", {"import", "--fades", "a.aaf", "b.als"}, 2, {}, {"Usage"}},
      {"bpm not a number", {"--bpm", "fast", "import", "a.aaf", "b.als"}, 2, {}, {"not a number"}},
      {"bpm zero", {"--bpm", "0", "import", "a.aaf", "b.als"}, 2, {}, {"positive"}},
      {"bpm negative", {"--bpm", "-120", "import", "a.aaf", "b.als"}, 2, {}, {"positive"}},
      {"bpm infinite", {"--bpm", "inf", "import", "a.aaf", "b.als"}, 2, {}, {"positive"}},
      {"bpm nan", {"--bpm", "nan", "import", "a.aaf", "b.als"}, 2, {}, {"positive"}},
      {"bpm without value", {"import", "a.aaf", "b.als", "--bpm"}, 2, {}, {"Usage"}},
      // Live plays tempos from 20 to 999 BPM, both ends included.
      {"bpm far below Live's range", {"--bpm", "5", "import", "a.aaf", "b.als"}, 2, {}, {"from 20 to 999 BPM", "'5'"}},
      {"bpm just below Live's range", {"--bpm", "19.99", "import", "a.aaf", "b.als"}, 2, {}, {"from 20 to 999 BPM"}},
      {"bpm just above Live's range", {"--bpm", "999.01", "export", "a.als", "b.aaf"}, 2, {}, {"from 20 to 999 BPM"}},
      {"bpm far above Live's range", {"--bpm", "1e6", "export", "a.als", "b.aaf"}, 2, {}, {"from 20 to 999 BPM"}},
      // An import writes a Live Set: an output not named .als is refused
      // before anything is read or written (any letter case passes).
      {"import output without .als", {"import", "a.aaf", "b"}, 2, {}, {"Usage", "ending .als, not 'b'"}},
      {"import output of another kind", {"import", "a.aaf", "b.als.gz"}, 2, {}, {"ending .als"}},
      // Names Windows would change, or take for a device: refused as typed
      // on every system, the extension read from the name as typed.
      {"output with a space at the end", {"export", "a.als", "trail2.xml "}, 2, {},
       {"the output cannot be named 'trail2.xml ': Windows drops the space at the end of a file name"}},
      {"output with a dot at the end", {"export", "a.als", "cut.aaf."}, 2, {},
       {"the output cannot be named 'cut.aaf.': Windows drops the dot at the end of a file name"}},
      {"output named for a device", {"export", "a.als", "CON.aaf"}, 2, {},
       {"the output cannot be named 'CON.aaf': Windows keeps the name CON for a device, whatever the extension"}},
      {"bundle named for a device", {"export", "a.als", "sub/lpt3.fcpxmld"}, 2, {}, {"the name LPT3 for a device"}},
      {"new set named for a device", {"import", "a.aaf", "nul.als"}, 2, {}, {"the name NUL for a device"}},
      {"new set with a space at the end", {"import", "a.aaf", "b.als "}, 2, {}, {"space at the end"}},
      {"fps outside the choices", {"--fps", "26", "export", "a.als", "b.aaf"}, 2, {}, {"--fps"}},
      {"fps value is a key", {"--fps", "29.97", "export", "a.als", "b.aaf"}, 2, {}, {"--fps"}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = velmora_cli(c.args);
    EXPECT_EQ(r.exit_code, c.status) << r.out << r.err;
    for (const auto& p : c.out_phrases) EXPECT_NE(r.out.find(p), std::string::npos) << p << "\n" << r.out;
    for (const auto& p : c.err_phrases) EXPECT_NE(r.err.find(p), std::string::npos) << p << "\n" << r.err;
    if (c.status == 2) {
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
}

// --- Refusals ---------------------------------------------------------------

TEST_F(CliTest, RefusedBeforeAnythingIsWritten) {
  const fs::path set = tmp_.path() / "Song.als";
  write_file(set, "not really a set");
  const fs::path existing = tmp_.path() / "Existing.als";
  write_file(existing, "the user's set");
  const auto before = listing(tmp_.path());

  struct Refusal {
    const char* what;
    std::vector<std::string> args;
    std::string phrase;
  };
  const std::string s = set.string();
  const std::string d = tmp_.path().string();
  const std::vector<Refusal> cases = {
      {"export onto its input", {"export", s, s}, "the Live Set itself"},
      {"export onto its input by another spelling", {"export", s, d + "/./Song.als"}, "the Live Set itself"},
      {"Premiere XML onto its input", {"export", d + "/same.xml", d + "/same.xml"}, "the Live Set itself"},
      {"import over an existing set", {"import", example().string(), existing.string()}, "already exists"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = velmora_cli(c.args);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(c.phrase), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(listing(tmp_.path()), before);
  }
  EXPECT_EQ(read_file(existing), "the user's set");
  // A real timeline and an output that names no Live Set: a usage error,
  // no gzip file of that name.
  const auto r = velmora_cli({"import", example().string(), d + "/Set"});
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_EQ(listing(tmp_.path()), before);
  // Output names Windows cannot hold as typed: no file of that name, nor of
  // the name Windows would make of it.
  for (const std::string name : {"CON.aaf", "trail2.xml ", "trail3.xml."}) {
    SCOPED_TRACE(name);
    const auto refused = velmora_cli({"export", s, d + "/" + name});
    EXPECT_EQ(refused.exit_code, 2) << refused.out << refused.err;
    EXPECT_EQ(listing(tmp_.path()), before);
  }
}

// Every option begins with "--": a path that begins with "/" is a path on
// every system (the parser's Windows style would take "/folder" for an
// option and then miss a positional).
TEST_F(CliTest, PathsBeginningWithASlashArePositionals) {
  const std::string new_set = (tmp_.path() / "a.als").string();
  const std::string out = (tmp_.path() / "b.aaf").string();
  const std::vector<std::vector<std::string>> cases = {
      {"import", "/velmora-no-such-folder/m.aaf", new_set},
      {"--markers", "import", "/velmora-no-such-folder/m.aaf", new_set},
      {"export", "/velmora-no-such-folder/s.als", out},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[args.size() - 2]);
    const auto r = velmora_cli(args);
    // The conversion starts and finds no file there.
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_EQ(r.err.find("required"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_TRUE(fs::is_empty(tmp_.path()));
}

TEST_F(CliTest, FailedConversionIsOneLineAndStatusOne) {
  const fs::path not_aaf = tmp_.path() / "cut.aaf";
  write_file(not_aaf, "plain text, no compound file");
  const fs::path not_set = tmp_.path() / "Song.als";
  write_file(not_set, "plain text, no gzip");
  const std::vector<std::vector<std::string>> cases = {
      {"import", (tmp_.path() / "missing.aaf").string(), (tmp_.path() / "a.als").string()},
      {"import", not_aaf.string(), (tmp_.path() / "b.als").string()},
      {"export", not_set.string(), (tmp_.path() / "c.aaf").string()},
      {"export", (tmp_.path() / "missing.als").string(), (tmp_.path() / "d.aaf").string()},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[1]);
    const auto r = velmora_cli(args);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// A Live 9.6 set kept as plain XML (some users keep theirs so, for version
// control) is named for what it is, with what to do, for every format.
TEST_F(CliTest, ALiveSetStoredAsPlainXmlIsNamedWithWhatToDo) {
  const fs::path plain = tmp_.path() / "test.als";
  write_file(plain,
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ableton MajorVersion=\"5\" MinorVersion=\"9.6_311\" "
             "Creator=\"Ableton Live 9.6.2\">\n\t<LiveSet />\n</Ableton>\n");
  for (const char* out : {"x.aaf", "x.xml", "x.fcpxml"}) {
    SCOPED_TRACE(out);
    const auto r = velmora_cli({"export", plain.string(), (tmp_.path() / out).string()});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_EQ(r.err, plain.string() +
                         " is a Live Set stored uncompressed (plain XML): compress it with gzip, keeping its .als "
                         "name, or open it in Live and save it.\n");
    EXPECT_FALSE(fs::exists(tmp_.path() / out));
  }
}

TEST_F(CliTest, DamagedAafGivesTheCompoundFileLayersSentenceAlone) {
  // The example cut in half: the compound-file layer finds it truncated, and
  // the command line prints that layer's sentence as it is, on its own.
  const std::string bytes = read_file(example());
  const fs::path cut = tmp_.path() / "Example.aaf";
  write_file(cut, bytes.substr(0, bytes.size() / 2));
  std::string sentence;
  try {
    velmora::cfb::Reader::open(cut);
  } catch (const velmora::cfb::Truncated& e) {
    sentence = e.what();
  }
  ASSERT_FALSE(sentence.empty()) << "the cut file is not truncated for the compound-file reader";
  const auto r = velmora_cli({"import", cut.string(), (tmp_.path() / "a.als").string()});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_EQ(r.err, sentence + "\n");
}

// --- Conversions -------------------------------------------------------------

struct SetView {
  pugi::xml_document doc;
  std::vector<velmora::SessionTrack> tracks;
};

void load(const fs::path& als, SetView& view) {
  view.doc = velmora::load_als(als);
  const double bpm = velmora::read_tempo(view.doc.document_element()).value_or(120.0);
  view.tracks = velmora::collect_session_clips(view.doc.document_element(), bpm, 48000);
}

bool any_clip(const SetView& v, const std::function<bool(const velmora::AlsClip&)>& test) {
  for (const auto& t : v.tracks) {
    for (const auto& c : t.clips) {
      if (test(c)) return true;
    }
  }
  return false;
}

void expect_valid(const fs::path& als) {
  const auto r = run(velmora::test_support::program_path("velmora-validate"), {als.string()});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

TEST_F(CliTest, ImportWithoutSwitchesOrTempo) {
  const fs::path out = tmp_.path() / "Example.als";
  const auto r = velmora_cli({"import", example().string(), out.string()});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Note: no --bpm given, creating the session at 120 BPM."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Report: "), std::string::npos) << r.out;
  ASSERT_TRUE(fs::exists(out));
  expect_valid(out);
  SetView v;
  load(out, v);
  EXPECT_DOUBLE_EQ(velmora::read_tempo(v.doc.document_element()).value_or(0), 120.0);
  // Every feature off: the clips arrive, nothing else does.
  EXPECT_EQ(v.tracks.size(), 3u);
  EXPECT_TRUE(velmora::read_als_locators(v.doc.document_element()).empty());
  EXPECT_FALSE(any_clip(v, [](const velmora::AlsClip& c) { return c.fade_in_sec > 0 || c.fade_out_sec > 0; }));
  EXPECT_FALSE(any_clip(v, [](const velmora::AlsClip& c) { return c.gain != 1.0; }));
}

// Each switch on its own, and both forms in either order: the last wins.
TEST_F(CliTest, ImportSwitchesLastFormWins) {
  struct Switch {
    std::string name;
    std::function<bool(const SetView&)> present;
  };
  const std::vector<Switch> switches = {
      {"markers", [](const SetView& v) { return velmora::read_als_locators(v.doc.document_element()).size() == 2; }},
      {"fades",
       [](const SetView& v) {
         return any_clip(v, [](const velmora::AlsClip& c) { return c.fade_in_sec > 0.2 && c.fade_in_sec < 0.3; });
       }},
      {"clip-gain",
       [](const SetView& v) { return any_clip(v, [](const velmora::AlsClip& c) { return std::abs(c.gain - 0.5) < 1e-6; }); }},
      {"pan",
       [](const SetView& v) {
         for (const auto& t : v.tracks) {
           if (std::abs(velmora::read_track_pan(t.track) + 0.5) < 1e-6) return true;
         }
         return false;
       }},
  };
  int n = 0;
  for (const Switch& s : switches) {
    const std::vector<std::pair<std::vector<std::string>, bool>> forms = {
        {{"--" + s.name}, true},
        {{"--no-" + s.name}, false},
        {{"--no-" + s.name, "--" + s.name}, true},
        {{"--" + s.name, "--no-" + s.name}, false},
    };
    for (const auto& [flags, on] : forms) {
      SCOPED_TRACE(::testing::PrintToString(flags));
      const fs::path out = tmp_.path() / ("Set " + std::to_string(++n) + ".als");
      std::vector<std::string> args = {"--bpm", "120"};
      args.insert(args.end(), flags.begin(), flags.end());
      args.insert(args.end(), {"import", example().string(), out.string()});
      const auto r = velmora_cli(args);
      ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
      EXPECT_EQ(r.out.find("Note: no --bpm given"), std::string::npos);
      SetView v;
      load(out, v);
      EXPECT_EQ(s.present(v), on);
    }
  }
}

bool opens_as_compound_file(const fs::path& file) {
  // The system's Python, where the Debian package python3-olefile puts its
  // module; another python3 earlier on the search path may lack it.
  std::optional<fs::path> python = fs::path("/usr/bin/python3");
  if (!velmora::process::is_executable_file(*python)) python = velmora::process::find_in_search_path("python3");
  if (!python) return false;
  const auto r = run(*python, {"-c", "import olefile, sys; olefile.OleFileIO(sys.argv[1]).listdir()", file.string()});
  return r.exit_code == 0;
}

// A clip of a set in samples at 48 kHz: where it lies, the media heard at
// its start, its fades and whether a crossfade leads into it.
struct ClipFacts {
  std::string track;
  std::int64_t off, dur, src, fade_in, fade_out;
  bool crossfade_in;
  friend bool operator==(const ClipFacts&, const ClipFacts&) = default;
};

void PrintTo(const ClipFacts& c, std::ostream* os) {
  *os << c.track << " off " << c.off << " dur " << c.dur << " src " << c.src << " fades " << c.fade_in << "/"
      << c.fade_out << (c.crossfade_in ? " crossfade in" : "");
}

std::vector<ClipFacts> clip_facts(const SetView& v) {
  const auto samples = [](double seconds) { return std::llround(seconds * 48000); };
  std::vector<ClipFacts> out;
  for (const auto& t : v.tracks) {
    for (const auto& c : t.clips) {
      out.push_back({t.name, c.off, c.dur, samples(c.src_off_sec), samples(c.fade_in_sec), samples(c.fade_out_sec),
                     c.xfade_pre_sec > 0});
    }
  }
  return out;
}

TEST_F(CliTest, RoundTripBackToAaf) {
  const fs::path set = tmp_.path() / "Example.als";
  const std::vector<std::string> switches = {"--markers", "--fades", "--crossfades", "--clip-gain", "--pan"};
  std::vector<std::string> import_args = switches;
  import_args.insert(import_args.end(), {"import", example().string(), set.string()});
  ASSERT_EQ(velmora_cli(import_args).exit_code, 0);
  SetView imported;
  load(set, imported);
  // The example's dialogue: tone 0 - 3.25 s, a 0.5 s dissolve from 2.75 s,
  // tone from media 1 s at 2.75 s to 6 s, its fade-out 0.5 s. Live plays a
  // crossfade before the later clip's start: the edit at 3.25 s, the first
  // clip fading out over the zone, the second starting at media 1.5 s.
  const std::vector<ClipFacts> facts = clip_facts(imported);
  ASSERT_GE(facts.size(), 2u);
  EXPECT_EQ(facts[0], (ClipFacts{"Dialogue", 0, 156000, 0, 12000, 24000, false}));
  EXPECT_EQ(facts[1], (ClipFacts{"Dialogue", 156000, 132000, 72000, 0, 24000, true}));

  struct ExportCase {
    std::vector<std::string> options;
    std::string out;
    std::size_t markers;
  };
  const std::vector<ExportCase> cases = {
      {{"--markers", "--fades", "--crossfades"}, "Cut.aaf", 2},
      {{}, "Cut no extension", 0},  // AAF, named exactly as typed
      {{"--markers", "--no-markers", "--fps", "none", "--time-sig", "3/4"}, "Cut.AAF", 0},
      {{"--bpm", "98.5", "--fps", "29.97df", "--markers"}, "Cut 2997.aaf", 2},
  };
  for (const ExportCase& c : cases) {
    SCOPED_TRACE(c.out);
    const fs::path out = tmp_.path() / c.out;
    const auto r = export_ok(c.options, set, out);
    EXPECT_NE(r.out.find("Export: "), std::string::npos) << r.out;
    ASSERT_TRUE(fs::is_regular_file(out));
    // olefile runs as a host program, which some systems cannot use.
    if (!velmora::test_support::host_tools_missing()) {
      EXPECT_TRUE(opens_as_compound_file(out));
    }
    EXPECT_EQ(velmora::read_aaf_markers(out).size(), c.markers);
  }
  // Sample-accurate, the export imports back clip for clip, the crossfade
  // included.
  const fs::path exact = tmp_.path() / "Exact.aaf";
  export_ok({"--fades", "--crossfades", "--clip-gain", "--pan", "--fps", "none"}, set, exact);
  const fs::path back = tmp_.path() / "Back" / "Back.als";
  std::vector<std::string> back_args = switches;
  back_args.insert(back_args.end(), {"import", exact.string(), back.string()});
  ASSERT_EQ(velmora_cli(back_args).exit_code, 0);
  SetView again;
  load(back, again);
  EXPECT_EQ(clip_facts(again), facts);
}

// Without --fps the export starts where the editor's timeline did (the
// dump of MC_TC_29.97_DF: a timecode at 30000/1001 from frame 107892, drop
// frame: 01:00:00;00); --fps 25 reads that start at 25 fps.
TEST_F(CliTest, ExportStartsWhereTheImportedTimelineStarted) {
  const fs::path set = tmp_.path() / "Project" / "Cut.als";
  const auto imported = velmora_cli(
      {"import", velmora::test_support::corpus_path("aaf/real/MC_TC_29.97_DF.aaf").string(), set.string()});
  ASSERT_EQ(imported.exit_code, 0) << imported.out << imported.err;
  EXPECT_NE(imported.out.find("Timeline start: 01:00:00;00, 29.97 fps drop frame"), std::string::npos) << imported.out;

  const auto as_imported = export_ok({}, set, tmp_.path() / "Back.aaf");
  EXPECT_NE(as_imported.out.find("timecode 29.97df DF @ 01:00:00:00 -> "), std::string::npos) << as_imported.out;
  const auto at25 = export_ok({"--fps", "25"}, set, tmp_.path() / "Back 25.aaf");
  EXPECT_NE(at25.out.find("timecode 25 @ 01:00:00:00 -> "), std::string::npos) << at25.out;
  EXPECT_NE(at25.out.find("at 25 fps the timeline starts at 01:00:00:00"), std::string::npos) << at25.out;
}

// Live's own tempo range, 20 to 999 BPM, is taken at both ends (below and
// above it the option is refused, see HelpAndUsageErrors).
TEST_F(CliTest, TempoAtTheEndsOfLivesRange) {
  for (const char* bpm : {"20", "999"}) {
    SCOPED_TRACE(bpm);
    const fs::path out = tmp_.path() / (std::string("At ") + bpm + ".als");
    const auto r = velmora_cli({"--bpm", bpm, "import", example().string(), out.string()});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    expect_valid(out);
    SetView v;
    load(out, v);
    EXPECT_DOUBLE_EQ(velmora::read_tempo(v.doc.document_element()).value_or(0), std::stod(bpm));
  }
}

// A file URL for a local path, as editors write them.
std::string file_url(const fs::path& path) {
  std::string url = path.generic_string();
  if (url.front() != '/') url.insert(0, 1, '/');
  for (std::size_t at = url.find(' '); at != std::string::npos; at = url.find(' ', at)) url.replace(at, 1, "%20");
  return "file://localhost" + url;
}

// A Premiere sequence without a timecode still has its rate: exported back
// without --fps it keeps its frames at 25 fps, counted from 00:00:00:00.
TEST_F(CliTest, PremiereSequenceWithoutTimecodeComesBackAtItsRate) {
  // Two seconds of 16-bit mono silence at 48000 Hz.
  std::string wav = "RIFF";
  const auto le = [&wav](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) wav.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  le(36 + 192000, 4);
  wav += "WAVEfmt ";
  le(16, 4);
  le(1, 2);
  le(1, 2);
  le(48000, 4);
  le(96000, 4);
  le(2, 2);
  le(16, 2);
  wav += "data";
  le(192000, 4);
  wav.append(192000, '\0');
  const fs::path media = tmp_.path() / "media" / "tone.wav";
  fs::create_directories(media.parent_path());
  write_file(media, wav);
  // Frames 1300 to 1336 at 25 fps: 52 s to 53.44 s.
  const fs::path xml = tmp_.path() / "Cut.xml";
  write_file(xml, "<?xml version=\"1.0\"?><xmeml version=\"4\"><sequence id=\"s\"><name>Cut</name>"
                  "<rate><timebase>25</timebase><ntsc>FALSE</ntsc></rate><media><audio><track>"
                  "<clipitem id=\"c1\"><name>tone</name><start>1300</start><end>1336</end><in>0</in><out>36</out>"
                  "<file id=\"f1\"><pathurl>" + file_url(media) + "</pathurl></file></clipitem>"
                  "</track></audio></media></sequence></xmeml>");
  const fs::path set = tmp_.path() / "Project" / "Cut.als";
  const auto imported = velmora_cli({"--bpm", "120", "import", xml.string(), set.string()});
  ASSERT_EQ(imported.exit_code, 0) << imported.out << imported.err;
  EXPECT_NE(imported.out.find("Timeline start: 00:00:00:00, 25 fps"), std::string::npos) << imported.out;

  const fs::path back = tmp_.path() / "Back.xml";
  const auto exported = export_ok({}, set, back);
  EXPECT_NE(exported.out.find("frame-quantized for Premiere (25 fps)"), std::string::npos) << exported.out;
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(back.c_str()));
  const pugi::xml_node seq = doc.select_node("//sequence").node();
  EXPECT_STREQ(seq.child("rate").child_value("timebase"), "25");
  EXPECT_STREQ(seq.child("rate").child_value("ntsc"), "FALSE");
  EXPECT_STREQ(seq.child("timecode").child_value("string"), "00:00:00:00");
  EXPECT_STREQ(seq.child("timecode").child_value("frame"), "0");
  const pugi::xpath_node_set items = doc.select_nodes("//sequence/media/audio/track/clipitem");
  ASSERT_FALSE(items.empty());
  for (const pugi::xpath_node& item : items) {
    EXPECT_STREQ(item.node().child_value("start"), "1300");
    EXPECT_STREQ(item.node().child_value("end"), "1336");
  }
}

// The format follows the output's extension, in any letter case; each XML
// output is imported again and lands its clips where the set has them.
TEST_F(CliTest, ExportToPremiereXmlAndFcpxml) {
  const fs::path set = tmp_.path() / "Example.als";
  ASSERT_EQ(velmora_cli({"--markers", "--fades", "--crossfades", "--clip-gain", "import", example().string(),
                         set.string()})
                .exit_code,
            0);
  SetView original;
  load(set, original);

  struct ExportCase {
    std::vector<std::string> options;
    std::string out;
    std::string summary;  // the accuracy part of the "Export: " line
    std::string document;  // the file that holds the timeline
  };
  const std::vector<ExportCase> cases = {
      {{"--markers", "--fades"}, "Cut.xml", "frame-quantized for Premiere (24 fps)", "Cut.xml"},
      {{"--fps", "25"}, "Cut 25.XML", "frame-quantized for Premiere (25 fps)", "Cut 25.XML"},
      {{"--markers", "--fades", "--clip-gain"}, "Cut.fcpxml", "sample-accurate (48000 Hz)",
       "Cut.fcpxml"},
      {{"--collect-media", "--fps", "120"}, "Cut.fcpxmld", "sample-accurate (48000 Hz)", "Cut.fcpxmld/Info.fcpxml"},
  };
  for (const ExportCase& c : cases) {
    SCOPED_TRACE(c.out);
    const fs::path out = tmp_.path() / c.out;
    const auto r = export_ok(c.options, set, out);
    EXPECT_NE(r.out.find(c.summary), std::string::npos) << r.out;
    ASSERT_TRUE(fs::is_regular_file(tmp_.path() / c.document));

    const fs::path back = tmp_.path() / ("Back " + c.out) / "Back.als";
    const auto b = velmora_cli({"--bpm", "120", "import", out.string(), back.string()});
    ASSERT_EQ(b.exit_code, 0) << b.out << b.err;
    SetView again;
    load(back, again);
    std::vector<std::int64_t> want, got;
    for (const auto& t : original.tracks) {
      for (const auto& clip : t.clips) want.push_back(clip.off);
    }
    for (const auto& t : again.tracks) {
      for (const auto& clip : t.clips) got.push_back(clip.off);
    }
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    // A frame grid moves a clip by at most half a frame (1000 samples at
    // 24 fps, 960 at 25); the crossfaded edit at 3.25 s lies off the 25 fps
    // grid.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_LE(std::llabs(got[i] - want[i]), 1000) << want[i];
  }
  EXPECT_TRUE(fs::is_directory(tmp_.path() / "Cut.fcpxmld" / "Media"));
}

TEST_F(CliTest, CollectMediaBesideTheExportAndIntoTheProject) {
  const fs::path project = tmp_.path() / "Project";
  fs::create_directory(project);
  const fs::path set = project / "Example.als";
  const auto imported = velmora_cli({"--collect-media", "import", example().string(), set.string()});
  ASSERT_EQ(imported.exit_code, 0) << imported.out << imported.err;
  // The linked WAV is copied into the project; the embedded tone extracted.
  bool copied = false;
  for (const auto& e : fs::recursive_directory_iterator(project)) copied |= e.path().filename() == "Room Tone.wav";
  EXPECT_TRUE(copied);

  const fs::path out = tmp_.path() / "Delivery" / "Cut.aaf";
  fs::create_directory(out.parent_path());
  const auto exported = velmora_cli({"--collect-media", "export", set.string(), out.string()});
  ASSERT_EQ(exported.exit_code, 0) << exported.out << exported.err;
  EXPECT_TRUE(fs::is_regular_file(out));
  EXPECT_TRUE(fs::is_directory(out.parent_path() / "Cut Media"));
  EXPECT_TRUE(fs::is_regular_file(out.parent_path() / "Cut Media" / "Room Tone.wav"));
}

TEST_F(CliTest, ImportOptionsThatOnlyExportsUse) {
  const fs::path out = tmp_.path() / "Waltz.als";
  const auto r = velmora_cli({"--fps", "25", "--muted", "--time-sig", "3/4", "--bpm", "90", "import",
                              example().string(), out.string()});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  expect_valid(out);
  SetView v;
  load(out, v);
  EXPECT_DOUBLE_EQ(velmora::read_tempo(v.doc.document_element()).value_or(0), 90.0);

  const auto bad = velmora_cli({"--time-sig", "3/5", "import", example().string(), (tmp_.path() / "x.als").string()});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("time signature"), std::string::npos) << bad.err;
}

}  // namespace
