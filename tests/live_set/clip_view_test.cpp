#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/support.hpp"
#include "velmora/live_set/internal.hpp"
#include "velmora/live_set/live_set.hpp"

namespace velmora {
namespace {

using live_set_internal::clip_filepath;

namespace fs = std::filesystem;

// Hand-written sets: each track is given as the text of its arrangement clips.
std::string audio_track(const std::string& clips, const std::string& name = "") {
  return "<AudioTrack><Name><EffectiveName Value=\"" + name +
         "\" /></Name><DeviceChain><MainSequencer><Sample><ArrangerAutomation><Events>" + clips +
         "</Events></ArrangerAutomation></Sample></MainSequencer></DeviceChain></AudioTrack>";
}

pugi::xml_node parse_set(pugi::xml_document& doc, const std::string& tracks) {
  const std::string xml = "<Ableton><LiveSet><Tracks>" + tracks + "</Tracks></LiveSet></Ableton>";
  EXPECT_TRUE(doc.load_string(xml.c_str()));
  return doc.document_element();
}

std::string value(const std::string& tag, const std::string& v) {
  std::string xml = "<";
  xml += tag;
  return xml + " Value=\"" + v + "\" />";
}

std::string clip(const std::string& start, const std::string& end, const std::string& extra = "",
                 const std::string& name = "c") {
  return "<AudioClip Time=\"" + start + "\">" + value("CurrentStart", start) + value("CurrentEnd", end) +
         value("Name", name) + extra + "</AudioClip>";
}

std::string loop(const std::string& start, const std::string& relative, const std::string& end = "",
                 const std::string& on = "false") {
  std::string xml = "<Loop>" + value("LoopStart", start);
  if (!end.empty()) xml += value("LoopEnd", end);
  return xml + value("StartRelative", relative) + value("LoopOn", on) + "</Loop>";
}

const std::string kWarped = value("IsWarped", "true");
const std::string kUnwarped = value("IsWarped", "false");
const std::string kCrossfadeIn = "<Fades>" + value("CrossfadeInState", "1") + "</Fades>";
const std::string kNoCrossfade = "<Fades>" + value("CrossfadeInState", "0") + "</Fades>";

std::string markers(const std::string& a_sec, const std::string& a_beat, const std::string& b_sec,
                    const std::string& b_beat) {
  return "<WarpMarkers><WarpMarker SecTime=\"" + a_sec + "\" BeatTime=\"" + a_beat + "\" /><WarpMarker SecTime=\"" +
         b_sec + "\" BeatTime=\"" + b_beat + "\" /></WarpMarkers>";
}

// At 120 BPM two beats a second is normal speed; three is stretched.
const std::string kNeutralAt1s = markers("1", "0", "2", "2");
const std::string kNeutralAt0 = markers("0", "0", "1", "2");
const std::string kStretchedMarkers = markers("0", "0", "1", "3");

// The record of a set's one clip; its `el` lives as long as `doc`.
AlsClip only_clip(pugi::xml_document& doc, const std::string& clip_xml, double bpm = 120,
                  std::int64_t fps = 48000) {
  const std::vector<SessionTrack> tracks = collect_session_clips(parse_set(doc, audio_track(clip_xml)), bpm, fps);
  EXPECT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks.at(0).clips.size(), 1u);
  return tracks.at(0).clips.at(0);
}

// The same without the document: `el` is cleared, as it would dangle.
AlsClip only_clip(const std::string& clip_xml, double bpm = 120, std::int64_t fps = 48000) {
  pugi::xml_document doc;
  AlsClip record = only_clip(doc, clip_xml, bpm, fps);
  record.el = pugi::xml_node();
  return record;
}

TEST(CollectSessionClips, PositionsOffsetsPreRollLoopsAndStretch) {
  struct Case {
    const char* label;
    std::string clip;
    std::int64_t off;
    std::int64_t dur;
    double src_off_sec;
    double xfade_pre_sec;
    bool stretched;
    bool looped;
  };
  const std::vector<Case> cases = {
      {"beats 8 to 16", clip("8", "16"), 192000, 192000, 0.0, 0.0, false, false},
      {"end on start", clip("8", "8"), 192000, 1, 0.0, 0.0, false, false},
      {"end before start", clip("8", "7"), 192000, 1, 0.0, 0.0, false, false},
      {"negative start", clip("-1", "1"), -24000, 48000, 0.0, 0.0, false, false},
      // Unwarped: Loop values are media seconds.
      {"unwarped offset", clip("0", "4", kUnwarped + loop("2.5", "0.5")), 0, 96000, 3.0, 0.0, false, false},
      {"unwarped crossfade-in", clip("0", "4", loop("2.5", "0.5") + kCrossfadeIn), 0, 96000, 3.0, 0.5, false, false},
      {"unwarped crossfade off", clip("0", "4", loop("2.5", "0.5") + kNoCrossfade), 0, 96000, 3.0, 0.0, false,
       false},
      {"crossfade without pre-roll", clip("0", "4", loop("2.5", "0") + kCrossfadeIn), 0, 96000, 2.5, 0.0, false,
       false},
      {"offset before the media", clip("0", "4", loop("-1", "0.25")), 0, 96000, 0.0, 0.0, false, false},
      {"unreadable loop values are absent", clip("0", "4", loop("abc", "nan", "inf", "true")), 0, 96000, 0.0, 0.0,
       false, false},
      // Warped: Loop values are beats, placed through the anchor.
      {"warped through the anchor", clip("0", "4", kWarped + loop("4", "0") + kNeutralAt1s), 0, 96000, 3.0, 0.0,
       false, false},
      {"warped crossfade-in", clip("0", "4", kWarped + loop("4", "1") + kCrossfadeIn + kNeutralAt0), 0, 96000, 2.5,
       0.5, false, false},
      {"warped at the anchor beat", clip("0", "4", kWarped + loop("0", "0") + kNeutralAt1s), 0, 96000, 1.0,
       0.0, false, false},
      {"warped before the anchor", clip("0", "4", kWarped + loop("0", "0") + markers("1", "4", "2", "6")), 0, 96000,
       0.0, 0.0, false, false},
      // Time-stretched: the media heard first is where the markers pin the
      // clip's first beat (LoopStart + StartRelative), here beat 5 beyond the
      // last marker at its stretch's 3 beats a second: 5/3 s; the speed is
      // not delivered, nor a crossfade.
      {"stretched", clip("0", "4", kWarped + loop("4", "1") + kCrossfadeIn + kStretchedMarkers), 0, 96000, 5.0 / 3.0,
       0.0, true, false},
      // Beat 6 between markers (2 s, 3 beats) and (3 s, 9 beats): 2.5 s.
      {"stretched between markers",
       clip("0", "4",
            kWarped + loop("6", "0") +
                "<WarpMarkers><WarpMarker SecTime=\"0\" BeatTime=\"0\"/><WarpMarker SecTime=\"2\" BeatTime=\"3\"/>"
                "<WarpMarker SecTime=\"3\" BeatTime=\"9\"/></WarpMarkers>"),
       0, 96000, 2.5, 0.0, true, false},
      // Without markers beats pass at the set's tempo: beat 5 at 120 BPM.
      {"warped without markers", clip("0", "4", kWarped + loop("4", "1")), 0, 96000, 2.5, 0.0, true, false},
      // Looped: more than a thousandth of the loop span (plus 1e-6) past one pass.
      {"warped one pass", clip("0", "4.004", kWarped + kNeutralAt0 + loop("0", "0", "4", "true")), 0, 96096, 0.0, 0.0,
       false, false},
      {"warped past one pass", clip("0", "4.01", kWarped + kNeutralAt0 + loop("0", "0", "4", "true")), 0, 96240, 0.0,
       0.0, false, true},
      {"unwarped 2 s of a 2 s loop", clip("0", "4", loop("0", "0", "2", "true")), 0, 96000, 0.0, 0.0, false, false},
      {"unwarped 2.05 s of a 2 s loop", clip("0", "4.1", loop("0", "0", "2", "true")), 0, 98400, 0.0, 0.0, false,
       true},
      {"loop off", clip("0", "40", loop("0", "0", "2", "false")), 0, 960000, 0.0, 0.0, false, false},
      {"loop on spelt True", clip("0", "40", loop("0", "0", "2", "True")), 0, 960000, 0.0, 0.0, false, false},
      {"loop on without an end", clip("0", "40", loop("0", "0", "", "true")), 0, 960000, 0.0, 0.0, false, false},
      {"loop end before its start", clip("0", "40", loop("3", "0", "2", "true")), 0, 960000, 3.0, 0.0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const AlsClip got = only_clip(c.clip);
    EXPECT_EQ(got.off, c.off);
    EXPECT_EQ(got.dur, c.dur);
    EXPECT_DOUBLE_EQ(got.src_off_sec, c.src_off_sec);
    EXPECT_DOUBLE_EQ(got.xfade_pre_sec, c.xfade_pre_sec);
    EXPECT_EQ(got.stretched, c.stretched);
    EXPECT_EQ(got.looped, c.looped);
  }
}

TEST(CollectSessionClips, RecordCarriesTheClipsSettings) {
  const std::string extra = kWarped + value("Disabled", "true") + value("SampleVolume", "0.5") + kNeutralAt0 +
                            "<Fades>" + value("FadeInLength", "1") + value("FadeOutLength", "2") +
                            value("FadeInCurveSlope", "0.3") + "</Fades>" +
                            "<SampleRef><FileRef><Path Value=\"/media/take 1.wav\" /></FileRef>" +
                            value("DefaultDuration", "441000") + value("DefaultSampleRate", "44100") + "</SampleRef>";
  pugi::xml_document doc;
  const AlsClip got = only_clip(doc, clip("2", "6", extra, "Take 1"));
  EXPECT_EQ(got.path, "/media/take 1.wav");
  EXPECT_EQ(got.name, "Take 1");
  EXPECT_EQ(got.el.attribute("Time").as_string(), std::string("2"));
  EXPECT_TRUE(got.warped);
  EXPECT_TRUE(got.disabled);
  EXPECT_DOUBLE_EQ(got.gain, 0.5);
  EXPECT_TRUE(got.gain_points.empty());
  EXPECT_DOUBLE_EQ(got.fade_in_sec, 0.5);
  EXPECT_DOUBLE_EQ(got.fade_out_sec, 1.0);
  EXPECT_TRUE(got.fade_nonlinear);
  EXPECT_EQ(got.file_sr, 44100);
  EXPECT_EQ(got.file_dur, 441000);

  const AlsClip bare = only_clip(clip("0", "1", "", ""));
  EXPECT_EQ(bare.name, "clip");
  EXPECT_FALSE(bare.path);
  EXPECT_FALSE(bare.warped || bare.disabled || bare.looped || bare.fade_nonlinear);
  EXPECT_DOUBLE_EQ(bare.gain, 1.0);
  EXPECT_EQ(bare.file_sr, 48000);
  EXPECT_EQ(bare.file_dur, 0);
}

// The record takes the first element of each kind, in document order, as the
// accessors do one at a time: the clip's first CurrentStart, Name, Loop or
// Fades child, and the first FileRef, DefaultDuration and DefaultSampleRate
// directly inside a SampleRef at any depth, even when they sit in different
// SampleRefs or a later SampleRef lacks them.
TEST(CollectSessionClips, FirstOfEachSettingWinsAsTheAccessorsFindIt) {
  struct Case {
    std::string what;
    std::string extra;
    std::string start;  // CurrentStart as written first
    std::optional<std::string> path;
    std::int64_t file_dur, file_sr;
    double gain, fade_in_sec;
    bool warped, disabled;
  };
  const Case cases[] = {
      {"repeated children: the first of each",
       value("IsWarped", "false") + value("IsWarped", "true") + value("Disabled", "true") +
           value("Disabled", "false") + "<Fades>" + value("FadeInLength", "0.25") + value("FadeInLength", "1") +
           "</Fades><Fades>" + value("FadeInLength", "2") + "</Fades>" + value("CurrentStart", "9"),
       "0", std::nullopt, 0, 48000, 1.0, 0.25, false, true},
      {"media details split over two sample references",
       "<SampleRef>" + value("DefaultDuration", "1000") + "</SampleRef><SampleRef><FileRef>" + value("Path", "/b.wav") +
       "</FileRef>" + value("DefaultDuration", "2000") + value("DefaultSampleRate", "96000") + "</SampleRef>",
       "0", "/b.wav", 1000, 96000, 1.0, 0.0, false, false},
      {"a sample reference nested deeper comes first in document order",
       "<Extra><SampleRef><FileRef>" + value("Path", "/deep.wav") + "</FileRef></SampleRef></Extra>"
       "<SampleRef><FileRef>" + value("Path", "/top.wav") + "</FileRef>" + value("DefaultSampleRate", "44100") +
           "</SampleRef>",
       "0", "/deep.wav", 0, 44100, 1.0, 0.0, false, false},
      {"a FileRef outside any SampleRef is not the media",
       "<FileRef>" + value("Path", "/stray.wav") + "</FileRef>" + value("SampleVolume", "0.25"), "0", std::nullopt, 0,
       48000, 0.25, 0.0, false, false},
      {"text between the children is passed over",
       " x " + value("IsWarped", "true") + " y " + kNeutralAt0, "0", std::nullopt, 0, 48000, 1.0, 0.0, true, false},
  };
  for (const Case& c : cases) {
    pugi::xml_document doc;
    const AlsClip got = only_clip(doc, clip(c.start, "4", c.extra));
    EXPECT_EQ(got.off, 0) << c.what;
    EXPECT_EQ(got.path, c.path) << c.what;
    EXPECT_EQ(got.file_dur, c.file_dur) << c.what;
    EXPECT_EQ(got.file_sr, c.file_sr) << c.what;
    EXPECT_DOUBLE_EQ(got.gain, c.gain) << c.what;
    EXPECT_DOUBLE_EQ(got.fade_in_sec, c.fade_in_sec) << c.what;
    EXPECT_EQ(got.warped, c.warped) << c.what;
    EXPECT_EQ(got.disabled, c.disabled) << c.what;
    // The single-setting accessors agree.
    EXPECT_EQ(clip_filepath(got.el), c.path) << c.what;
    EXPECT_EQ(clip_file_duration(got.el), c.file_dur) << c.what;
    EXPECT_EQ(clip_file_sample_rate(got.el), c.file_sr) << c.what;
  }
}

TEST(CollectSessionClips, TracksNamesAndOrder) {
  pugi::xml_document doc;
  const pugi::xml_node root =
      parse_set(doc, "<MidiTrack />" + audio_track(clip("8", "9", "", "late") + clip("0", "1", "", "first") +
                                                   clip("8", "10", "", "late too")) +
                         "<ReturnTrack />" + audio_track("") +
                         audio_track(clip("0", "1") + "<AudioClip><CurrentStart Value=\"0\" /></AudioClip>", "Vox") +
                         audio_track("<AudioClip><CurrentEnd Value=\"4\" /></AudioClip>"));
  const std::vector<SessionTrack> tracks = collect_session_clips(root, 120, 48000);
  ASSERT_EQ(tracks.size(), 2u);
  const auto& [name, track, clips] = tracks[0];
  EXPECT_EQ(name, "Track0");
  EXPECT_EQ(track, root.child("LiveSet").child("Tracks").child("AudioTrack"));
  ASSERT_EQ(clips.size(), 3u);
  EXPECT_EQ(clips[0].name, "first");
  EXPECT_EQ(clips[1].name, "late");  // equal starts keep document order
  EXPECT_EQ(clips[2].name, "late too");
  EXPECT_EQ(tracks[1].name, "Vox");
  EXPECT_EQ(tracks[1].clips.size(), 1u);  // the clip without an end is not placed

  const std::vector<SessionTrack> all = collect_session_clips(root, 120, 48000, true);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[1].name, "Track1");
  EXPECT_TRUE(all[1].clips.empty());
  EXPECT_EQ(all[2].name, "Vox");
  EXPECT_EQ(all[3].name, "Track3");
  EXPECT_TRUE(all[3].clips.empty());
}

TEST(CollectSessionClips, FrameRateChangesOnlyPositions) {
  const std::string xml =
      clip("3", "7", kWarped + loop("4", "1", "8", "true") + kCrossfadeIn + kNeutralAt1s + value("SampleVolume", "2"));
  const AlsClip at48k = only_clip(xml, 120, 48000);
  const AlsClip at25 = only_clip(xml, 120, 25);
  EXPECT_EQ(at48k.off, 72000);
  EXPECT_EQ(at48k.dur, 96000);
  EXPECT_EQ(at25.off, 38);  // 37.5 rounds half to even
  EXPECT_EQ(at25.dur, 50);
  EXPECT_EQ(at48k.src_off_sec, at25.src_off_sec);
  EXPECT_EQ(at48k.xfade_pre_sec, at25.xfade_pre_sec);
  EXPECT_EQ(at48k.looped, at25.looped);
  EXPECT_EQ(at48k.gain, at25.gain);
}

TEST(CollectSessionClips, UnplaceableClipsAreClearErrors) {
  struct Case {
    const char* label;
    std::string clip;
    double bpm;
    std::string message;  // part of the sentence
  };
  const std::vector<Case> cases = {
      {"end inf", clip("0", "inf", "", "Kick"), 120,
       "The clip \"Kick\" on track \"Drums\" has an end position \"inf\" that is not a finite number."},
      {"start nan", clip("nan", "4", "", ""), 120,
       "The clip \"clip\" on track \"Drums\" has a start position \"nan\" that is not a finite number."},
      {"start unreadable", clip("abc", "4"), 120, "start position \"abc\""},
      {"end empty", clip("0", ""), 120, "end position \"\""},
      {"longer than 64-bit frames", clip("-3e14", "3e14"), 120, "is too long to place on the timeline"},
      {"media offset out of range", clip("0", "4", loop("1e308", "1e308")), 120, "media position too large"},
      {"tempo zero, warped", clip("0", "4", kWarped + kNeutralAt0 + loop("4", "0")), 0, "tempo"},
      {"tempo nan", clip("0", "4", kWarped), std::numeric_limits<double>::quiet_NaN(), "tempo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    pugi::xml_document doc;
    const pugi::xml_node root = parse_set(doc, audio_track(clip("0", "1"), "Drums") + audio_track(c.clip, "Drums"));
    try {
      collect_session_clips(root, c.bpm, 48000);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// An arrangement large enough to be read on several threads: its tracks come
// back in document order with every clip, and of two tracks that cannot be
// read the first in document order names its clip, also when a later one is
// read first.
TEST(CollectSessionClips, ALargeArrangementReadsAsASmallOneDoes) {
  const auto track_of = [](int clips, const std::string& name, const std::string& last = "") {
    std::string xml;
    for (int i = 0; i < clips; ++i) xml += clip(std::to_string(i), std::to_string(i + 1));
    return audio_track(xml + last, name);
  };
  const auto name_of = [](int t) {
    std::string name = "T";
    name += std::to_string(t);
    return name;
  };
  constexpr int kClips = 3000;
  std::string tracks;
  for (int t = 0; t < 6; ++t) tracks += track_of(kClips, name_of(t));
  {
    pugi::xml_document doc;
    const std::vector<SessionTrack> read = collect_session_clips(parse_set(doc, tracks), 120, 48000);
    ASSERT_EQ(read.size(), 6u);
    for (int t = 0; t < 6; ++t) {
      EXPECT_EQ(read[t].name, name_of(t));
      ASSERT_EQ(read[t].clips.size(), static_cast<std::size_t>(kClips));
      // One beat at 120 BPM is half a second.
      EXPECT_EQ(read[t].clips.back().off, std::int64_t{kClips - 1} * 24000);
    }
  }
  // A short track that cannot be read after a long one that cannot either:
  // the short one is read first, the long one is named.
  const std::string failing = tracks + track_of(kClips, "Long", clip("nan", "1", "", "Late")) +
                              track_of(1, "Short", clip("inf", "1", "", "Early"));
  pugi::xml_document doc;
  try {
    collect_session_clips(parse_set(doc, failing), 120, 48000);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "The clip \"Late\" on track \"Long\" has a start position \"nan\" that is not a finite number.");
  }
}

// The index of the corpus folder lists, per file, its audio tracks and its
// arrangement audio clips as "N (M unwarped)".
struct IndexRow {
  int audio_tracks = 0;
  int clips = 0;
  int unwarped = 0;
};

std::map<std::string, IndexRow> read_corpus_index(const fs::path& index) {
  std::ifstream in(index);
  std::map<std::string, IndexRow> rows;
  const std::regex row(R"(^\| `([^`]+\.als)` \| [^|]+\| [^|]+\| [^|]+\| (\d+) \| \d+ \| \d+ \| \d+ \| (\d+) \((\d+) unwarped\) \|)");
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, row)) {
      rows[m[1]] = IndexRow{std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
    }
  }
  return rows;
}

TEST(CollectSessionClips, MatchesTheCorpusIndex) {
  const fs::path dir = velmora::test_support::corpus_dir() / "als";
  const std::map<std::string, IndexRow> index = read_corpus_index(dir / "INDEX.md");
  ASSERT_GE(index.size(), 11u);
  int sets_with_audio = 0;
  for (const auto& [file, expected] : index) {
    SCOPED_TRACE(file);
    const pugi::xml_document doc = load_als(dir / file);
    const pugi::xml_node root = doc.document_element();
    const double bpm = read_tempo(root).value_or(120.0);  // Live 8 keeps its tempo elsewhere

    const std::vector<SessionTrack> all = collect_session_clips(root, bpm, 48000, true);
    EXPECT_EQ(static_cast<int>(all.size()), expected.audio_tracks);
    if (expected.clips == 0) continue;
    ++sets_with_audio;

    int clips = 0;
    int unwarped = 0;
    for (const auto& [name, track, track_clips] : collect_session_clips(root, bpm, 48000)) {
      EXPECT_FALSE(track_clips.empty()) << name;
      for (size_t i = 0; i < track_clips.size(); ++i) {
        const AlsClip& c = track_clips[i];
        ++clips;
        if (!c.warped) ++unwarped;
        if (i > 0) {
          EXPECT_LE(track_clips[i - 1].off, c.off);
        }
        EXPECT_GE(c.dur, 1);
        EXPECT_TRUE(std::isfinite(c.src_off_sec) && c.src_off_sec >= 0.0);
        EXPECT_TRUE(std::isfinite(c.fade_in_sec) && std::isfinite(c.fade_out_sec));
        EXPECT_EQ(c.el.name(), std::string("AudioClip"));
      }
    }
    EXPECT_EQ(clips, expected.clips);
    EXPECT_EQ(unwarped, expected.unwarped);
  }
  EXPECT_EQ(sets_with_audio, 6);
}

TEST(CollectSessionClips, RealUnwarpedClipsSpanTheirFiles) {
  // Four unwarped clips, each playing one whole 1189.05 s file at ~120 BPM.
  const pugi::xml_document doc = load_als(velmora::test_support::corpus_dir() / "als" / "L10.1.7_dawtool_example-120.als");
  const pugi::xml_node root = doc.document_element();
  const std::vector<SessionTrack> tracks = collect_session_clips(root, *read_tempo(root), 48000);
  ASSERT_EQ(tracks.size(), 1u);
  ASSERT_EQ(tracks[0].clips.size(), 4u);
  std::int64_t end = 0;
  for (const AlsClip& c : tracks[0].clips) {
    EXPECT_NEAR(c.off, end, 1);  // back to back
    EXPECT_EQ(c.file_sr, 44100);
    EXPECT_EQ(c.file_dur, 52437265);
    EXPECT_NEAR(static_cast<double>(c.dur) / 48000.0, 52437265.0 / 44100.0, 1e-3);
    EXPECT_FALSE(c.looped || c.stretched || c.warped);
    EXPECT_EQ(c.src_off_sec, 0.0);
    end = c.off + c.dur;
  }
}

// Warped clips that start inside their sample: Broom Bap (88 BPM) plays
// samples warped to other tempi from LoopStart + StartRelative beats of the
// clip, which the clip's warp markers pin to a media second. Each row is the
// clip's track, start beat and that second, from the markers written in the
// set (beats times seconds per beat of the marker stretch).
TEST(CollectSessionClips, WarpedClipsStartWhereTheirMarkersPinTheirFirstBeat) {
  const pugi::xml_document doc = load_als(velmora::test_support::corpus_dir() / "als" / "L12.2_owenbush_Broom_Bap.als");
  const pugi::xml_node root = doc.document_element();
  struct Case {
    std::string track;
    double start_beat;
    double media_seconds;  // StartRelative x the markers' seconds per beat
  };
  const std::vector<Case> cases = {
      {"1-Pink Noise - EDMtips.com", 32, 15.609761904761905},                       // 32 x 31.2195 s / 64
      {"1-Pink Noise - EDMtips.com", 176, 23.41464285714286},                       // 48 x 31.2195 s / 64
      {"13-100_Bpm_-_Happy_Chords_progression_B_Minor", 32, 9.600000028309324},     // 16 x 25.2063 s / 42.0104
      {"17-BO_FAF_90_Horns_Trumpet_Loop_First_Disco_Bm", 16, 10.666666666666666},  // 16 x 21.3333 s / 32
      {"17-BO_FAF_90_Horns_Trumpet_Loop_First_Disco_Bm", 28, 8.0},                 // 12 x 21.3333 s / 32
  };
  const std::vector<SessionTrack> tracks = collect_session_clips(root, 88.0, 48000);
  int starting_inside = 0;
  for (const SessionTrack& t : tracks) {
    for (const AlsClip& c : t.clips) {
      if (c.src_off_sec > 0.0) ++starting_inside;
    }
  }
  // The 32 clips whose StartRelative is not 0 and the 9 unwarped crash
  // clips whose LoopStart is not 0; every other clip starts at its sample's
  // start.
  EXPECT_EQ(starting_inside, 32 + 9);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.track + " at " + std::to_string(c.start_beat));
    const auto track = std::find_if(tracks.begin(), tracks.end(), [&](const SessionTrack& t) { return t.name == c.track; });
    ASSERT_NE(track, tracks.end());
    const std::int64_t off = beats_to_frames(c.start_beat, 88.0, 48000);
    const auto clip = std::find_if(track->clips.begin(), track->clips.end(), [&](const AlsClip& a) { return a.off == off; });
    ASSERT_NE(clip, track->clips.end());
    EXPECT_TRUE(clip->stretched);  // warped to another tempo than the set's
    EXPECT_NEAR(clip->src_off_sec, c.media_seconds, 1e-9);
  }
}

