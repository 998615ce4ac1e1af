// The conversion driver with fake converters: output names, captured and
// pushed lines, friendly errors and the clean-up after failures and cancels.

#include <atomic>
#include <chrono>
#include <future>
#include <iostream>
#include <sstream>
#include <thread>

#include "platform/aaf/aaf.hpp"
#include "platform/cfb/cfb.hpp"
#include "tests/app/support.hpp"
#include "velmora/core/core.hpp"
#include "velmora/live_set/internal.hpp"

namespace velmora::desktop {
namespace {

using test_support::FakeWindow;
using test_support::TempDir;
using test_support::write_file;

// --- Names ---------------------------------------------------------------------

TEST(UniquePath, NumberGoesBeforeTheLastDot) {
  TempDir tmp;
  const fs::path d = tmp.path();
  fs::create_directory(d / "Cut Project");
  write_file(d / "Song.aaf", "");
  write_file(d / "Song 2.aaf", "");
  fs::create_directory(d / "Mix v1.2 Project");
  fs::create_directory(d / "Cut");
  struct Case {
    fs::path in, out;
  };
  const std::vector<Case> cases = {
      {d / "Fresh Project", d / "Fresh Project"},
      {d / "Cut Project", d / "Cut Project 2"},
      {d / "Song.aaf", d / "Song 3.aaf"},
      // A folder whose name has a dot: the number still goes before it.
      {d / "Mix v1.2 Project", d / "Mix v1 2.2 Project"},
      {d / "Cut", d / "Cut 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(unique_path(c.in), c.out) << c.in;
}

// --- Report lines, errors, JSON strings ------------------------------------------

TEST(ReportLines, TailsCutAndWarningsFlagged) {
  const std::string log =
      "Reading the source file\n"
      "Export: 3 tracks, 12 clips -> /Users/me/Song.aaf\n"
      "4 embedded files extracted to /Users/me/Cut Project/Samples/Imported\n"
      "WARNING: 2 clips are offline\n"
      "NOTE: colours are not carried\n"
      "Note: no --bpm given, creating the session at 120 BPM.\n"
      "    clip one\n"
      "   \n"
      "Relative -> tail stays\n"
      "Arrow at the end -> /";
  const Json expected = Json::parse(R"([
    {"t": "Reading the source file", "w": false},
    {"t": "Export: 3 tracks, 12 clips", "w": false},
    {"t": "4 embedded files extracted to Samples/Imported/", "w": false},
    {"t": "WARNING: 2 clips are offline", "w": true},
    {"t": "NOTE: colours are not carried", "w": true},
    {"t": "Note: no --bpm given, creating the session at 120 BPM.", "w": false},
    {"t": "    clip one", "w": true},
    {"t": "Relative -> tail stays", "w": false},
    {"t": "Arrow at the end -> /", "w": false}
  ])");
  EXPECT_EQ(report_lines(log), expected);
}

TEST(ReportItems, OneItemPerLineWithItsListAndNoneTwice) {
  const Json lines = report_lines(
      "Crossfades: 2 edit point(s)\n"
      "WARNING: 2 clip(s) are time-stretched. Affected tracks:\n"
      "    Drums (1)\n"
      "    Bass (1)\n"
      "NOTE: media lengths are placeholders\n"
      "Markers: 3 locator(s)\n"
      "NOTE: media lengths are placeholders\n"
      "WARNING: 2 clip(s) are time-stretched. Affected tracks:\n"
      "    Drums (2)\n"
      "Report: Song Report.txt");
  const Json expected = Json::parse(R"json([
    {"kind": "info", "text": "Crossfades: 2 edit point(s)", "more": []},
    {"kind": "warning", "text": "WARNING: 2 clip(s) are time-stretched. Affected tracks:", "more": ["Drums (1)", "Bass (1)"]},
    {"kind": "note", "text": "NOTE: media lengths are placeholders", "more": []},
    {"kind": "info", "text": "Markers: 3 locator(s)", "more": []},
    {"kind": "warning", "text": "WARNING: 2 clip(s) are time-stretched. Affected tracks:", "more": ["Drums (2)"]},
    {"kind": "info", "text": "Report: Song Report.txt", "more": []}
  ])json");
  EXPECT_EQ(report_items(lines), expected);
  // Indented lines with nothing before them are an item of their own.
  EXPECT_EQ(report_items(report_lines("    alone")),
            Json::parse(R"([{"kind": "info", "text": "alone", "more": []}])"));
}

// The sentence the page shows for the error `raise` throws.
std::string shown_for(const std::function<void()>& raise) {
  try {
    raise();
  } catch (const Error& e) {
    return friendly_error(e);
  }
  ADD_FAILURE() << "nothing thrown";
  return {};
}

// The sentence follows the kind of damage, as the libraries let it out (the
// AAF layers' errors through the boundary, the Live Set reader's from files
// that show it), never the wording of the message.
TEST(FriendlyError, FixedSentencesForUnreadableInputByType) {
  const std::string aaf = "This file isn\u2019t a readable AAF \u2014 it may be damaged or not an AAF at all. Re-export it "
                          "from your editor and try again.";
  const std::string als = "This file isn\u2019t a readable Ableton Live Set \u2014 it may be damaged. Open and re-save it "
                          "in Live, then retry.";
  const std::string cut = "This file looks incomplete or damaged (it ends early). Re-export or re-copy it, then try again.";
  TempDir dir;
  const fs::path plain = dir.write("plain.als", "<Ableton/>");
  const std::string gz = live_set_internal::compress_als(std::string(10000, ' ') + "<Ableton/>", "Set.als");
  const fs::path cut_set = dir.write("cut.als", gz.substr(0, gz.size() / 2));
  const fs::path not_xml = dir.write("not_xml.als", live_set_internal::compress_als("<Ableton>", "Set.als"));
  const fs::path empty = dir.write("empty.als", live_set_internal::compress_als("", "Set.als"));
  std::string bad_crc = gz;
  bad_crc[gz.size() - 6] = static_cast<char>(bad_crc[gz.size() - 6] ^ 1);
  const fs::path damaged = dir.write("damaged.als", bad_crc);
  const auto boundary = [](auto layer_error) { return [layer_error] { at_boundary([&] { throw layer_error; }); }; };
  struct Case {
    const char* what;
    std::function<void()> raise;
    std::string shown;
  };
  const Case cases[] = {
      {"not AAF", boundary(aaf::NotAafFile("The file 'x.aaf' is not an AAF file.")), aaf},
      {"compound file, not AAF", boundary(aaf::NotAafFile("The file 'x.aaf' is a compound file but not an AAF file.")),
       aaf},
      {"AAF cut short", boundary(aaf::Truncated("The file 'x.aaf' is truncated: sector 9 lies past the end.")), cut},
      {"compound file cut short", boundary(cfb::Truncated("The file 'x.aaf' is truncated: the header lies past the end.")),
       cut},
      {"set not gzip", [&] { load_als(plain); }, als},
      {"set not XML", [&] { load_als(not_xml); }, als},
      {"set empty", [&] { load_als(empty); }, als},
      {"set cut short", [&] { load_als(cut_set); }, cut},
      // Other errors keep their own sentences, whatever words they use.
      {"AAF damaged", boundary(aaf::Corrupt("The AAF file 'x.aaf' is damaged: a cycle.")),
       "The AAF file 'x.aaf' is damaged: a cycle."},
      {"no timeline", [] { throw FatalInputError("No timeline (CompositionMob) found in the AAF."); },
       "No timeline (CompositionMob) found in the AAF."},
      {"words of a kind, not the kind", [] { throw Error("The file 'x.aaf' is truncated and not well-formed."); },
       "The file 'x.aaf' is truncated and not well-formed."},
  };
  for (const Case& c : cases) EXPECT_EQ(shown_for(c.raise), c.shown) << c.what;
  // A set whose compressed data are damaged keeps the reader's sentence.
  try {
    load_als(damaged);
    ADD_FAILURE() << "damaged set read";
  } catch (const LiveSetDamagedError& e) {
    EXPECT_EQ(friendly_error(e), e.what());
  }
}

TEST(JsString, AsciiWithInvalidBytesReplaced) {
  EXPECT_EQ(js_string("plain"), "\"plain\"");
  EXPECT_EQ(js_string("quote \" and \\ and </script>"), R"("quote \" and \\ and </script>")");
  EXPECT_EQ(js_string("Caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\xb5"), R"("Caf\u00e9 \u2014 \ud83c\udfb5")");
  EXPECT_EQ(js_string("bad \xff byte"), R"("bad \ufffd byte")");
}

TEST(UiLog, CompleteLinesPushedTrimmedAndKeptAsPrinted) {
  FakeWindow window;
  UiLog log(&window);
  EXPECT_EQ(log.write("  first line  \nsecond"), 21u);
  log.write(" half\n\n   \nWARNING: w\nno line feed");
  EXPECT_EQ(window.pushed(), (std::vector<std::string>{"appBusy(\"first line\")", "appBusy(\"second half\")",
                                                        "appBusy(\"WARNING: w\")"}));
  EXPECT_EQ(log.getvalue(), "  first line  \nsecond half\nWARNING: w\nno line feed");

  FakeWindow broken;
  broken.fail_eval = true;
  UiLog kept(&broken);
  kept.write("still kept\n");
  EXPECT_EQ(kept.getvalue(), "still kept");
  UiLog no_window(nullptr);
  no_window.write("x\n   ");
  EXPECT_EQ(no_window.getvalue(), "x");
}

// --- convert with fake converters ------------------------------------------------

struct Calls {
  std::vector<fs::path> outs;
  std::vector<double> bpms;
  std::vector<std::optional<std::string>> time_sigs;
  std::vector<Features> features;
  std::vector<std::string> formats;
  std::vector<std::string> fps;  // the key of each AAF export's frame rate
  std::vector<bool> collect;
};

// Converters that write a small output file, emit a few lines and fail when
// told to.
struct Fakes {
  Calls calls;
  std::function<void(const fs::path&)> fail;  // called with the output; may throw
  bool samples = false;                        // the import makes a Samples folder
  Converters converters() {
    Converters c;
    c.import = [this](const fs::path&, const fs::path& out, double bpm, const Features& f,
                      const std::optional<std::string>& ts, bool collect, CancelToken* token) {
      EXPECT_NE(token, nullptr);
      record(out, f, collect);
      calls.bpms.push_back(bpm);
      calls.time_sigs.push_back(ts);
      emit("Importing " + out.filename().string());
      emit_progress({"Building tracks", "track", 1, 2});
      emit_progress({"Building tracks", "track", 1, 2});  // told twice, pushed once
      emit_progress({"Building tracks", "track", 2, 2});
      write_file(out, "set");
      if (samples) fs::create_directories(out.parent_path() / "Samples" / "Imported");
      if (fail) fail(out);
      write_file(out.parent_path() / (out.stem().string() + " Report.txt"), "report");
      emit("Report: " + out.stem().string() + " Report.txt");
    };
    c.export_aaf = [this](const fs::path&, const fs::path& out, const Features& f, const FrameRateChoice& frame_rate,
                          bool collect) {
      record(out, f, collect);
      calls.fps.emplace_back(frame_rate.key());
      write_file(out, "partial aaf");
      if (fail) fail(out);
      emit("Export: 2 tracks, 3 clips -> " + out.string());
    };
    c.export_xml = [this](const fs::path&, const fs::path& out, const std::string& format, const Features& f,
                          const FrameRateChoice&, bool collect) {
      record(out, f, collect);
      calls.formats.push_back(format);
      if (out.extension() == ".fcpxmld") {
        fs::create_directories(out);
        write_file(out / "Info.fcpxml", "<fcpxml/>");
      } else {
        write_file(out, "<xmeml/>");
      }
      if (fail) fail(out);
    };
    return c;
  }

