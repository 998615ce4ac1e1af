#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>

#include "platform/process/process.hpp"
#include "tests/live_set/test_util.hpp"
#include "velmora/validate/validate.hpp"

namespace velmora {
namespace {

using namespace velmora::testing;

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// A small set that keeps every rule: the parts every Live Set has, audio
// tracks before the return track,
// unique pointee ids below NextPointeeId, an envelope that points at a
// target, ordered clips with distinct ids, the speaker on, and relative
// paths that agree with their types.
const std::string kGood =
    "<Ableton>\n"
    "<LiveSet>\n"
    "<NextPointeeId Value=\"10\" />\n"
    "<Tracks>\n"
    "<AudioTrack Id=\"1\">"
    "<DeviceChain><Mixer><Speaker><Manual Value=\"true\" /><AutomationTarget Id=\"5\" /></Speaker></Mixer>"
    "<MainSequencer><Sample><ArrangerAutomation><Events>"
    "<AudioClip Id=\"0\" Time=\"0\" /><AudioClip Id=\"1\" Time=\"4\" /><AudioClip Id=\"2\" Time=\"4\" />"
    "</Events></ArrangerAutomation></Sample></MainSequencer></DeviceChain>"
    "<AutomationEnvelopes><Envelopes><AutomationEnvelope><EnvelopeTarget><PointeeId Value=\"5\" />"
    "</EnvelopeTarget></AutomationEnvelope></Envelopes></AutomationEnvelopes>"
    "</AudioTrack>\n"
    "<ReturnTrack Id=\"2\" />\n"
    "</Tracks>\n"
    "<MasterTrack />\n"
    "<Locators><Locators><Locator Id=\"6\" /></Locators></Locators>\n"
    "<FileRef><RelativePathType Value=\"3\" /><RelativePath Value=\"Samples/a.wav\" /></FileRef>\n"
    "<FileRef><RelativePathType Value=\"1\" /><RelativePath Value=\"../x.wav\" /></FileRef>\n"
    "<FileRef><RelativePathType Value=\"0\" /><RelativePath Value=\"\" /></FileRef>\n"
    "<FileRef><RelativePathType Value=\"2\" /><RelativePath Value=\"../anything\" /></FileRef>\n"
    "</LiveSet>\n"
    "</Ableton>\n";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::string edited(std::string text, const std::vector<std::pair<std::string, std::string>>& edits) {
  for (const auto& [from, to] : edits) text = replaced(text, from, to);
  return text;
}

// The main track with its tempo set to `bpm` (the Value as written).
std::string tempo(const std::string& bpm) {
  return "<MasterTrack><DeviceChain><Mixer><Tempo><Manual Value=\"" + bpm +
         "\" /></Tempo></Mixer></DeviceChain></MasterTrack>";
}

// The main track at 120 BPM with its tempo automated as Live 10 and later
// keep it: an envelope of the tempo's automation target (Id 8) holding
// these points (beat, value as written; no beat: before the song start).
std::string tempo_envelope(const std::vector<std::pair<std::optional<int>, std::string>>& points) {
  std::string events;
  for (const auto& [beat, value] : points) {
    events += "<FloatEvent Time=\"" + (beat ? std::to_string(*beat) : std::string("-63072000")) + "\" Value=\"" + value +
              "\" />";
  }
  return "<MasterTrack><AutomationEnvelopes><Envelopes><AutomationEnvelope><EnvelopeTarget><PointeeId Value=\"8\" />"
         "</EnvelopeTarget><Automation><Events>" +
         events +
         "</Events></Automation></AutomationEnvelope></Envelopes></AutomationEnvelopes><DeviceChain><Mixer><Tempo>"
         "<Manual Value=\"120\" /><AutomationTarget Id=\"8\" /></Tempo></Mixer></DeviceChain></MasterTrack>";
}

TEST(ValidateAls, OneRowPerRule) {
  const std::string path80 = "../" + std::string(70, 'a') + "\xc3\xa9" + "bcdefgh.wav";  // 80 code points
  const std::string clips = "<AudioClip Id=\"0\" Time=\"0\" /><AudioClip Id=\"1\" Time=\"4\" /><AudioClip Id=\"2\" "
                            "Time=\"4\" />";
  const std::string speaker = "<Manual Value=\"true\" />";
  struct Row {
    const char* rule;
    std::string content;  // the decompressed file
    bool created;
    std::set<int> muted_ok;
    std::vector<std::string> problems;
  };
  const std::string good = kDecl + kGood;
  const std::vector<Row> rows = {
      {"all rules hold", good, false, {}, {}},
      {"all rules hold for a created set", good, true, {}, {}},
      // Live on Windows ends every line with CR LF, the declaration's too.
      {"declaration: CR LF line ends", replaced(good, "?>\n", "?>\r\n"), false, {}, {}},
      {"declaration: carriage return alone", replaced(good, "?>\n", "?>\r"), false, {}, {"XML-Header fehlt/falsch (Live meldet 'corrupt')"}},
      {"declaration: byte-order mark", "\xef\xbb\xbf" + good, false, {}, {"XML-Header fehlt/falsch (Live meldet 'corrupt')"}},
      {"declaration: single quotes", replaced(good, "\"1.0\"", "'1.0'"), false, {}, {"XML-Header fehlt/falsch (Live meldet 'corrupt')"}},
      {"declaration: no declaration", kGood, false, {}, {"XML-Header fehlt/falsch (Live meldet 'corrupt')"}},
      {"final line feed: no final line feed", good.substr(0, good.size() - 1), false, {}, {"Datei endet nicht mit Newline"}},
      {"track order: audio track after a return track",
       replaced(good, "<ReturnTrack Id=\"2\" />\n", "<ReturnTrack Id=\"2\" /><AudioTrack Id=\"3\" /><AudioTrack Id=\"4\" />"),
       false, {}, {"AudioTrack nach ReturnTrack (Reihenfolge)"}},
      {"duplicate ids: one duplicate id", replaced(good, "<Locators>", "<Pointee Id=\"5\" /><Locators>"), false, {},
       {"1 doppelte Pointee-Id(s), z. B. [('5', ['AutomationTarget', 'Pointee'])]"}},
      {"duplicate ids: four duplicate ids, three shown",
       replaced(good, "<Locators>",
                "<Pointee Id=\"5\" /><Locator Id=\"6\" /><AModulationTarget Id=\"7\" /><Pointee Id=\"7\" />"
                "<Pointee Id=\"8\" /><Pointee Id=\"8\" /><Locators>"),
       false, {},
       {"4 doppelte Pointee-Id(s), z. B. [('5', ['AutomationTarget', 'Pointee']), ('6', ['Locator', "
        "'Locator']), ('7', ['AModulationTarget', 'Pointee'])]"}},
      // Live numbers locators on their own: a locator's id meets other
      // pointee ids in every set Live 10 to 12 saved.
      {"duplicate ids: a locator id equal to a target's", replaced(good, "<Locator Id=\"6\" />", "<Locator Id=\"5\" />"), false,
       {}, {}},
      // Our import numbers locators in the one sequence: a set it built
      // still gets the full check.
      {"duplicate ids: a locator id equal to a target's, in a set just built",
       replaced(good, "<Locator Id=\"6\" />", "<Locator Id=\"5\" />"), true, {},
       {"1 doppelte Pointee-Id(s), z. B. [('5', ['AutomationTarget', 'Locator'])]"}},
      // MIDI controller targets are targets: pointed at, counted, compared.
      {"duplicate ids: controller targets",
       edited(good, {{"<Locators>", "<MidiControllers><ControllerTargets.0 Id=\"8\" /><ControllerTargets.12 Id=\"9\" />"
                                    "<ControllerTargets.x Id=\"5\" /></MidiControllers><Locators>"},
                     {"<PointeeId Value=\"5\" />", "<PointeeId Value=\"5\" /><PointeeId Value=\"9\" />"}}),
       false, {}, {}},
      {"duplicate ids and NextPointeeId: controller target ids in the duplicate and range checks",
       edited(good, {{"<Locators>", "<MidiControllers><ControllerTargets.0 Id=\"5\" /><ControllerTargets.1 Id=\"12\" />"
                                    "</MidiControllers><Locators>"}}),
       false, {},
       {"1 doppelte Pointee-Id(s), z. B. [('5', ['AutomationTarget', 'ControllerTargets.0'])]",
        "NextPointeeId (10) <= max. Pointee-Id (12)"}},
      {"duplicate ids: ids are texts: 05 and 5 differ", replaced(good, "<Locators>", "<Pointee Id=\"05\" /><Locators>"), false, {},
       {}},
      {"duplicate ids: an id with a quote", replaced(good, "<Locators>", "<Pointee Id=\"a'b\" /><Target Id=\"a'b\" /><Locators>"),
       false, {}, {"1 doppelte Pointee-Id(s), z. B. [(\"a'b\", ['Pointee', 'Target'])]"}},
      {"NextPointeeId: NextPointeeId equal to the largest id", replaced(good, "\"10\"", "\"6\""), false, {},
       {"NextPointeeId (6) <= max. Pointee-Id (6)"}},
      {"NextPointeeId: the text is quoted as written", replaced(good, "\"10\"", "\" 006 \""), false, {},
       {"NextPointeeId ( 006 ) <= max. Pointee-Id (6)"}},
      {"NextPointeeId: above the largest id", replaced(good, "\"10\"", "\" 7 \""), false, {}, {}},
      {"NextPointeeId: unreadable", replaced(good, "\"10\"", "\"abc\""), false, {}, {"NextPointeeId unlesbar"}},
      {"NextPointeeId: a real number is unreadable", replaced(good, "\"10\"", "\"10.0\""), false, {}, {"NextPointeeId unlesbar"}},
      {"NextPointeeId: no Value", replaced(good, "<NextPointeeId Value=\"10\" />", "<NextPointeeId />"), false, {},
       {"NextPointeeId unlesbar"}},
      {"NextPointeeId: no element, no message", replaced(good, "<NextPointeeId Value=\"10\" />", ""), false, {}, {}},
      {"NextPointeeId: ids beyond 64 bits never wrap",
       replaced(good, "<Locator Id=\"6\" />", "<Locator Id=\"123456789012345678901234567890\" />"), false, {},
       {"NextPointeeId (10) <= max. Pointee-Id (123456789012345678901234567890)"}},
      {"envelope pointers: pointing at a locator", replaced(good, "<PointeeId Value=\"5\" />", "<PointeeId Value=\"6\" />"), false, {},
       {"Envelope-PointeeId 6 zeigt ins Leere"}},
      {"envelope pointers: pointing nowhere, and without Value",
       replaced(good, "<PointeeId Value=\"5\" />", "<PointeeId Value=\"77\" /><PointeeId />"), false, {},
       {"Envelope-PointeeId 77 zeigt ins Leere", "Envelope-PointeeId (ohne Value) zeigt ins Leere"}},
      {"clip order: clips out of order",
       replaced(good, clips, "<AudioClip Id=\"0\" Time=\"0\" /><AudioClip Id=\"1\" Time=\"8\" /><AudioClip Id=\"2\" Time=\"4\" />"),
       false, {}, {"Spur 0: Clips nicht chronologisch"}},
      {"clip order: an unreadable time is left out, a missing one is 0",
       replaced(good, clips, "<AudioClip Id=\"0\" /><AudioClip Id=\"1\" Time=\"8\" /><AudioClip Id=\"2\" Time=\"x\" />"
                             "<AudioClip Id=\"3\" Time=\"9\" />"),
       false, {}, {}},
      {"clip ids: duplicate clip ids", replaced(good, "<AudioClip Id=\"2\"", "<AudioClip Id=\"1\""), false, {},
       {"Spur 0: doppelte Clip-Ids"}},
      {"clip ids: an unreadable time still counts for the ids",
       replaced(good, clips, "<AudioClip Id=\"0\" Time=\"0\" /><AudioClip Id=\"0\" Time=\"x\" />"), false, {},
       {"Spur 0: doppelte Clip-Ids"}},
      {"clip ids: two clips without Id", replaced(good, clips, "<AudioClip Time=\"0\" /><AudioClip Time=\"1\" />"), false, {},
       {"Spur 0: doppelte Clip-Ids"}},
      {"structure: the root of another document", replaced(replaced(good, "<Ableton>", "<Foo>"), "</Ableton>", "</Foo>"),
       false, {}, {"Keine Live-Set-Struktur: Wurzel <Foo> statt <Ableton>"}},
      {"structure: no LiveSet", kDecl + "<Ableton><Foo><Tracks /></Foo></Ableton>\n", false, {},
       {"Keine Live-Set-Struktur: <Ableton> ohne <LiveSet>"}},
      {"structure: an empty LiveSet", kDecl + "<Ableton><LiveSet /></Ableton>\n", false, {},
       {"Keine Live-Set-Struktur: <LiveSet> ohne <Tracks>",
        "Keine Live-Set-Struktur: <LiveSet> ohne <MasterTrack> (Live 12: <MainTrack>)"}},
      {"structure: Live 12 calls the main track MainTrack", replaced(good, "<MasterTrack />", "<MainTrack />"), false, {},
       {}},
      {"structure: the track list deeper down is not the set's", replaced(good, "<MasterTrack />", "<MasterTrack><Tracks /></MasterTrack>"),
       false, {}, {}},
      {"clip places: before the start",
       replaced(good, clips, "<AudioClip Id=\"0\" Time=\"-4\" /><AudioClip Id=\"1\" Time=\"4\" />"), false, {},
       {"Spur 0: Clip an unmoeglicher Stelle (Time=-4)"}},
      {"clip places: not a finite number, and only the first is named",
       replaced(good, clips, "<AudioClip Id=\"0\" Time=\"0\"><CurrentStart Value=\"0\" /><CurrentEnd Value=\"inf\" />"
                             "</AudioClip><AudioClip Id=\"1\" Time=\"nan\" />"),
       false, {}, {"Spur 0: Clip an unmoeglicher Stelle (CurrentEnd=inf)"}},
      {"clip places: beyond any timeline (2^63 beats)",
       replaced(good, clips, "<AudioClip Id=\"0\" Time=\"9.223372037e+18\" />"), false, {},
       {"Spur 0: Clip an unmoeglicher Stelle (Time=9.223372037e+18)"}},
      {"clip places: an end before the start",
       replaced(good, clips, "<AudioClip Id=\"0\" Time=\"8\"><CurrentStart Value=\"8\" /><CurrentEnd Value=\"4\" />"
                             "</AudioClip>"),
       false, {}, {"Spur 0: Clip an unmoeglicher Stelle (CurrentEnd=4 vor CurrentStart=8)"}},
      {"clip places: a set of 100 hours at 999 BPM",
       replaced(good, clips, "<AudioClip Id=\"0\" Time=\"5994000\"><CurrentStart Value=\"5994000\" />"
                             "<CurrentEnd Value=\"5994004\" /></AudioClip>"),
       false, {}, {}},
      // Live plays tempos from 20 to 999 BPM, both ends included.
      {"tempo: the lowest Live plays", replaced(good, "<MasterTrack />", tempo("20")), false, {}, {}},
      {"tempo: the highest Live plays", replaced(good, "<MasterTrack />", tempo("999")), false, {}, {}},
      {"tempo: below Live's range, quoted as written", replaced(good, "<MasterTrack />", tempo(" 5 ")), false, {},
       {"Tempo ( 5 ) ausserhalb von 20 bis 999 BPM"}},
      {"tempo: just below Live's range", replaced(good, "<MasterTrack />", tempo("19.99")), false, {},
       {"Tempo (19.99) ausserhalb von 20 bis 999 BPM"}},
      {"tempo: just above Live's range", replaced(good, "<MasterTrack />", tempo("999.01")), false, {},
       {"Tempo (999.01) ausserhalb von 20 bis 999 BPM"}},
      {"tempo: zero", replaced(good, "<MasterTrack />", tempo("0")), false, {},
       {"Tempo (0) ausserhalb von 20 bis 999 BPM"}},
      {"tempo: the first Manual that reads counts",
       replaced(good, "<MasterTrack />", "<Tempo><Manual Value=\"fast\" /></Tempo>" + tempo("1000") + tempo("120")),
       false, {}, {"Tempo (1000) ausserhalb von 20 bis 999 BPM"}},
      // Live 8 keeps no Manual: its tempo is the automation's value before
      // the song start.
      {"tempo: Live 8's tempo below Live's range",
       replaced(good, "<MasterTrack />",
                "<MasterTrack><Tempo><ArrangerAutomation><Events><FloatEvent Time=\"-63072000\" Value=\"10\" />"
                "</Events></ArrangerAutomation></Tempo></MasterTrack>"),
       false, {}, {"Tempo (10) ausserhalb von 20 bis 999 BPM"}},
      // Every point of the tempo's automation is a tempo Live plays there.
      {"tempo automation: a point at 5 BPM under a manual 120",
       replaced(good, "<MasterTrack />", tempo_envelope({{std::nullopt, "120"}, {16, "5"}})), false, {},
       {"Tempo-Automation: 1 Punkt(e) ausserhalb von 20 bis 999 BPM, z. B. 5 bei Beat 16"}},
      {"tempo automation: two points outside, the first named",
       replaced(good, "<MasterTrack />", tempo_envelope({{std::nullopt, "120"}, {16, "1000"}, {32, "0"}})), false, {},
       {"Tempo-Automation: 2 Punkt(e) ausserhalb von 20 bis 999 BPM, z. B. 1000 bei Beat 16"}},
      {"tempo automation: the value before the song start",
       replaced(good, "<MasterTrack />", tempo_envelope({{std::nullopt, "19.5"}, {16, "120"}})), false, {},
       {"Tempo-Automation: 1 Punkt(e) ausserhalb von 20 bis 999 BPM, z. B. 19.5 vor dem Songanfang"}},
      {"tempo automation: Live's lowest and highest tempos",
       replaced(good, "<MasterTrack />", tempo_envelope({{std::nullopt, "20"}, {16, "999"}})), false, {}, {}},
      // Live 8 and 9 keep the automation in the Tempo itself.
      {"tempo automation: Live 9's own events",
       replaced(good, "<MasterTrack />",
                "<MasterTrack><Tempo><Manual Value=\"120\" /><ArrangerAutomation><Events>"
                "<FloatEvent Time=\"-63072000\" Value=\"120\" /><FloatEvent Time=\"8\" Value=\"2000\" />"
                "</Events></ArrangerAutomation></Tempo></MasterTrack>"),
       false, {}, {"Tempo-Automation: 1 Punkt(e) ausserhalb von 20 bis 999 BPM, z. B. 2000 bei Beat 8"}},
      // Another parameter's envelope is not the tempo's.
      {"tempo automation: an envelope of another target",
       replaced(replaced(good, "<MasterTrack />", tempo_envelope({{16, "5"}})), "<AutomationTarget Id=\"8\" />",
                "<AutomationTarget Id=\"9\" />"),
       false, {}, {"Envelope-PointeeId 8 zeigt ins Leere"}},
      {"speaker: switched off, not created", replaced(good, speaker, "<Manual Value=\"false\" />"), false, {}, {}},
      {"speaker: switched off, created", replaced(good, speaker, "<Manual Value=\"false\" />"), true, {},
       {"Spur 0: deaktiviert (Speaker=false, stumm)"}},
      {"speaker: no Value, created", replaced(good, speaker, "<Manual />"), true, {},
       {"Spur 0: deaktiviert (Speaker=false, stumm)"}},
      {"speaker: the muted picture track", replaced(good, speaker, "<Manual Value=\"false\" />"), true, {0}, {}},
      {"speaker: muted_ok exempts only its index",
       replaced(good, "<ReturnTrack Id=\"2\" />",
                "<AudioTrack Id=\"3\"><DeviceChain><Mixer><Speaker><Manual Value=\"false\" /></Speaker></Mixer>"
                "</DeviceChain></AudioTrack><ReturnTrack Id=\"2\" />"),
       true, {0}, {"Spur 1: deaktiviert (Speaker=false, stumm)"}},
      {"file references: type 3 going up", replaced(good, "\"Samples/a.wav\"", "\"../a.wav\""), false, {},
       {"FileRef Typ 3 mit ../-Pfad: ../a.wav"}},
      {"file references: type 0 with a path", replaced(good, "<RelativePath Value=\"\" />", "<RelativePath Value=\"x.wav\" />"), false,
       {}, {"FileRef Typ 0 mit RelativePath: x.wav"}},
      {"file references: type 1 not going up, cut to 50 code points", replaced(good, "\"../x.wav\"", "\"" + path80.substr(3) + "\""),
       false, {}, {"FileRef Typ 1 ohne ../-Pfad: " + std::string(50, 'a')}},
      {"file references: type 3 going up, cut to 50 code points", replaced(good, "\"Samples/a.wav\"", "\"" + path80 + "\""), false,
       {}, {"FileRef Typ 3 mit ../-Pfad: ../" + std::string(47, 'a')}},
      {"file references: type 1 without a relative path", replaced(good, "<RelativePath Value=\"../x.wav\" />", ""), false, {},
       {"FileRef Typ 1 ohne ../-Pfad: "}},
      {"every rule, in rule order",
       edited(kGood.substr(0, kGood.size() - 1),
              {{"\"10\"", "\"1\""},
               {"<ReturnTrack Id=\"2\" />", "<ReturnTrack Id=\"2\" /><AudioTrack />"},
               {"<Locators>", "<Pointee Id=\"5\" /><Locators>"},
               {"<PointeeId Value=\"5\" />", "<PointeeId Value=\"9\" />"},
               {"Time=\"4\" />", "Time=\"-1\" />"},
               {"Id=\"2\" Time", "Id=\"1\" Time"},
               {speaker, "<Manual Value=\"false\" />"},
               {"</LiveSet>", "<FileRef><RelativePathType Value=\"0\" /><RelativePath Value=\"y\" /></FileRef></LiveSet>"},
               {"<MasterTrack />", tempo("1500")}}),
       true, {},
       {"XML-Header fehlt/falsch (Live meldet 'corrupt')", "Datei endet nicht mit Newline",
        "Tempo (1500) ausserhalb von 20 bis 999 BPM", "AudioTrack nach ReturnTrack (Reihenfolge)",
        "1 doppelte Pointee-Id(s), z. B. [('5', ['AutomationTarget', 'Pointee'])]",
        "NextPointeeId (1) <= max. Pointee-Id (6)", "Envelope-PointeeId 9 zeigt ins Leere",
        "Spur 0: Clips nicht chronologisch", "Spur 0: doppelte Clip-Ids", "Spur 0: Clip an unmoeglicher Stelle (Time=-1)",
        "Spur 0: deaktiviert (Speaker=false, stumm)", "FileRef Typ 0 mit RelativePath: y"}},
  };
  TempDir dir;
  int n = 0;
  for (const Row& row : rows) {
    const fs::path path = write_gzip(dir / ("set" + std::to_string(n++) + ".als"), row.content);
    EXPECT_EQ(validate_als(path, row.created, row.muted_ok), row.problems) << row.rule;
  }
}

TEST(ValidateAls, NoPointeeAndNextPointeeIdZero) {
  TempDir dir;
  const fs::path path = write_gzip(
      dir / "a.als", kDecl + "<Ableton><LiveSet><NextPointeeId Value=\"0\" /><Tracks /><MasterTrack /></LiveSet></Ableton>\n");
  EXPECT_EQ(validate_als(path), std::vector<std::string>{"NextPointeeId (0) <= max. Pointee-Id (0)"});
}

TEST(ValidateAls, ASetSavedBySaveAlsKeepsTheFraming) {
  TempDir dir;
  // Loaded without declaration and without final line feed, saved with both.
  const auto doc = xml(kGood.substr(0, kGood.size() - 1));
  save_als(doc.document_element(), dir / "saved.als");
  EXPECT_TRUE(validate_als(dir / "saved.als", true).empty());
}

TEST(ValidateAls, UnreadableFilesThrowTheReadingError) {
  TempDir dir;
  write_file(dir / "plain.als", kDecl + kGood);
  EXPECT_THROW(validate_als(dir / "plain.als"), LiveSetNotGzipError);
  EXPECT_THROW(validate_als(dir / "missing.als"), LiveSetReadError);
  // Empty content has neither declaration line nor final line feed, then cannot be parsed: the error wins.
  write_gzip(dir / "empty.als", "");
  EXPECT_THROW(validate_als(dir / "empty.als"), LiveSetXmlError);
  write_gzip(dir / "broken.als", kDecl + "<Ableton><LiveSet></Ableton>\n");
  EXPECT_THROW(validate_als(dir / "broken.als"), LiveSetXmlError);
}

// A set whose LiveSet holds 200,000 nested levels is refused in the
// loader's sentence, the one every export refuses it with.
TEST(ValidateAls, ASetNestedTooDeepIsRefused) {
  TempDir dir;
  std::string content = kDecl + "<Ableton><LiveSet><Tracks /><MasterTrack />";
  for (int i = 0; i < 200000; ++i) content += "<D>";
  for (int i = 0; i < 200000; ++i) content += "</D>";
  const fs::path path = write_gzip(dir / "Deep.als", content + "</LiveSet></Ableton>\n");
  try {
    validate_als(path);
    ADD_FAILURE() << "validated";
  } catch (const LiveSetXmlError& e) {
    EXPECT_EQ(e.what(), path.string() + " is not a Live Set: its elements nest more than 1000 levels deep.");
  }
}

TEST(ValidateMain, PrintsAReportPerFile) {
  TempDir dir;
  const fs::path good = write_gzip(dir / "Good.als", kDecl + kGood);
  // The example of a set that breaks the final line feed and, on audio
  // track 1, the clip order.
  const std::string demo_content =
      kDecl + replaced(replaced(kGood, "<ReturnTrack Id=\"2\" />",
                                "<MidiTrack /><AudioTrack><MainSequencer><Sample><ArrangerAutomation><Events>"
                                "<AudioClip Id=\"0\" Time=\"8\" /><AudioClip Id=\"1\" Time=\"4\" />"
                                "</Events></ArrangerAutomation></Sample></MainSequencer></AudioTrack>"
                                "<ReturnTrack Id=\"2\" />"),
                       "</Ableton>\n", "</Ableton>");
  const fs::path demo = write_gzip(dir / "Demo.als", demo_content);
  std::vector<std::string> lines;
  int status = -1;
  {
    SinkRedirect redirect([&](std::string_view line) { lines.emplace_back(line); });
    status = validate_main({good.string(), demo.string()});
  }
  EXPECT_EQ(status, 1);
  EXPECT_EQ(lines, (std::vector<std::string>{good.string() + ": OK \u2014 alle Live-Invarianten erfuellt",
                                             demo.string() + ": 2 Problem(e)", "  - Datei endet nicht mit Newline",
                                             "  - Spur 1: Clips nicht chronologisch"}));
  lines.clear();
  {
    SinkRedirect redirect([&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(validate_main({good.string(), good.string()}), 0);
    // A usage error goes to the error output, not to the report.
    EXPECT_EQ(validate_main({}), 2);
  }
  EXPECT_EQ(lines.size(), 2u);
}

// A report stays one line per entry whatever the file is called, and a
// relative path with a line break cannot forge a line of its own.
TEST(ValidateMain, NamesAndMessagesStayOnTheirLines) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows file names cannot hold line feeds or escape characters";
#endif
  TempDir dir;
  const fs::path good = write_gzip(dir / "Good\nset.als", kDecl + kGood);
  const fs::path bad = write_gzip(
      dir / "Bad\x1b[31m.als",
      kDecl + replaced(kGood, "<RelativePath Value=\"\" />", "<RelativePath Value=\"x&#10;Good.als: OK\" />"));
  std::vector<std::string> lines;
  {
    SinkRedirect redirect([&](std::string_view line) { lines.emplace_back(line); });
    validate_main({good.string(), bad.string()});
  }
  const std::string d = dir.path().string();
  EXPECT_EQ(lines, (std::vector<std::string>{d + "/Good\\nset.als: OK \u2014 alle Live-Invarianten erfuellt",
                                             d + "/Bad\\x1b[31m.als: 1 Problem(e)",
                                             "  - FileRef Typ 0 mit RelativePath: x\\nGood.als: OK"}));
}

// Running out of memory ends in a sentence naming the file, not in a bare
// exception name (in a child process whose address space is held to a few
// megabytes more than it has, too few for the largest corpus set).
// Runs in a program started afresh, so the cap does not depend on how much
// memory earlier work in this process left mapped.
#ifndef _WIN32
TEST(ValidateAls, OutOfMemoryIsASentenceNamingTheFile) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space: a limit on it cannot hold";
#endif
  const fs::path set = corpus_set("L12.2_owenbush_Broom_Bap.als");
  process::Options capture;
  capture.out = capture.err = process::Output::capture;
  const process::Result run = process::run(
      {test_support::program_path("velmora-test-validate-memory-limited").string(), "24", set.string()}, capture);
  EXPECT_EQ(run.exit_code, 0) << "2: bare bad_alloc, 3: another error, 4: no error; " << run.err;
  EXPECT_EQ(run.out, set.string() + " cannot be read: there is not enough memory for it.");
}
#endif

// ---------------------------------------------------------------------------
// The command as a user runs it.

struct CommandRun {
  int status;
  std::string out;
  std::string err;
};

CommandRun run_command(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {test_support::program_path("velmora-validate").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  const process::Result r = test_support::run_program(argv);
  return {r.exit_code >= 0 ? r.exit_code : -1, test_support::printed_lines(r.out), test_support::printed_lines(r.err)};
}

TEST(ValidateCommand, ExitStatusesAndOutput) {
  TempDir dir;
  const std::string good = write_gzip(dir / "Good.als", kDecl + kGood).string();
  const std::string bad = write_gzip(dir / "Bad.als", kDecl + replaced(kGood, "\"10\"", "\"abc\"")).string();
  const std::string damaged = (dir / "Damaged.als").string();
  write_file(damaged, gzip_bytes(kDecl + kGood).substr(0, 40));
  const std::string plain = (dir / "Plain.als").string();
  write_file(plain, kDecl + kGood);
  const std::string missing = (dir / "Missing.als").string();

  // A help request, alone or beside a file, is answered on the standard
  // output; nothing is read.
  const std::vector<std::vector<std::string>> help_requests = {{"--help"}, {"-h"}, {good, "--help"}};
  for (const std::vector<std::string>& help : help_requests) {
    CommandRun r = run_command(help);
    EXPECT_EQ(r.status, 0) << help.back();
    EXPECT_TRUE(r.out.starts_with("Aufruf: velmora-validate datei.als [...]\nPrueft Live-Sets ")) << r.out;
    EXPECT_EQ(r.out.find(": OK"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }

  CommandRun r = run_command({good});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, good + ": OK \u2014 alle Live-Invarianten erfuellt\n");

  r = run_command({good, bad});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, good + ": OK \u2014 alle Live-Invarianten erfuellt\n" + bad +
                       ": 1 Problem(e)\n  - NextPointeeId unlesbar\n");

  // An unreadable file ends the command: its sentence on the error output,
  // status 1, later files not verified, earlier reports kept.
  const std::pair<std::string, const char*> unreadable[] = {
      {damaged, "ended before the end-of-stream"},
      {plain, "is a Live Set stored uncompressed (plain XML)"},
      {missing, "cannot be opened"},
  };
  for (const auto& [file, says] : unreadable) {
    r = run_command({good, file, good});
    EXPECT_EQ(r.status, 1) << file;
    EXPECT_EQ(r.out, good + ": OK \u2014 alle Live-Invarianten erfuellt\n") << file;
    EXPECT_THAT(r.err, ::testing::HasSubstr(says));
    EXPECT_THAT(r.err, ::testing::HasSubstr(file));
    EXPECT_THAT(r.err, ::testing::Not(::testing::HasSubstr("terminate")));
  }
}

// The command's options and usage errors as the GNU programs have them: the
// version on the standard output, an unknown option named and the usage on
// the error output with status 2, nothing read in either case; "--" before
// a file whose name begins with "-".
TEST(ValidateCommand, OptionsAndUsageErrors) {
  TempDir dir;
  const std::string good = write_gzip(dir / "Good.als", kDecl + kGood).string();
  const std::string dashed = write_gzip(dir / "-x.als", kDecl + kGood).string();
  const std::string usage = "Aufruf: velmora-validate datei.als [...]\n";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"the version", {"--version"}, 0, "velmora-validate 1.2\n", ""},
      {"the version before a file", {"--version", good}, 0, "velmora-validate 1.2\n", ""},
      {"no file", {}, 2, "", usage},
      {"only the end of the options", {"--"}, 2, "", usage},
      {"an unknown long option", {"--bogus"}, 2, "", usage + "velmora-validate: unbekannte Option '--bogus'\n"},
      {"an unknown short option after a file", {good, "-x"}, 2, "",
       usage + "velmora-validate: unbekannte Option '-x'\n"},
      {"an unknown option before a help request", {"--bogus", "--help"}, 2, "",
       usage + "velmora-validate: unbekannte Option '--bogus'\n"},
      {"a file named like an option after --", {"--", dashed}, 0,
       dashed + ": OK \u2014 alle Live-Invarianten erfuellt\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CommandRun r = run_command(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  // After "--" even "--version" is the name of a file, here of none.
  const CommandRun r = run_command({"--", "--version"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, ::testing::StartsWith("--version cannot be opened"));
}

// ---------------------------------------------------------------------------
// Sets that Live saved. Every Live 10 to 12 set passes: Live numbers its
// locators in their own sequence (their ids meet automation target ids),
// MIDI controller targets are targets, and Live 8 to 10 keep relative paths
// as a list of folder elements. Live 8 and 9 wrote arrangement clips without
// ids, which the clip-id rule reports. The derived skeleton sets carry
// scrubbed paths without their "..", so their path reports are real.

TEST(ValidateAls, CorpusReports) {
  struct Case {
    const char* file;
    size_t problems;
    const char* first;
  };
  const Case cases[] = {
      {"L08.1.4_dawtool_live8-patch-markers-noauto.als", 1, "Spur 0: doppelte Clip-Ids"},
      {"L09.7.1_dawtool_live9-patch-markers-noauto.als", 13, "Spur 0: doppelte Clip-Ids"},
      {"L10.1.3_abletoolz_skeleton.als", 169, "FileRef Typ 1 ohne ../-Pfad: Samples/p35208/p05901"},
      {"L10.1.7_dawtool_automation-intense.als", 0, ""},
      {"L10.1.7_dawtool_example-120.als", 0, ""},
      {"L10.1.7_ununu_a.als", 0, ""},
      {"L11.2.10b3_abletoolz_skeleton.als", 1, "FileRef Typ 1 ohne ../-Pfad: p32578./p32578./p56041/p53763.wav"},
      {"L11.3.21_alex7kom_Project.als", 0, ""},
      {"L12.0b16_dawtool_L12-automation.als", 0, ""},
      {"L12.2_owenbush_Broom_Bap.als", 0, ""},
      {"L12.4.5b10_abletoolz_skeleton.als", 3,
       "FileRef Typ 1 ohne ../-Pfad: p32578./p32578./p32578./p32578./p32578./p32578./p3"},
  };
  ASSERT_EQ(corpus_sets().size(), std::size(cases));
  for (const auto& c : cases) {
    const auto problems = validate_als(corpus_set(c.file));
    EXPECT_EQ(problems.size(), c.problems) << c.file;
    if (!problems.empty()) {
      EXPECT_EQ(problems.front(), c.first) << c.file;
    }
  }
}

// The validator reads a set from the tree for readers; every check over the
// whole tree, as a set being saved is checked, finds the same problems in
// every corpus set.
TEST(ValidateAls, TheTreeForReadersFindsWhatTheWholeTreeFinds) {
  for (const fs::path& set : corpus_sets()) {
    const pugi::xml_document whole = load_als(set);
    std::vector<std::string> from_whole = validate_tree(whole.document_element());
    std::vector<std::string> reported = validate_als(set);
    EXPECT_EQ(reported, from_whole) << set.filename();
  }
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

using namespace velmora::testing;

// Clips saved as copies of a pattern are checked as the same clips in the
// tree would be: each row lists the copies' values and the findings, and the
// copies made into elements of the tree give the same findings.
TEST(ValidateTree, ClipsSavedAsCopiesAreCheckedLikeClipsInTheTree) {
  const std::string events = "<Events><AudioClip Id=\"0\" Time=\"0\" /><AudioClip Id=\"1\" Time=\"4\" /><AudioClip Id=\"2\" Time=\"4\" /></Events>";
  const auto pattern_doc = xml(
      "<AudioClip Id=\"0\" Time=\"0\"><Env><PointeeId Value=\"5\" /></Env><VolumeTarget Id=\"7\" />"
      "<FileRef><RelativePathType Value=\"3\" /><RelativePath Value=\"Samples/a.wav\" /></FileRef></AudioClip>");
  const pugi::xml_node pattern = pattern_doc.document_element();
  struct Copy {
    const char* id;
    const char* time;
    const char* pointer;
    const char* target;
    const char* type;
    const char* rel;
  };
  struct Case {
    const char* what;
    std::vector<Copy> copies;
    std::vector<std::string> findings;
  };
  const std::vector<Case> cases = {
      {"good", {{"0", "0", "5", "7", "3", "Samples/a.wav"}, {"1", "2", "5", "8", "1", "../b.wav"}}, {}},
      {"duplicate clip ids and time order",
       {{"4", "8", "5", "7", "3", "a.wav"}, {"4", "1", "5", "8", "3", "a.wav"}},
       {"Spur 0: Clips nicht chronologisch", "Spur 0: doppelte Clip-Ids"}},
      {"duplicate pointee, dangling pointer, id past NextPointeeId",
       {{"0", "0", "5", "7", "3", "a.wav"}, {"1", "1", "9", "7", "3", "a.wav"}, {"2", "2", "5", "12", "3", "a.wav"}},
       {"1 doppelte Pointee-Id(s), z. B. [('7', ['VolumeTarget', 'VolumeTarget'])]",
        "NextPointeeId (10) <= max. Pointee-Id (12)", "Envelope-PointeeId 9 zeigt ins Leere"}},
      {"file references", {{"0", "0", "5", "7", "3", "../up.wav"}, {"1", "1", "5", "8", "0", "x.wav"}},
       {"FileRef Typ 3 mit ../-Pfad: ../up.wav", "FileRef Typ 0 mit RelativePath: x.wav"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The clips of the set's first track are replaced by the copies.
    const auto doc = xml(replaced(kGood, events, "<Events />"));
    const pugi::xml_node root = doc.document_element();
    const pugi::xml_node parent = find_path(root, ".//Events");
    ElementCopies copies(pattern);
    pugi::xml_document tree;
    tree.append_copy(root);
    pugi::xml_node tree_parent = find_path(tree.document_element(), ".//Events");
    for (const Copy& copy : c.copies) {
      copies.add_copy();
      pugi::xml_node el = tree_parent.append_copy(pattern);
      const std::pair<const char*, const char*> values[] = {{"", copy.id}, {"", copy.time}, {"Env/PointeeId", copy.pointer},
                                                            {"VolumeTarget", copy.target}, {"FileRef/RelativePathType", copy.type},
                                                            {"FileRef/RelativePath", copy.rel}};
      const char* const attributes[] = {"Id", "Time", "Value", "Id", "Value", "Value"};
      for (size_t i = 0; i < std::size(values); ++i) {
        const auto [path, value] = values[i];
        copies.set((*path ? find_path(pattern, path) : pattern).attribute(attributes[i]), value);
        (*path ? find_path(el, path) : el).attribute(attributes[i]).set_value(value);
      }
    }
    EXPECT_EQ(validate_tree(root, false, {}, {{parent, &copies}}), c.findings);
    EXPECT_EQ(validate_tree(tree.document_element(), false, {}), c.findings);
  }
}

}  // namespace
}  // namespace velmora