// A tempo envelope under the clips (the one of the corpus set
// L12-automation: 60 BPM, from beat 8 to 12 a ramp to 120, then 200), with
// the times dawtool gives for its beats: 4 -> 4.0 s, 6 -> 5.664250071431388,
// 8 -> 6.836064808830107, 10 -> 7.714925861879147.
TEST(CollectSessionClips, PositionsFadesAndStretchFollowTheTempoMap) {
  const pugi::xml_document doc = load_als(velmora::test_support::corpus_dir() / "als" / "L12.0b16_dawtool_L12-automation.als");
  const TempoMap map = *TempoMap::of(read_tempo_settings(doc.document_element()));
  const std::string neutral_at_60 = markers("0", "0", "1", "1");
  const std::string two_beat_fades = "<Fades>" + value("FadeInLength", "2") + value("FadeOutLength", "2") + "</Fades>";
  pugi::xml_document set;
  ASSERT_TRUE(set.load_string((
      "<Ableton><LiveSet><Tracks><AudioTrack><DeviceChain><MainSequencer><Sample><ArrangerAutomation><Events>" +
      clip("0", "4", kWarped + neutral_at_60, "before the ramp") + clip("4", "8", kUnwarped, "over the ramp") +
      clip("6", "10", kWarped + neutral_at_60 + two_beat_fades, "warped over the ramp") +
      "</Events></ArrangerAutomation></Sample></MainSequencer></DeviceChain></AudioTrack></Tracks></LiveSet></Ableton>")
                                  .c_str()));
  MediaLocator media(std::nullopt);
  const std::vector<SessionTrack> tracks = collect_session_clips(set.document_element(), map, 48000, false, media);
  ASSERT_EQ(tracks.size(), 1u);
  ASSERT_EQ(tracks[0].clips.size(), 3u);
  const AlsClip& before = tracks[0].clips[0];
  const AlsClip& over = tracks[0].clips[1];
  const AlsClip& warped = tracks[0].clips[2];
  EXPECT_EQ(before.off, 0);
  EXPECT_EQ(before.dur, 192000);    // 4.0 s
  EXPECT_FALSE(before.stretched);   // its media plays at the set's 60 BPM
  EXPECT_EQ(over.off, 192000);
  EXPECT_EQ(over.dur, 328131 - 192000);       // 6.836064808830107 s x 48000, rounded
  EXPECT_EQ(warped.off, 271884);              // 5.664250071431388 s
  EXPECT_EQ(warped.dur, 370316 - 271884);     // 7.714925861879147 s
  EXPECT_TRUE(warped.stretched);              // the ramp speeds its media up
  EXPECT_NEAR(warped.fade_in_sec, 6.836064808830107 - 5.664250071431388, 1e-12);   // beats 6 to 8
  EXPECT_NEAR(warped.fade_out_sec, 7.714925861879147 - 6.836064808830107, 1e-12);  // beats 8 to 10
}