 private:
  void record(const fs::path& out, const Features& f, bool collect) {
    calls.outs.push_back(out);
    calls.features.push_back(f);
    calls.collect.push_back(collect);
  }
};

class ConvertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir() / "Cut.aaf", "aaf");
    write_file(dir() / "Song.als", "als");
    api_.set_window(&window_);
  }
  const fs::path& dir() const { return tmp_.path(); }
  Json import_opts(const std::string& dest = "") const {
    return {{"mode", "import"}, {"in_path", (dir() / "Cut.aaf").string()}, {"dest_path", dest}, {"bpm", 0},
            {"time_sig", ""}, {"collect", false}, {"features", Json::object()}};
  }
  Json export_opts(const std::string& deliver, bool collect, const std::string& dest = "") const {
    return {{"mode", "export"}, {"in_path", (dir() / "Song.als").string()}, {"dest_path", dest}, {"fps", ""},
            {"deliver", deliver}, {"collect", collect}, {"features", Json::object()}};
  }

  TempDir tmp_;
  FakeWindow window_;
  Fakes fakes_;
  PageApi api_{fakes_.converters()};
};

TEST_F(ConvertTest, ImportProjectFolders) {
  fs::create_directory(dir() / "Cut Project");
  Json r = api_.convert(import_opts());
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(r["out_path"], (dir() / "Cut Project 2" / "Cut.als").string());
  EXPECT_EQ(r["title"], "Live project created");
  // No Samples folder was made: the sentence does not send the user to one.
  EXPECT_EQ(r["subtitle"],
            "A complete Live project folder \u2014 its clips play the media where it lies, nothing was copied into "
            "it.");
  EXPECT_EQ(r["report_path"], (dir() / "Cut Project 2" / "Cut Report.txt").string());
  EXPECT_EQ(r["passthrough"], false);
  EXPECT_EQ(fakes_.calls.bpms.back(), 120.0);
  EXPECT_EQ(fakes_.calls.time_sigs.back(), std::nullopt);

  Json opts = import_opts((dir() / "Mix.als").string());
  opts["bpm"] = 98.5;
  opts["time_sig"] = "3/4";
  opts["collect"] = true;
  r = api_.convert(opts);
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(r["out_path"], (dir() / "Mix Project" / "Mix.als").string());
  EXPECT_EQ(fakes_.calls.bpms.back(), 98.5);
  EXPECT_EQ(fakes_.calls.time_sigs.back(), "3/4");
  EXPECT_TRUE(fakes_.calls.collect.back());

  fakes_.samples = true;
  r = api_.convert(import_opts());
  EXPECT_EQ(r["subtitle"],
            "A complete Live project folder \u2014 extracted or converted audio sits in Samples/ inside it.");
}