TEST(CollectSessionClips, LiveEightTracksAreNamedAsLiveShowsThem) {
  const fs::path set = velmora::test_support::corpus_dir() / "als" / "L08.1.4_dawtool_live8-patch-markers-noauto.als";
  const pugi::xml_document doc = load_als(set);
  const pugi::xml_node root = doc.document_element();
  MediaLocator media(set);
  const std::vector<SessionTrack> tracks = collect_session_clips(root, TempoMap(*read_tempo(root)), 48000, true, media);
  std::vector<std::string> names;
  for (const SessionTrack& t : tracks) names.push_back(t.name);
  // No track has a name of the user's; a group track stands first.
  EXPECT_EQ(names, (std::vector<std::string>{"2 Audio", "3 Audio", "4 Audio", "5 Audio", "6 Audio"}));
  ASSERT_FALSE(tracks[0].clips.empty());
  // The media are not here: the path recorded in the clip's alias record.
  EXPECT_EQ(tracks[0].clips[0].path, "/Users/mark/Music/recording/samples/edsheeran-ateam.mp3");
  // Clip at beat 32, 95.3 BPM.
  EXPECT_EQ(tracks[0].clips[0].off, beats_to_frames(32, 95.3, 48000));
}

}  // namespace
}  // namespace velmora