TEST(InputPlace, ABundlesDocumentStandsForTheBundle) {
  struct Case {
    fs::path input;
    std::string name, stem;
    fs::path folder;
  };
  const std::vector<Case> cases = {
      {"/x/Cut.aaf", "Cut.aaf", "Cut", "/x"},
      {"/x/Mix v1.2.xml", "Mix v1.2.xml", "Mix v1.2", "/x"},
      {"/x/Cut.fcpxmld", "Cut.fcpxmld", "Cut", "/x"},
      {"/x/Cut.fcpxmld/", "Cut.fcpxmld", "Cut", "/x"},
      {"/x/Cut.FCPXMLD/Info.fcpxml", "Info.fcpxml", "Cut", "/x"},
      {"/x/Info.fcpxml", "Info.fcpxml", "Info", "/x"},
  };
  for (const auto& c : cases) {
    const InputPlace place = input_place(c.input);
    EXPECT_EQ(place.name, c.name) << c.input;
    EXPECT_EQ(place.stem, c.stem) << c.input;
    EXPECT_EQ(place.folder, c.folder) << c.input;
  }
}

TEST_F(ConvertTest, ABundlesResultsGoBesideIt) {
  fs::create_directory(dir() / "Cut.fcpxmld");
  write_file(dir() / "Cut.fcpxmld" / "Info.fcpxml", "<fcpxml/>");
  for (const std::string input : {"Cut.fcpxmld/Info.fcpxml", "Cut.fcpxmld/", "Cut.fcpxmld"}) {
    Json opts = import_opts();
    opts["in_path"] = (dir() / input).string();
    const Json r = api_.convert(opts);
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    const fs::path project = fs::path(r["out_path"].get<std::string>()).parent_path();
    EXPECT_EQ(project.parent_path(), dir()) << input;
    EXPECT_TRUE(project.filename().string().starts_with("Cut Project")) << input;
    EXPECT_EQ(fs::path(r["out_path"].get<std::string>()).filename(), "Cut.als") << input;
  }
  // Nothing was written into the bundle.
  std::vector<std::string> inside;
  for (const auto& e : fs::directory_iterator(dir() / "Cut.fcpxmld")) inside.push_back(e.path().filename().string());
  EXPECT_EQ(inside, std::vector<std::string>{"Info.fcpxml"});
}

TEST_F(ConvertTest, ProgressPushedAsItChanges) {
  emit_progress({"Not during a conversion"});
  ASSERT_TRUE(api_.convert(import_opts())["ok"].get<bool>());
  std::vector<std::string> progress;
  for (const std::string& script : window_.pushed()) {
    if (script.starts_with("appProgress(")) progress.push_back(script);
  }
  EXPECT_EQ(progress, (std::vector<std::string>{
                          R"(appProgress({"count":2,"index":1,"item":"track","name":"","stage":"Building tracks"}))",
                          R"(appProgress({"count":2,"index":2,"item":"track","name":"","stage":"Building tracks"}))"}));
  const std::size_t pushed = window_.pushed().size();
  emit_progress({"After it"});
  EXPECT_EQ(window_.pushed().size(), pushed);
}

TEST_F(ConvertTest, OnlyItsOwnReportsOpen) {
  const Json r = api_.convert(import_opts());
  const std::string report = r["report_path"].get<std::string>();
  ASSERT_TRUE(fs::exists(report));
  const Json refused = {{"ok", false}, {"error", "not a report of this window"}};
  EXPECT_EQ(api_.open_report((dir() / "Cut.aaf").string()), refused);
  EXPECT_EQ(api_.open_report(""), refused);
  EXPECT_EQ(api_.call("open_report", Json::array({"/etc/passwd"})), refused);
  fs::remove(report);
  EXPECT_EQ(api_.open_report(report), Json({{"ok", false}, {"error", "The report no longer exists."}}));
  // A conversion that wrote none names none.
  const Json exported = api_.convert(export_opts("aaf", false));
  EXPECT_EQ(exported["report_path"], "");
}

TEST_F(ConvertTest, FeaturesFromThePageSwitches) {
  struct Case {
    Json map;
    bool fades, crossfades, muted, extract, video, colors;
  };
  const std::vector<Case> cases = {
      {Json::object(), true, true, false, false, true, true},
      {{{"fades", false}}, false, false, false, false, true, true},
      {{{"fades", true}, {"muted", true}, {"extract_video_audio", true}, {"video", false}, {"colors", false}},
       true, true, true, true, false, false},
  };
  for (const auto& c : cases) {
    Json opts = import_opts();
    opts["features"] = c.map;
    ASSERT_TRUE(api_.convert(opts)["ok"].get<bool>());
    const Features& f = fakes_.calls.features.back();
    EXPECT_EQ(f.fades, c.fades) << c.map.dump();
    EXPECT_EQ(f.crossfades, c.crossfades) << c.map.dump();
    EXPECT_EQ(f.muted, c.muted) << c.map.dump();
    EXPECT_EQ(f.extract_video_audio, c.extract) << c.map.dump();
    EXPECT_EQ(f.video, c.video) << c.map.dump();
    EXPECT_EQ(f.colors, c.colors) << c.map.dump();
    EXPECT_TRUE(f.markers && f.clip_gain && f.volume_automation && f.pan);
  }
}

TEST_F(ConvertTest, ExportOutputNames) {
  const std::string d = dir().string();
  fs::create_directory(dir() / "x");
  write_file(dir() / "x" / "Taken.xml", "the user's file");
  write_file(dir() / "Song 3 Report.txt", "an earlier report");
  struct Case {
    const char* what;
    std::string deliver;
    bool collect;
    std::string dest;
    fs::path out;
    const char* title;
  };
  const std::vector<Case> cases = {
      {"next to the set", "aaf", false, "", dir() / "Song.aaf", "AAF created"},
      {"next to the set, taken", "aaf", false, "", dir() / "Song 2.aaf", "AAF created"},
      // A report that is not this output's takes nothing from its name.
      {"next to the set, a report of that name there", "aaf", false, "", dir() / "Song 3.aaf", "AAF created"},
      // Each format finds the free name for its own output: the AAF files
      // and their reports beside the set do not push it on.
      {"Premiere XML beside the AAF files", "premiere", false, "", dir() / "Song.xml", "Premiere XML created"},
      {"FCPXML beside them", "fcpx", false, "", dir() / "Song.fcpxml", "FCPXML created"},
      {"wrapped", "aaf", true, "", dir() / "Song" / "Song.aaf", "AAF created"},
      {"wrapped again", "aaf", true, "", dir() / "Song 2" / "Song.aaf", "AAF created"},
      {"chosen, wrapped", "aaf", true, d + "/x/Cut.aaf", dir() / "x" / "Cut" / "Cut.aaf", "AAF created"},
      {"chosen, other extension", "premiere", false, d + "/x/Cut.aaf", dir() / "x" / "Cut.xml", "Premiere XML created"},
      {"chosen, upper-case extension kept", "premiere", false, d + "/x/Cut.XML", dir() / "x" / "Cut.XML",
       "Premiere XML created"},
      {"chosen, no extension", "fcpx", false, d + "/x/Cut", dir() / "x" / "Cut.fcpxml", "FCPXML created"},
      // The dialog confirmed Taken.aaf, not Taken.xml: that stays the user's.
      {"changed extension never replaces", "premiere", false, d + "/x/Taken.aaf", dir() / "x" / "Taken 2.xml",
       "Premiere XML created"},
      {"bundle, never wrapped", "fcpxd", true, "", dir() / "Song.fcpxmld", "FCPXML bundle created"},
      {"bundle taken", "fcpxd", true, "", dir() / "Song 2.fcpxmld", "FCPXML bundle created"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Json r = api_.convert(export_opts(c.deliver, c.collect, c.dest));
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_EQ(r["out_path"], c.out.string());
    EXPECT_EQ(r["title"], c.title);
    EXPECT_EQ(fakes_.calls.outs.back(), c.out);
  }
  // "as imported": no rate, the export starts where the set's timeline did.
  EXPECT_EQ(fakes_.calls.fps.front(), "");
  EXPECT_EQ(fakes_.calls.formats.front(), "premiere-xml");
  EXPECT_EQ(fakes_.calls.formats.back(), "fcpxml");
  std::ifstream taken(dir() / "x" / "Taken.xml");
  std::string content;
  std::getline(taken, content);
  EXPECT_EQ(content, "the user's file");
}

TEST_F(ConvertTest, LinesPushedWholeAndReportedWithoutTheOutputPath) {
  const Json r = api_.convert(export_opts("aaf", false));
  ASSERT_TRUE(r["ok"].get<bool>());
  const std::string out = (dir() / "Song.aaf").string();
  EXPECT_EQ(window_.pushed(), std::vector<std::string>{"appBusy(" + js_string("Export: 2 tracks, 3 clips -> " + out) + ")"});
  EXPECT_EQ(r["lines"], Json::parse(R"([{"t": "Export: 2 tracks, 3 clips", "w": false}])"));
}

TEST_F(ConvertTest, FailuresRemoveOnlyWhatTheConversionCreated) {
  fakes_.fail = [](const fs::path&) { throw aaf::NotAafFile("The file 'Cut.aaf' is not an AAF file."); };
  // Import: the project folder goes.
  Json r = api_.convert(import_opts());
  EXPECT_EQ(r, Json({{"ok", false},
                     {"error", "This file isn\u2019t a readable AAF \u2014 it may be damaged or not an AAF at all. "
                               "Re-export it from your editor and try again."}}));
  EXPECT_FALSE(fs::exists(dir() / "Cut Project"));
  // Export with collection: the wrap folder goes.
  r = api_.convert(export_opts("aaf", true));
  EXPECT_FALSE(r["ok"].get<bool>());
  EXPECT_FALSE(fs::exists(dir() / "Song"));
  // A bundle begun by the conversion goes.
  api_.convert(export_opts("fcpxd", true));
  EXPECT_FALSE(fs::exists(dir() / "Song.fcpxmld"));
  // A plain AAF export may leave its partial file.
  api_.convert(export_opts("aaf", false));
  EXPECT_TRUE(fs::exists(dir() / "Song.aaf"));
  // A bundle that existed before (chosen in the save dialog) stays.
  fs::create_directory(dir() / "Kept.fcpxmld");
  write_file(dir() / "Kept.fcpxmld" / "Info.fcpxml", "theirs");
  api_.convert(export_opts("fcpxd", false, (dir() / "Kept.fcpxmld").string()));
  EXPECT_TRUE(fs::exists(dir() / "Kept.fcpxmld" / "Info.fcpxml"));
  // Nothing else is left behind.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir())) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"Cut.aaf", "Kept.fcpxmld", "Song.aaf", "Song.als"}));
}

// The page's frame rate is read here, once: each key the page offers
// reaches the export as that choice, and text that names none is refused
// with the AAF export's sentence before any export starts.
TEST_F(ConvertTest, FrameRateIsReadFromThePage) {
  for (const std::string key : {"", "23.976", "29.97df", "120", "none"}) {
    Json opts = export_opts("aaf", false);
    opts["fps"] = key;
    const Json r = api_.convert(opts);
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_EQ(fakes_.calls.fps.back(), key);
  }
  const std::size_t exports = fakes_.calls.outs.size();
  for (const std::string deliver : {"aaf", "premiere", "fcpx"}) {
    for (const std::string text : {"29.97", "None", " 25", "24.0"}) {
      Json opts = export_opts(deliver, false);
      opts["fps"] = text;
      EXPECT_EQ(api_.convert(opts), Json({{"ok", false},
                                          {"error", "Unknown frame rate '" + text +
                                                        "'. Choose one of: 23.976, 24, 25, 29.97df, 30, 60, 120, none"}}))
          << deliver;
    }
  }
  EXPECT_EQ(fakes_.calls.outs.size(), exports);
}

TEST_F(ConvertTest, ErrorMessagesAndMissingFiles) {
  // An error without words still gets a sentence, never the compiler's
  // name of its type, in the window or on the error output.
  fakes_.fail = [](const fs::path&) { throw Error("  "); };
  std::ostringstream err;
  std::streambuf* const previous = std::cerr.rdbuf(err.rdbuf());
  Json r = api_.convert(import_opts());
  std::cerr.rdbuf(previous);
  EXPECT_EQ(r, Json({{"ok", false}, {"error", "The conversion failed without saying why."}}));
  EXPECT_EQ(err.str().find("N7velmora"), std::string::npos) << err.str();

  Json gone = import_opts();
  gone["in_path"] = (dir() / "Gone.aaf").string();
  EXPECT_EQ(api_.convert(gone), Json({{"ok", false}, {"error", "Source file no longer exists."}}));
  const fs::path missing_dir = dir() / "nowhere";
  EXPECT_EQ(api_.convert(import_opts((missing_dir / "Mix.als").string())),
            Json({{"ok", false}, {"error", "Output folder no longer exists: " + missing_dir.string()}}));
  EXPECT_TRUE(fakes_.calls.outs.size() == 1u);
  EXPECT_FALSE(fs::exists(missing_dir));
}

TEST_F(ConvertTest, CancelAndOneConversionAtATime) {
  EXPECT_EQ(api_.cancel(), Json({{"ok", true}}));

  std::promise<void> started;
  std::atomic<bool> saw_cancel{false};
  Converters c = fakes_.converters();
  c.import = [&](const fs::path&, const fs::path& out, double, const Features&, const std::optional<std::string>&,
                 bool, CancelToken* token) {
    write_file(out, "half a set");
    started.set_value();
    while (!token->cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    saw_cancel = token->cancelled();
    if (token->cancelled()) throw ConversionCancelled();
  };
  PageApi api(c);
  auto running = std::async(std::launch::async, [&] { return api.convert(import_opts()); });
  started.get_future().wait();
  EXPECT_TRUE(api.converting());
  EXPECT_EQ(api.convert(import_opts()), Json({{"ok", false}, {"error", "A conversion is already running."}}));
  EXPECT_EQ(api.cancel(), Json({{"ok", true}}));
  EXPECT_EQ(running.get(), Json({{"ok", false}, {"cancelled", true}}));
  EXPECT_TRUE(saw_cancel);
  EXPECT_FALSE(api.converting());
  EXPECT_FALSE(fs::exists(dir() / "Cut Project"));
}

TEST(PageCalls, ByNameWithArguments) {
  PageApi api{Converters{}};
  EXPECT_EQ(api.call("cancel", Json::array()), Json({{"ok", true}}));
  EXPECT_EQ(api.call("analyze_path", Json::array({"/x/cut.txt", "import"})),
            Json({{"ok", false}, {"error", "expected an .aaf, .xml, .fcpxml or .fcpxmld"}}));
  EXPECT_EQ(api.call("format_disk", Json::array())["ok"], false);
  EXPECT_EQ(api.call("reveal", Json::array({"/nonexistent/x.aaf"})), Json({{"ok", true}}));
  // Without a window the dialogs give their cancelled answers.
  EXPECT_EQ(api.call("pick_input", Json::array({"import"})), Json({{"ok", false}, {"cancelled", true}}));
  EXPECT_EQ(api.call("pick_output", Json::array({"Untitled.als"})), Json({{"path", ""}}));
}

}  // namespace
}  // namespace velmora::desktop
