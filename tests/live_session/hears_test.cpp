// What the new set plays is what the editor heard: each track its own
// channel of a multichannel file, speed-changed clips at their place, gain
// within the ranges of Live's level settings, every file's own length and
// rate, and report lines whose counts say what happened.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <fmt/format.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <span>
#include <tuple>

#include "platform/aaf/aaf.hpp"
#include "platform/process/process.hpp"
#include "tests/live_session/test_util.hpp"
#include "tests/support/aaf_clip.hpp"
#include "tests/support/sound_files.hpp"
#include "tests/support/support.hpp"
#include "velmora/aaf_dictionary/aaf_dictionary.hpp"
#include "velmora/live_session/internal.hpp"
#include "velmora/mixer/mixer.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Imported {
  pugi::xml_document doc;
  std::vector<std::string> lines;
  std::vector<std::string> steps;  // the progress a window shows
  std::size_t clips = 0;
  pugi::xml_node root() const { return doc.document_element(); }
  std::vector<pugi::xml_node> clips_of(std::size_t track) const {
    return iter_audio_clips(iter_audio_tracks(root()).at(track).second);
  }
  bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
  std::vector<std::string> starting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& l : lines) {
      if (l.starts_with(prefix)) out.push_back(l);
    }
    return out;
  }
};

Imported import(const FakeReaders& readers, const TempDir& dir, Features features = Features{},
                const std::string& input = "in.aaf") {
  Imported out;
  CapturedLines lines;
  out.clips = create_new_session(readers, dir / input, dir / "P" / "S.als", {.bpm = 120.0, .features = features});
  out.lines = lines.lines;
  out.steps = lines.steps;
  out.doc.reset(load_als(dir / "P" / "S.als"));
  return out;
}

Imported import_file(const fs::path& input, const TempDir& dir, Features features = Features{}) {
  Imported out;
  CapturedLines lines;
  out.clips = create_new_session(input, dir / "P" / "S.als", {.bpm = 120.0, .features = features});
  out.lines = lines.lines;
  out.doc.reset(load_als(dir / "P" / "S.als"));
  return out;
}

std::string path_of(pugi::xml_node clip) { return get_val(clip, "SampleRef/FileRef/Path").value_or(""); }

// A 16-bit WAV whose channel c holds c * 1000 + frame % 1000.
fs::path write_channels(const fs::path& path, int channels, int frames = 4800) {
  return test_support::write_channels(path, channels, SF_FORMAT_WAV | SF_FORMAT_PCM_16, frames);
}
test_support::SoundSamples read_sound(const std::string& path) { return test_support::read_samples(path); }

TimelineClip channel_clip(const fs::path& file, int channel, std::string name = "take") {
  TimelineClip c = clip_at(Rational(0), Rational(1), file.string(), Rational(0), std::move(name));
  c.source_channel = channel;
  return c;
}

// --- Channels

TEST(ImportChannels, EachTrackPlaysItsOwnChannelOfASixChannelFile) {
  TempDir dir;
  const fs::path six = write_channels(dir / "media" / "six.wav", 6);
  FakeReaders r;
  for (const char* name : {"A1", "A2", "A3", "A4", "A5", "A6"}) {
    r.timeline.tracks.push_back({name, {channel_clip(six, static_cast<int>(r.timeline.tracks.size()) + 1)}});
  }
  const Imported imp = import(r, dir);
  for (int k = 1; k <= 6; ++k) {
    SCOPED_TRACE(std::to_string(k));
    const pugi::xml_node clip = imp.clips_of(static_cast<std::size_t>(k - 1)).at(0);
    const std::string path = path_of(clip);
    EXPECT_EQ(fs::path(path).parent_path(), dir / "P" / "Samples" / "Converted");
    const auto s = read_sound(path);
    EXPECT_EQ(s.info.channels, 1);
    EXPECT_EQ(s.info.frames, 4800);
    for (std::size_t i = 0; i < s.samples.size(); i += 599) {
      EXPECT_EQ(s.samples[i], k * 1000 + static_cast<int>(i) % 1000) << "frame " << i;
    }
    EXPECT_EQ(get_val(clip, "SampleRef/DefaultDuration"), "4800");
    EXPECT_EQ(get_val(clip, "SampleRef/DefaultSampleRate"), "48000");
  }
  EXPECT_TRUE(imp.has("Channels: 6 clip(s) play one channel of a multichannel file \u2014 that channel was "
                      "extracted to a mono WAV (Samples/Converted), as Live has no channel selector."));
  EXPECT_TRUE(imp.starting("NOTE: 1 clip(s) play a file of more than").empty());
}

// While a channel is taken out of a file the window names the file being
// converted, one of all the files to convert; a second channel of the same
// file is the same file, a mono file needs nothing.
TEST(ImportChannels, ProgressNamesTheMediaFileBeingConverted) {
  TempDir dir;
  const fs::path six = write_channels(dir / "media" / "six.wav", 6);
  const fs::path stereo = write_channels(dir / "media" / "stereo.wav", 2);
  const fs::path mono = write_channels(dir / "media" / "mono.wav", 1);
  FakeReaders r;
  r.timeline.tracks = {{"A1", {channel_clip(six, 1)}},
                       {"A2", {channel_clip(six, 2)}},
                       {"A3", {channel_clip(stereo, 2)}},
                       {"A4", {channel_clip(mono, 1)}}};
  const Imported imp = import(r, dir);
  std::vector<std::string> tracks_and_media;
  for (const std::string& step : imp.steps) {
    if (step.starts_with("Building tracks") || step.starts_with("Converting media")) tracks_and_media.push_back(step);
  }
  EXPECT_EQ(tracks_and_media, (std::vector<std::string>{
                                  "Building tracks: track 1 of 4",
                                  "Converting media: media file 1 of 2: six.wav",
                                  "Building tracks: track 1 of 4",
                                  "Building tracks: track 2 of 4",
                                  "Converting media: media file 1 of 2: six.wav",
                                  "Building tracks: track 2 of 4",
                                  "Building tracks: track 3 of 4",
                                  "Converting media: media file 2 of 2: stereo.wav",
                                  "Building tracks: track 3 of 4",
                                  "Building tracks: track 4 of 4",
                              }));
  EXPECT_EQ(read_sound(path_of(imp.clips_of(2).at(0))).info.channels, 1);
  EXPECT_EQ(path_of(imp.clips_of(3).at(0)), mono.generic_string());
}

TEST(ImportChannels, OfflineMissingAndWholeFileClipsAreNamed) {
  TempDir dir;
  const fs::path six = write_channels(dir / "media" / "six.wav", 6);
  const fs::path stereo = write_channels(dir / "media" / "stereo.wav", 2);
  TimelineClip offline = channel_clip(dir / "gone" / "lost.wav", 3, "dialog");
  TimelineClip offline_first = channel_clip(dir / "gone" / "other.wav", 1);  // most likely a mono file
  TimelineClip beyond = channel_clip(six, 8, "beyond");
  TimelineClip whole = channel_clip(six, 0, "mix");
  TimelineClip left_of_stereo = channel_clip(stereo, 1, "left");
  FakeReaders r;
  r.timeline.tracks = {{"A1", {offline}},     {"A2", {offline_first}},  {"A3", {beyond}},
                       {"A4", {whole}},       {"A5", {left_of_stereo}}};
  const Imported imp = import(r, dir);
  EXPECT_EQ(imp.starting("WARNING: 1 clip(s) play one channel of a file that could not be found"),
            std::vector<std::string>{"WARNING: 1 clip(s) play one channel of a file that could not be found: "
                                     "'dialog' (A1) channel 3 of 'lost.wav'. Put the file next to the AAF and convert "
                                     "again, so that each track gets its own channel."});
  EXPECT_TRUE(imp.has("WARNING: 1 clip(s) ask for a channel their file does not have and play all of its channels: "
                      "'beyond' (A3) channel 8 of 'six.wav' (6 channels)."));
  EXPECT_TRUE(imp.has("NOTE: 2 clip(s) play a file of more than two channels on one track; a Live track is stereo, "
                      "so check them in Live or give each channel a track of its own in the editor: 'beyond' (A3), "
                      "6 channels, 'mix' (A4), 6 channels."));
  EXPECT_TRUE(imp.has("Channels: 1 clip(s) play one channel of a multichannel file \u2014 that channel was "
                      "extracted to a mono WAV (Samples/Converted), as Live has no channel selector."));
  EXPECT_EQ(path_of(imp.clips_of(3).at(0)), six.generic_string());
  EXPECT_EQ(read_sound(path_of(imp.clips_of(4).at(0))).info.channels, 1);
  EXPECT_THAT(imp.lines, Contains(StartsWith("WARNING: 2 clip(s) reference audio that could not be found")));
}

TEST(ImportChannels, EachStreamOfATwoStreamMxf) {
#ifdef _WIN32
  // No Windows build of the converter reaches the build machines; one on the
  // search path is used, and without one the test is skipped.
  const fs::path ffmpeg = process::find_in_search_path("ffmpeg").value_or(fs::path());
#else
  const fs::path ffmpeg = "/usr/bin/ffmpeg";
#endif
  if (!process::is_executable_file(ffmpeg)) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  const fs::path mxf = dir / "media" / "camera.mxf";
  fs::create_directories(mxf.parent_path());
  // A camera file with two mono streams: 440 Hz and 660 Hz.
  const process::Result made = test_support::run_program(
      {ffmpeg.string(), "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=0.4", "-f", "lavfi",
       "-i", "sine=frequency=440:sample_rate=48000:duration=0.4", "-f", "lavfi", "-i",
       "sine=frequency=660:sample_rate=48000:duration=0.4", "-map", "0", "-map", "1", "-map", "2", "-c:v",
       "mpeg2video", "-c:a", "pcm_s16le", mxf.string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  // As Premiere's mono clip items name them: trackindex 1 and 2.
  FakeReaders r;
  r.timeline.tracks = {{"A1", {channel_clip(mxf, 1)}}, {"A2", {channel_clip(mxf, 2)}}};
  const Imported imp = import(r, dir);
  for (const auto& [track, hz] : {std::pair{0, 440}, std::pair{1, 660}}) {
    const auto s = read_sound(path_of(imp.clips_of(static_cast<std::size_t>(track)).at(0)));
    ASSERT_EQ(s.info.channels, 1);
    int crossings = 0;
    for (std::size_t i = 1; i < s.samples.size(); ++i) crossings += (s.samples[i] >= 0) != (s.samples[i - 1] >= 0);
    EXPECT_NEAR(crossings, 2 * hz * 0.4, 6) << "track " << track;
  }
  EXPECT_TRUE(imp.has("MXF: 2 clip(s) used MXF audio \u2014 converted to WAV automatically (Samples/Converted); "
                      "Live cannot read MXF."));

  // The same through a Premiere XML file: two mono clip items, linked, one
  // on each track, selecting trackindex 1 and 2 of the MXF.
  std::string items;
  for (int k = 1; k <= 2; ++k) {
    items += fmt::format(
        "<track><clipitem id=\"c{0}\" premiereChannelType=\"mono\"><start>0</start><end>10</end><in>0</in>"
        "<file id=\"f1\"><pathurl>file://localhost{1}</pathurl></file><sourcetrack><mediatype>audio</mediatype>"
        "<trackindex>{0}</trackindex></sourcetrack><link><linkclipref>c1</linkclipref></link>"
        "<link><linkclipref>c2</linkclipref></link></clipitem></track>",
        k, mxf.string());
  }
  const fs::path xml = dir / "premiere.xml";
  std::ofstream(xml) << "<?xml version=\"1.0\"?><xmeml version=\"4\"><sequence><rate><timebase>25</timebase>"
                     << "</rate><media><audio>" << items << "</audio></media></sequence></xmeml>";
  TempDir out;
  const Imported from_xml = import_file(xml, out, Features{});
  for (std::size_t track = 0; track < 2; ++track) {
    const auto s = read_sound(path_of(from_xml.clips_of(track).at(0)));
    EXPECT_EQ(s.info.channels, 1) << track;
  }
  EXPECT_NE(path_of(from_xml.clips_of(0).at(0)), path_of(from_xml.clips_of(1).at(0)));
}

// One second of a stereo WAV at 48000 Hz: 400 Hz on the left, 500 Hz on the
// right, 16 bits.
struct TwoTones {
  fs::path wav;
  std::vector<short> left, right;
};
TwoTones write_two_tones(const fs::path& wav) {
  TwoTones out{wav, {}, {}};
  fs::create_directories(wav.parent_path());
  const auto tone = [](double hz, int i) {
    return static_cast<short>(std::lround(12000.0 * std::sin(2.0 * std::numbers::pi * hz * (i + 0.5) / 48000.0)));
  };
  std::vector<short> frames;
  for (int i = 0; i < 48000; ++i) {
    out.left.push_back(tone(400.0, i));
    out.right.push_back(tone(500.0, i));
    frames.push_back(out.left.back());
    frames.push_back(out.right.back());
  }
  SF_INFO info{};
  info.channels = 2;
  info.samplerate = 48000;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = test_support::open_sound_file(wav, SFM_WRITE, &info);
  EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
  if (f) {
    sf_writef_short(f, frames.data(), 48000);
    sf_close(f);
  }
  return out;
}

// A Premiere XML sequence at 25 fps of the audio tracks `tracks`.
fs::path write_premiere_xml(const fs::path& xml, const std::string& tracks) {
  std::ofstream(xml) << "<?xml version=\"1.0\"?><xmeml version=\"4\"><sequence><rate><timebase>25</timebase>"
                     << "<ntsc>FALSE</ntsc></rate><media><audio>" << tracks << "</audio></media></sequence></xmeml>";
  return xml;
}

// A clip item of the whole second of `wav` from frame 0, naming `channel`
// of it; `attributes` and `more` (links) as Premiere writes them.
std::string tone_item(const fs::path& wav, const std::string& id, const std::string& name, int channel,
                      const std::string& more = "", const std::string& attributes = "") {
  return fmt::format("<clipitem id=\"{0}\"{5}><name>{1}</name><start>0</start><end>25</end><in>0</in>"
                     "<file id=\"f1\"><pathurl>file://localhost{2}</pathurl></file><sourcetrack>"
                     "<mediatype>audio</mediatype><trackindex>{3}</trackindex></sourcetrack>{4}</clipitem>",
                     id, name, wav.generic_string(), channel, more, attributes);
}

// The clip's file is one channel, taken out of the tones into the project,
// and it sounds at `hz`: exactly the `written` samples.
void expect_one_tone(const Imported& imp, const fs::path& project, std::size_t track, int hz,
                     const std::vector<short>& written) {
  SCOPED_TRACE(track);
  const std::string path = path_of(imp.clips_of(track).at(0));
  EXPECT_EQ(fs::path(path).parent_path(), project / "Samples" / "Converted");
  const auto s = read_sound(path);
  ASSERT_EQ(s.info.channels, 1);
  ASSERT_EQ(s.samples.size(), 48000u);
  int crossings = 0;
  for (std::size_t i = 1; i < s.samples.size(); ++i) crossings += (s.samples[i] >= 0) != (s.samples[i - 1] >= 0);
  EXPECT_NEAR(crossings, 2 * hz, 2);
  EXPECT_EQ(s.samples, written);
}

// A Premiere / FCP 7 XML whose items each name a channel of a stereo WAV of
// two tones: every track plays the channel its item names, a linked stereo
// pair and a Premiere stereo track play both.
TEST(ImportChannels, EachPremiereXmlItemPlaysItsSourceTrack) {
  TempDir dir;
  const TwoTones tones = write_two_tones(dir / "media" / "tones.wav");
  const fs::path& wav = tones.wav;
  const auto item = [&](const std::string& id, const std::string& name, int channel, const std::string& links = "") {
    return tone_item(wav, id, name, channel, links);
  };
  const std::string pair = "<link><linkclipref>p1</linkclipref></link><link><linkclipref>p2</linkclipref></link>";
  const std::string tracks = "<track>" + item("c1", "left", 1) + "</track><track>" + item("c2", "right", 2) +
                             "</track><track>" + item("c3", "third", 3) + "</track><track>" +
                             item("p1", "pair", 1, pair) + "</track><track>" + item("p2", "pair", 2, pair) +
                             "</track><track premiereTrackType=\"Stereo\">" + item("s1", "stereo", 2) + "</track>";
  TempDir out;
  const Imported imp = import_file(write_premiere_xml(dir / "cut.xml", tracks), out);

  // Tracks A1, A2, A3, A4 (the pair, A5 merged into it) and A6.
  ASSERT_EQ(iter_audio_tracks(imp.root()).size(), 5u);
  expect_one_tone(imp, out / "P", 0, 400, tones.left);
  expect_one_tone(imp, out / "P", 1, 500, tones.right);
  // The file has no channel 3, the pair and the stereo track play both.
  for (std::size_t track : {2u, 3u, 4u}) EXPECT_EQ(path_of(imp.clips_of(track).at(0)), wav.generic_string()) << track;
  EXPECT_TRUE(imp.has("WARNING: 1 clip(s) ask for a channel their file does not have and play all of its channels: "
                      "'third' (A3) channel 3 of 'tones.wav' (2 channels)."));
  EXPECT_TRUE(imp.has("Channels: 2 clip(s) play one channel of a multichannel file \u2014 that channel was "
                      "extracted to a mono WAV (Samples/Converted), as Live has no channel selector."));
  EXPECT_TRUE(imp.has("Stereo: 1 linked channel-pair clip(s) merged (Premiere exports stereo as two linked clips)."));
}

// A stereo clip laid on two Premiere mono tracks, as Premiere writes it: two
// linked items of the stereo WAV, each "stereo" (the source clip's type) and
// each naming its channel. Each mono track plays that channel alone: the
// left tone on the first, the right on the second, not the whole song on
// both (heard twice, 6 dB too loud, the split lost).
TEST(ImportChannels, TwoPremiereMonoTracksPlayOneChannelEachOfAStereoWav) {
  TempDir dir;
  const TwoTones tones = write_two_tones(dir / "media" / "song.wav");
  const std::string links = "<link><linkclipref>m1</linkclipref></link><link><linkclipref>m2</linkclipref></link>";
  const std::string stereo = " premiereChannelType=\"stereo\"";
  const std::string mono = "<track monotrack=\"TRUE\" premiereTrackType=\"Mono\">";
  const std::string tracks = mono + tone_item(tones.wav, "m1", "song", 1, links, stereo) + "</track>" + mono +
                             tone_item(tones.wav, "m2", "song", 2, links, stereo) + "</track>";
  TempDir out;
  const Imported imp = import_file(write_premiere_xml(dir / "mono.xml", tracks), out);

  ASSERT_EQ(iter_audio_tracks(imp.root()).size(), 2u);
  expect_one_tone(imp, out / "P", 0, 400, tones.left);
  expect_one_tone(imp, out / "P", 1, 500, tones.right);
  EXPECT_TRUE(imp.has("Channels: 2 clip(s) play one channel of a multichannel file \u2014 that channel was "
                      "extracted to a mono WAV (Samples/Converted), as Live has no channel selector."));
  EXPECT_TRUE(imp.starting("Stereo: ").empty());
}

// --- Speed

TEST(ImportSpeed, ASpeedChangedClipIsWarpedInItsPlace) {
  TempDir dir;
  const fs::path wav = write_channels(dir / "media" / "take.wav", 1, 48000 * 10);
  // 2 s on the timeline from 1 s, playing 3 s of media from 3 s on (150 %);
  // the next clip starts where it ends.
  TimelineClip fast = clip_at(Rational(1), Rational(2), wav.string(), Rational(3), std::string("fast"));
  fast.speed = ClipSpeed{Rational::of(3, 2), false};
  fast.fade_in_sec = Rational::of(1, 2);
  TimelineClip stretched = clip_at(Rational(3), Rational(2), wav.string(), Rational(0), std::string("stretched"));
  stretched.speed = ClipSpeed{Rational::of(1, 2), true};
  TimelineClip reversed = clip_at(Rational(5), Rational(1), wav.string(), Rational(2), std::string("reversed"));
  reversed.speed = ClipSpeed{};
  FakeReaders r;
  r.timeline.tracks = {{"A1", {fast, stretched, reversed}}};
  const Imported imp = import(r, dir, Features{.fades = true});
  const auto clips = imp.clips_of(0);
  ASSERT_EQ(clips.size(), 3u);
  struct Want {
    const char *start, *end, *mode;
    WarpMarker first, second;
  };
  // At 120 BPM a second is 2 beats. 'fast' plays media 3 s to 6 s (Re-Pitch:
  // the pitch follows the speed), 'stretched' media 0 s to 1 s at its pitch.
  const Want want[] = {{"2", "6", "3", {3.0, 0.0}, {6.0, 4.0}}, {"6", "10", "4", {0.0, 0.0}, {1.0, 4.0}}};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const pugi::xml_node c = clips[i];
    EXPECT_EQ(get_val(c, "CurrentStart"), want[i].start);
    EXPECT_EQ(get_val(c, "CurrentEnd"), want[i].end);
    EXPECT_EQ(get_val(c, "IsWarped"), "true");
    EXPECT_EQ(get_val(c, "WarpMode"), want[i].mode);
    EXPECT_EQ(get_val(c, "Loop/LoopStart"), "0");
    EXPECT_EQ(get_val(c, "Loop/LoopEnd"), "4");
    EXPECT_EQ(warp_markers(c), (std::vector<WarpMarker>{want[i].first, want[i].second}));
  }
  EXPECT_EQ(get_val(clips[0], "Fades/FadeInLength"), "1");  // half a second in beats
  // A retime Live cannot play: the clip stays in its place at normal speed.
  EXPECT_EQ(get_val(clips[2], "IsWarped"), "false");
  EXPECT_EQ(get_val(clips[2], "CurrentEnd"), "12");
  EXPECT_EQ(get_val(clips[2], "Loop/LoopStart"), "2");
  EXPECT_TRUE(imp.has("Speed: 2 clip(s) with a speed change play warped, two warp markers holding their media to "
                      "their place on the timeline."));
  EXPECT_TRUE(imp.has("WARNING: 1 clip(s) have a speed change Live cannot play (reversed or varying speed) and were "
                      "cut to their place on the timeline at normal speed: 'reversed' (A1)."));
}

TEST(ImportSpeed, ClipsOfATrackNeverOverlap) {
  TempDir dir;
  // a and b overlap from 1 s to 2 s (a crossfade that could not be folded):
  // a ends where b begins.
  TimelineClip a = clip_at(Rational(0), Rational(2), std::nullopt, Rational(0), std::string("a"));
  a.fade_out_sec = Rational(2);
  a.gain_points = std::vector<ClipKeyframe>{{0.0, 1.0}, {1.0, 0.5}};
  TimelineClip b = clip_at(Rational(1), Rational(2), std::nullopt, Rational(10), std::string("b"));
  // c and d start together: each keeps half of the stretch they share, d
  // playing from 0.5 s into its material.
  TimelineClip c = clip_at(Rational(4), Rational(1), std::nullopt, Rational(0), std::string("c"));
  TimelineClip d = clip_at(Rational(4), Rational(1), std::nullopt, Rational(20), std::string("d"));
  FakeReaders r;
  r.timeline.tracks = {{"A1", {a, b, c, d}}};
  const Imported imp = import(r, dir, Features{.fades = true, .volume_automation = true});
  const auto clips = imp.clips_of(0);
  ASSERT_EQ(clips.size(), 4u);
  struct Want {
    const char *start, *end, *loop_start;
  };
  const Want want[] = {{"0", "2", "0"}, {"2", "6", "10"}, {"8", "9", "0"}, {"9", "10", "20.5"}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(get_val(clips[i], "CurrentStart"), want[i].start) << i;
    EXPECT_EQ(get_val(clips[i], "CurrentEnd"), want[i].end) << i;
    EXPECT_EQ(get_val(clips[i], "Loop/LoopStart"), want[i].loop_start) << i;
  }
  EXPECT_EQ(get_val(clips[0], "Fades/FadeOutLength"), "1");  // within its new length
  EXPECT_TRUE(imp.has("WARNING: 2 clip(s) overlapped the next clip of their track and end where it begins (one "
                      "that holds the next plays on after it; two that start together share the stretch they "
                      "overlap; a Live track plays one clip at a time): 'a' (A1), 'c' (A1)."));
  // a's curve keeps its values on the timeline: 0.75 where a now ends.
  const auto env = read_volume_envelope(iter_audio_tracks(imp.root()).at(0).second);
  ASSERT_TRUE(env);
  EXPECT_NEAR(sample_envelope(*env, 1.999), 0.75, 1e-3);
  expect_no_overlapping_clips(imp.root());
}

// A line names the first ten clips of many and counts the rest.
TEST(ImportSpeed, ALineOfManyClipsNamesTenAndCountsTheRest) {
  TempDir dir;
  // Thirteen clips, each overlapping the next: all but the last are shortened.
  std::vector<TimelineClip> clips;
  for (int i = 0; i < 13; ++i) {
    std::string name = "c";
    name += std::to_string(i);
    clips.push_back(clip_at(Rational(i), Rational(2), std::nullopt, Rational(0), name));
  }
  FakeReaders r;
  r.timeline.tracks = {{"A1", clips}};
  const Imported imp = import(r, dir, Features{});
  EXPECT_TRUE(imp.has("WARNING: 12 clip(s) overlapped the next clip of their track and end where it begins (one "
                      "that holds the next plays on after it; two that start together share the stretch they "
                      "overlap; a Live track plays one clip at a time): 'c0' (A1), 'c1' (A1), 'c2' (A1), 'c3' (A1), "
                      "'c4' (A1), 'c5' (A1), 'c6' (A1), 'c7' (A1), 'c8' (A1), 'c9' (A1) and 2 more."));
}

TEST(ImportSpeed, APictureClipThatHoldsAnotherPlaysOnAfterIt) {
  TempDir dir;
  // The primary storyline's picture from 0 s to 6 s (media from 10 s, a
  // half-second fade-out), a connected clip over it from 2 s to 3 s, and
  // the next primary clip from 6 s; all offline.
  TimelineClip primary = clip_at(Rational(0), Rational(6), (dir / "gone" / "wide.mov").string(), Rational(10),
                            std::string("wide"));
  primary.fade_out_sec = Rational::of(1, 2);
  const TimelineClip connected =
      clip_at(Rational(2), Rational(1), (dir / "gone" / "close.mov").string(), Rational(0), std::string("close"));
  const TimelineClip next =
      clip_at(Rational(6), Rational(2), (dir / "gone" / "next.mov").string(), Rational(0), std::string("next"));
  FakeReaders r;
  r.timeline.tracks = {{"A1", {clip_at(Rational(0), Rational(8), (dir / "gone" / "a.wav").string())}}};
  r.video = {connected, next, primary};  // lanes come in any order
  const Imported imp = import(r, dir, Features{});
  const auto clips = imp.clips_of(0);
  ASSERT_EQ(clips.size(), 4u);
  struct Want {
    const char *start, *end, *loop_start, *path;
  };
  // At 120 BPM a second is 2 beats; the rest of 'wide' plays its media from
  // 13 s (10 s + the 3 s before it), as the editor shows it.
  const Want want[] = {
      {"0", "4", "10", "wide.mov"},
      {"4", "6", "0", "close.mov"},
      {"6", "12", "13", "wide.mov"},
      {"12", "16", "0", "next.mov"},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(get_val(clips[i], "CurrentStart"), want[i].start);
    EXPECT_EQ(get_val(clips[i], "CurrentEnd"), want[i].end);
    EXPECT_EQ(get_val(clips[i], "Loop/LoopStart"), want[i].loop_start);
    EXPECT_EQ(fs::path(path_of(clips[i])).filename(), want[i].path);
  }
  expect_no_overlapping_clips(imp.root());
  // Three picture clips of the timeline, written in four pieces, are
  // offline; the count of clips is the set's: the four pieces and the
  // sound clip.
  EXPECT_EQ(imp.clips, 5u);
  EXPECT_TRUE(imp.has("WARNING: 3 picture clip(s) of the video reference track reference video that could not be "
                      "found \u2014 they will be offline in Live."));
  EXPECT_THAT(imp.lines, Contains(StartsWith("WARNING: 1 clip(s) overlapped the next clip of their track")));
}

// --- Levels

// Every value of the tracks' volume envelopes.
std::vector<double> volume_values(const pugi::xml_node root) {
  std::vector<double> out;
  for (const auto& [i, track] : iter_audio_tracks(root)) {
    if (const auto points = read_volume_envelope(track)) {
      for (const auto& p : *points) out.push_back(p.value);
    }
  }
  return out;
}

constexpr double VOLUME_MAX = 1.99526238;  // the template's Mixer/Volume range
constexpr double VOLUME_MIN = 0.0003162277571;

TEST(ImportLevels, CurvesAndGainsStayWithinLivesRanges) {
  TempDir dir;
  // +12 dB at its peak (3.98107), and a Premiere level ride reaching 3.438
  // and 5.280 (+14.45 dB), and a constant +26 dB.
  TimelineClip loud = clip_at(Rational(0), Rational(1), std::nullopt, Rational(0), std::string("loud"));
  loud.gain_points = std::vector<ClipKeyframe>{{0.0, 1.0}, {0.5, 3.981071706}, {1.0, 0.0}};
  TimelineClip ride = clip_at(Rational(2), Rational(1), std::nullopt, Rational(0), std::string("ride"));
  ride.gain = 1.0;
  ride.gain_points = std::vector<ClipKeyframe>{{0.0, 1.0}, {0.3, 3.438}, {0.6, 5.280}, {1.0, 1.0}};
  TimelineClip hot = clip_at(Rational(4), Rational(1), std::nullopt, Rational(0), std::string("hot"));
  hot.gain = 19.95262315;  // +26 dB
  TimelineClip unity = clip_at(Rational(6), Rational(1), std::nullopt, Rational(0), std::string("unity"));
  unity.gain = 1.0;
  FakeReaders r;
  r.timeline.tracks = {{"A1", {loud, ride, hot, unity}}};

  const Imported imp = import(r, dir, Features{.clip_gain = true, .volume_automation = true});
  for (double v : volume_values(imp.root())) {
    EXPECT_LE(v, VOLUME_MAX);
    EXPECT_GE(v, VOLUME_MIN);
  }
  const auto clips = imp.clips_of(0);
  // The part above +6 dB rides on the clip gain: 3.981071706 / 1.99526238
  // and 5.280 / 1.99526238.
  EXPECT_NEAR(std::stod(*get_val(clips[0], "SampleVolume")), 1.995262315, 1e-6);
  EXPECT_NEAR(std::stod(*get_val(clips[1], "SampleVolume")), 2.646269, 1e-6);
  EXPECT_NEAR(std::stod(*get_val(clips[2], "SampleVolume")), 15.84893192, 1e-6);  // +24 dB, Live's top
  EXPECT_EQ(get_val(clips[3], "SampleVolume"), "1");
  // The loudest points play as loud as the editor's: clip gain x volume.
  const auto values = volume_values(imp.root());
  EXPECT_NEAR(*std::max_element(values.begin(), values.end()), VOLUME_MAX, 1e-6);
  EXPECT_TRUE(imp.has("Clip gain: 3 clip(s) with gain applied."));
  EXPECT_TRUE(imp.has("WARNING: 1 clip(s) are louder than Live's clip gain (up to +24 dB) and track volume (up to "
                      "+6 dB) can play; the level above was clamped: 'hot' (A1) 2.0 dB."));

  // Volume automation off: the curves are left out, and the report says so.
  TempDir dir2;
  const Imported off = import(r, dir2, Features{.clip_gain = true, .volume_automation = false});
  EXPECT_TRUE(off.has("NOTE: 2 clip(s) lost their gain curve because volume automation is off (their constant gain "
                      "was applied): 'loud' (A1), 'ride' (A1). Turn on volume automation to carry the curves."));
  EXPECT_TRUE(off.has("Clip gain: 1 clip(s) with gain applied."));  // only 'hot' changes the level
  EXPECT_EQ(get_val(off.clips_of(0)[1], "SampleVolume"), "1");

  // Clip gain off: nothing can carry the curve above +6 dB, it is clamped.
  TempDir dir3;
  const Imported no_gain = import(r, dir3, Features{.clip_gain = false, .volume_automation = true});
  for (double v : volume_values(no_gain.root())) EXPECT_LE(v, VOLUME_MAX);
  EXPECT_TRUE(no_gain.has("WARNING: 2 clip(s) are louder than Live's clip gain (up to +24 dB) and track volume (up "
                          "to +6 dB) can play; the level above was clamped: 'loud' (A1) 6.0 dB, 'ride' (A1) 8.5 dB."));
}

TEST(ImportLevels, RealFilesWithGainCurves) {
  // Each reaches above +6 dB in its gain curves (its dump's control points).
  for (const char* name : {"PT_Audio_Levels-noEMCC-noExpTracksAsMultiChannel.aaf", "DR_Audio_Levels.aaf",
                           "MC_Audio_Levels.aaf"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    const Imported imp = import_file(test_support::corpus_dir() / "aaf" / "real" / name, dir,
                                     Features{.clip_gain = true, .volume_automation = true});
    const auto values = volume_values(imp.root());
    EXPECT_FALSE(values.empty());
    for (double v : values) {
      EXPECT_LE(v, VOLUME_MAX);
      EXPECT_GE(v, VOLUME_MIN);
    }
    for (const auto& [i, track] : iter_audio_tracks(imp.root())) {
      for (pugi::xml_node clip : iter_audio_clips(track)) {
        EXPECT_LE(std::stod(*get_val(clip, "SampleVolume")), 15.84893192);
      }
    }
    // Every level fits once the curves ride on the clip gain.
    EXPECT_THAT(imp.lines, ::testing::Not(Contains(HasSubstr("the level above was clamped"))));
  }
}

TEST(ImportLevels, ReportCountsOfAFileWithGainCurves) {
  // DR_Audio_Levels.aaf, as its dump gives it: eight clips on two tracks,
  // each under a two-point curve at unity; six hold a constant gain (6023,
  // 1071198298 and 758350319 over 2^29 on each track: none at unity); two
  // clips of each track carry a real curve (42 and 30 points), and one of
  // the 42-point curves, on a clip without a constant gain, peaks at
  // 1697734912 / 2^29 (+10 dB), above the track volume's +6 dB. The four
  // clips of "Audio 1" play res/1000hz-18dbs16b44.1k.wav, beside the file;
  // "stereo-identif" is nowhere. No clip fades.
  struct Case {
    bool volume_automation;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {false,
       {"Clip gain: 6 clip(s) with gain applied.",
        "NOTE: 4 clip(s) lost their gain curve because volume automation is off (their constant gain was applied): "
        "'1000hz-18dbs16b44' (Audio 1), '1000hz-18dbs16b44' (Audio 1), 'stereo-identif' (Audio 2), "
        "'stereo-identif' (Audio 2). Turn on volume automation to carry the curves.",
        "Fades: 0 clip(s) with fade(s) applied."}},
      // The curve above +6 dB rides on its clip's gain: a seventh clip gain.
      {true,
       {"Clip gain: 7 clip(s) with gain applied.", "Fades: 0 clip(s) with fade(s) applied.",
        "Volume automation: 2 track(s) with envelope applied (incl. clip-gain share from the AAF)."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volume_automation);
    TempDir dir;
    const Imported imp = import_file(test_support::corpus_dir() / "aaf" / "real" / "DR_Audio_Levels.aaf", dir,
                                     Features{.clip_gain = true, .volume_automation = c.volume_automation});
    for (const std::string& line : c.lines) EXPECT_TRUE(imp.has(line)) << line;
    EXPECT_THAT(imp.lines, Contains(StartsWith("Relink: 4 clip(s) linked to media found next to the AAF")));
    EXPECT_THAT(imp.lines, Contains(StartsWith("WARNING: 4 clip(s) reference audio that could not be found")));
    EXPECT_THAT(imp.lines, ::testing::Not(Contains(HasSubstr("the level above was clamped"))));
    EXPECT_EQ(imp.clips, 8u);
  }
}

using ControlPoints = std::vector<std::pair<aaf::StoredRational, aaf::StoredRational>>;

// A gain curve: a varying value of the Amplitude definition through the
// control points (time, value), interpolated as the file's interpolation
// definition `interpolation` (its identifier or name).
aaf::Object amplitude_curve(aaf::File& f, const aaf::Value& interpolation, const ControlPoints& points) {
  aaf::Object curve = f.make("VaryingValue");
  curve.set("Definition", P_AMPLITUDE);
  curve.set("Interpolation", interpolation);
  for (const auto& [time, value] : points) {
    aaf::Object point = f.make("ControlPoint");
    point.set("Time", time);
    point.set("Value", value);
    curve.append("PointList", point);
  }
  return curve;
}

// A gain group of `length` edit units around `input`, with `parameter`.
aaf::Object gain_group(aaf::File& f, const aaf::Object& input, const aaf::Object& parameter, std::int64_t length) {
  aaf::Object group = f.make("OperationGroup");
  group.set("DataDefinition", "Sound");
  group.set("Operation", OP_MONO_GAIN);
  group.set("Length", length);
  group.append("InputSegments", input);
  group.append("Parameters", parameter);
  return group;
}

// Ends `f` with its composition: one sound track "A1" at 25 edit units a
// second, a gap of `gap` edit units and then `clip`.
void close_with_one_clip(aaf::File& f, std::int64_t gap, const aaf::Object& clip) {
  aaf::Object comp = f.make("CompositionMob");
  comp.set("Name", "one clip");
  comp.set("UsageCode", "Usage_TopLevel");
  f.add_mob(comp);
  aaf::Object filler = f.make("Filler");
  filler.set("DataDefinition", "Sound");
  filler.set("Length", gap);
  aaf::Object seq = f.make("Sequence");
  seq.set("DataDefinition", "Sound");
  seq.append("Components", filler);
  seq.append("Components", clip);
  aaf::Object slot = f.make("TimelineMobSlot");
  slot.set("EditRate", aaf::StoredRational{25, 1});
  slot.set("SlotName", "A1");
  slot.set("Segment", seq);
  comp.append("Slots", slot);
  f.close();
}

// A clip from 9 s to 10.92 s with a clip gain of 2 (+6.02 dB) and a gain
// curve from 9.08 s to 10.76 s (0.5, 0.25, 0.5), written as an editor
// writes it: a varying value holds its first point's value before it and
// its last point's after it, so the clip plays at 2 x 0.5 (0 dB) at both
// its edges and at 2 x 0.25 (-6.02 dB) in its middle.
TEST(ImportLevels, ACurveHoldsItsEndValuesUpToTheClipsEdges) {
  TempDir dir;
  const fs::path aaf_path = dir / "late_curve.aaf";
  {
    aaf::File f = aaf::File::create(aaf_path);
    register_standard_defs(f);
    const SourceChain chain = add_external_source(f, (dir / "take.wav").string(), "take", Rational(48000 * 60),
                                                  Rational(48000));
    aaf::Object gain = f.make("ConstantValue");
    gain.set("Definition", P_AMPLITUDE);
    gain.set("Value", aaf::StoredRational{2, 1}, "Rational");
    const aaf::Object curve = amplitude_curve(f, "LinearInterp",
                                              {{aaf::StoredRational{2, 48}, aaf::StoredRational{1, 2}},
                                               {aaf::StoredRational{24, 48}, aaf::StoredRational{1, 4}},
                                               {aaf::StoredRational{44, 48}, aaf::StoredRational{1, 2}}});
    // The clip gain's group around the curve's (a group holds one
    // parameter of a definition).
    const aaf::Object curve_group = gain_group(f, test_support::sound_clip(f, chain, 48), curve, 48);
    close_with_one_clip(f, 225, gain_group(f, curve_group, gain, 48));
  }
  const Imported imp = import_file(aaf_path, dir, Features{.clip_gain = true, .volume_automation = true});
  const pugi::xml_node track = iter_audio_tracks(imp.root()).at(0).second;
  const pugi::xml_node clip = iter_audio_clips(track).at(0);
  // At 120 BPM the clip runs from beat 18 to beat 21.84.
  EXPECT_EQ(get_val(clip, "CurrentStart"), "18");
  EXPECT_EQ(get_val(clip, "CurrentEnd"), "21.84");
  const double clip_gain = std::stod(*get_val(clip, "SampleVolume"));
  const auto envelope = read_volume_envelope(track);
  ASSERT_TRUE(envelope);
  const auto heard_db = [&](double beats) { return 20.0 * std::log10(clip_gain * sample_envelope(*envelope, beats)); };
  EXPECT_NEAR(heard_db(18.0), 0.0, 0.01);     // the clip's start
  EXPECT_NEAR(heard_db(18.08), 0.0, 0.01);    // before the first point (9.08 s)
  EXPECT_NEAR(heard_db(19.92), -6.02, 0.01);  // the middle point
  EXPECT_NEAR(heard_db(21.6), 0.0, 0.01);     // after the last point (10.76 s)
  EXPECT_NEAR(heard_db(21.84), 0.0, 0.01);    // the clip's end
  // Outside the clip the track plays at unity.
  EXPECT_NEAR(sample_envelope(*envelope, 17.0), 1.0, 1e-9);
  EXPECT_NEAR(sample_envelope(*envelope, 23.0), 1.0, 1e-9);
}

// An AAF file of one clip from 1 s to 3 s (25 edit units a second) under a
// gain group whose Amplitude is a varying value of `points` interpolated
// as `interpolation`, a definition registered as Premiere and Media
// Composer name theirs.
struct Interpolation {
  aaf::Auid id;
  std::string name;
};
fs::path write_gain_curve_aaf(const fs::path& path, const Interpolation& interpolation, const ControlPoints& points) {
  aaf::File f = aaf::File::create(path);
  register_standard_defs(f);
  aaf::Object definition = f.make("InterpolationDefinition");
  definition.set("Identification", interpolation.id);
  definition.set("Name", interpolation.name);
  definition.set("Description", "");
  f.register_definition(definition);
  const SourceChain chain =
      add_external_source(f, (path.parent_path() / "take.wav").string(), "take", Rational(48000 * 60), Rational(48000));
  const aaf::Object curve = amplitude_curve(f, interpolation.id, points);
  close_with_one_clip(f, 25, gain_group(f, test_support::sound_clip(f, chain, 50), curve, 50));
  return path;
}

// A gain curve plays as its interpolation defines it, between its control
// points a and b at the share u of the way: Constant va, Linear
// va + (vb - va) u, Log va (vb / va)^u (even in decibels), Power
// sqrt(va^2 + (vb^2 - va^2) u) (even in power); before its first point the
// first value, from its last point on the last one, so that a trimmed clip
// plays the values its edges cut from the curve. What Live plays is the
// clip's gain times the track's volume envelope; the expected levels are
// the formulas worked out, in dB.
TEST(ImportLevels, AGainCurvePlaysAsItsInterpolationDefinesIt) {
  const Interpolation constant{INTERP_CONSTANT, "ConstantInterp"};
  const Interpolation linear{INTERP_LINEAR, "LinearInterp"};
  const Interpolation log{aaf::Auid::parse("15829ec3-1f24-458a-960d-c65bb23c2aa1"), "LogInterp"};
  const Interpolation power{aaf::Auid::parse("c09153f7-bd18-4e5a-ad09-cbdd654fa001"), "PowerInterp"};
  const Interpolation bezier{aaf::Auid::parse("df394eda-6ac6-4566-8dbe-f28b0bdd781a"), "AvidBezierInterpolator"};
  using R = aaf::StoredRational;
  struct Case {
    const char* what;
    Interpolation interpolation;
    ControlPoints points;
    std::vector<std::pair<double, double>> heard;  // share of the clip, dB
    bool noted;                                    // the report says the interpolation is not known
  };
  const Case cases[] = {
      // 0.5 up to 60 % of the clip, then 1.8; linear would give +3.38 dB
      // halfway.
      {"constant", constant, {{R{1, 5}, R{1, 2}}, {R{3, 5}, R{9, 5}}},
       {{0.0, -6.0206}, {0.5, -6.0206}, {0.595, -6.0206}, {0.605, 5.1055}, {1.0, 5.1055}}, false},
      // A trimmed clip: 0.25 at -0.5 and 2.0 at 1.5, so 0.6875 at its start
      // and 1.5625 at its end.
      {"linear, its points outside the clip", linear, {{R{-1, 2}, R{1, 4}}, {R{3, 2}, R{2, 1}}},
       {{0.0, -3.2545}, {0.5, 1.0231}, {1.0, 3.8764}}, false},
      {"log", log, {{R{0, 1}, R{1, 2}}, {R{1, 1}, R{3, 2}}},
       {{0.0, -6.0206}, {0.25, -3.6350}, {0.5, -1.2494}, {0.75, 1.1362}, {1.0, 3.5218}}, false},
      {"power", power, {{R{0, 1}, R{1, 2}}, {R{1, 1}, R{3, 2}}},
       {{0.0, -6.0206}, {0.25, -1.2494}, {0.5, 0.9691}, {0.75, 2.4304}, {1.0, 3.5218}}, false},
      {"an interpolation this import does not know: linear", bezier, {{R{0, 1}, R{1, 2}}, {R{1, 1}, R{3, 2}}},
       {{0.5, 0.0}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path aaf_path = write_gain_curve_aaf(dir / "curve.aaf", c.interpolation, c.points);
    const Imported imp = import_file(aaf_path, dir, Features{.clip_gain = true, .volume_automation = true});
    const pugi::xml_node track = iter_audio_tracks(imp.root()).at(0).second;
    const pugi::xml_node clip = iter_audio_clips(track).at(0);
    // At 120 BPM the clip runs from beat 2 to beat 6.
    ASSERT_EQ(get_val(clip, "CurrentStart"), "2");
    ASSERT_EQ(get_val(clip, "CurrentEnd"), "6");
    const double clip_gain = std::stod(get_val(clip, "SampleVolume").value_or("1"));
    const auto envelope = read_volume_envelope(track);
    ASSERT_TRUE(envelope);
    for (const auto& [share, db] : c.heard) {
      const double beats = 2.0 + 4.0 * share;
      EXPECT_NEAR(20.0 * std::log10(clip_gain * sample_envelope(*envelope, beats)), db, 0.01) << share;
    }
    const std::string note =
        "NOTE: gain or pan curves interpolated as 'AvidBezierInterpolator', which this import does not know, were "
        "read as straight lines between their points.";
    EXPECT_EQ(imp.has(note), c.noted);
  }
}

// --- Real files

fs::path real_aaf(const std::string& name) { return test_support::corpus_dir() / "aaf" / "real" / name; }

TEST(ImportRealFiles, AudioWarpClipsKeepTheirPlace) {
  // Eight sound tracks, each a 100-frame "Audio Warp" group at 25 fps over
  // 121 frames of 30 fps media from frame 6514 (pyaaf2 reads the sequences'
  // _MIXMATCH_RATE_NUM 30), and a picture track with the same "Motion
  // Control" group.
  const std::vector<TimelineClip> picture = read_aaf_video(real_aaf("MC_Audio_Warp.aaf"));
  ASSERT_EQ(picture.size(), 1u);
  EXPECT_EQ(picture[0].dur_sec, Rational(4));
  EXPECT_EQ(picture[0].src_off_sec, Rational::of(6514, 30));
  TempDir dir;
  const Imported imp = import_file(real_aaf("MC_Audio_Warp.aaf"), dir, Features{});
  const auto all_tracks = collect_session_clips(imp.root(), 120.0, SR, true);
  // Each sound track plays one channel of the movie, which Live gets as a
  // file of that channel alone: none of them shows the picture, so the
  // picture reference track comes first, the movie at its place.
  ASSERT_EQ(all_tracks.size(), 9u);
  EXPECT_EQ(all_tracks[0].name, "Video");
  ASSERT_EQ(all_tracks[0].clips.size(), 1u);
  EXPECT_EQ(all_tracks[0].clips[0].dur, 192000);
  EXPECT_TRUE(imp.has("Video: picture reference track imported (muted \u2014 the image follows in Live's video "
                      "window; audio runs on the audio tracks)."));
  const std::span<const SessionTrack> tracks(all_tracks.data() + 1, all_tracks.size() - 1);
  for (const auto& track : tracks) {
    ASSERT_EQ(track.clips.size(), 1u) << track.name;
    EXPECT_EQ(track.clips[0].off, 0);
    EXPECT_EQ(track.clips[0].dur, 192000) << track.name;  // 100 frames at 25 fps
    EXPECT_NEAR(track.clips[0].src_off_sec * SR, 6514.0 / 30.0 * SR, 0.5) << track.name;  // within a sample
    EXPECT_FALSE(track.clips[0].warped);  // the media plays at its own speed
  }
  // The tracks are A1 to A8 (their PhysicalTrackNumber), each needing its
  // channel 1 to 8 (the master mob slots' numbers) of the offline movie.
  EXPECT_EQ(tracks[0].name, "A1");
  EXPECT_EQ(tracks[7].name, "A8");
  EXPECT_THAT(imp.lines, Contains(StartsWith("WARNING: 8 clip(s) play one channel of a file that could not be found: "
                                             "'bbb_sunflower_1080p_30fps_normal' (A1) channel 1 of "
                                             "'bbb_sunflower_1080p_30fps_normal.mp4'")));
  EXPECT_THAT(imp.lines, Contains(StartsWith("WARNING: 8 clip(s) reference audio that could not be found")));
}

TEST(ImportRealFiles, EmptyResultsSayWhy) {
  struct Case {
    const char* file;
    std::vector<std::string> notes;
  };
  const Case cases[] = {
      // Its one sound clip is the alternate of a selector that plays a
      // filler (the dump's one Selector with one SourceClip).
      {"MC_Clip_Mute.aaf",
       {"NOTE: 1 clip(s) are muted in the editor (a selector that plays nothing in their place) and were not "
        "imported.",
        "NOTE: The timeline has no audio clip to import; the new set has no audio tracks."}},
      // A picture slot without components and two markers.
      {"DR_Markers.aaf",
       {"NOTE: The timeline has no audio clip to import (its composition holds only picture, timecode or markers); "
        "the new set has no audio tracks."}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const Imported imp = import_file(real_aaf(c.file), dir, Features{});
    EXPECT_EQ(imp.starting("NOTE: "), c.notes) << c.file;
    EXPECT_EQ(imp.clips, 0u);
  }
}

TEST(ImportRealFiles, PanLineNamesTheProducerFromTheIdentification) {
  // The products as the dumps' Identification lines give them.
  const std::pair<const char*, const char*> cases[] = {
      {"MC_Fades.aaf", "Pan: no pan data in this AAF (written by Avid Media Composer 23.12)."},
      {"PT_Fades.aaf", "Pan: no pan data in this AAF (written by ProTools)."},
      {"PR_Fades.aaf", "Pan: no pan data in this AAF (written by Premiere Pro)."},
      {"DR_Audio_Levels.aaf",
       "Pan: no pan data in this AAF. (DaVinci Resolve does not export pan \u2014 a known Resolve limitation; "
       "Nuendo/Pro Tools AAFs carry it.)"},
  };
  for (const auto& [file, line] : cases) {
    TempDir dir;
    const Imported imp = import_file(real_aaf(file), dir, Features{});
    EXPECT_EQ(imp.starting("Pan: "), std::vector<std::string>{line}) << file;
  }
}

TEST(ImportRealFiles, SampleReferencesCarryEachFilesOwnLengthAndRate) {
  struct Case {
    const char* file;
    const char *frames, *rate;
  };
  const Case cases[] = {
      // Raw 16-bit PCM embedded in the file: 64000 bytes at 16000/1 (its
      // dump's essence size and PCMDescriptor), extracted to a WAV here.
      {"PT_PCM_Internal.aaf", "32000", "16000"},
      // A WAV relinked from res/ beside the file: Length=132300 at 44100/1.
      {"PT_WAV_External.aaf", "132300", "44100"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const Imported imp = import_file(real_aaf(c.file), dir, Features{});
    const auto clips = imp.clips_of(0);
    ASSERT_FALSE(clips.empty()) << c.file;
    for (pugi::xml_node clip : clips) {
      EXPECT_EQ(get_val(clip, "SampleRef/DefaultDuration"), c.frames) << c.file;
      EXPECT_EQ(get_val(clip, "SampleRef/DefaultSampleRate"), c.rate) << c.file;
    }
    // Still recognised as a set Live never saved.
    EXPECT_TRUE(is_unopened_import(imp.root())) << c.file;
  }
}

TEST(ImportReport, PictureClipsAreCountedApart) {
  TempDir dir;
  FakeReaders r;
  TimelineClip audio = clip_at(Rational(0), Rational(2), (dir / "gone" / "a.wav").string());
  r.timeline.tracks = {{"A1", {audio}}};
  // Three picture clips with dissolves between them, all offline.
  for (int i = 0; i < 3; ++i) {
    TimelineClip v = clip_at(Rational(2 * i), Rational(2), (dir / "gone" / fmt::format("v{}.mov", i)).string());
    v.fade_in_sec = Rational::of(1, 2);
    v.fade_out_sec = Rational::of(1, 2);
    r.video.push_back(v);
  }
  const Imported imp = import(r, dir, Features{});
  EXPECT_TRUE(imp.has("Fades: 0 clip(s) with fade(s) applied."));  // the dissolves are the picture's
  EXPECT_THAT(imp.lines, Contains(StartsWith("WARNING: 1 clip(s) reference audio that could not be found")));
  EXPECT_TRUE(imp.has("WARNING: 3 picture clip(s) of the video reference track reference video that could not be "
                      "found \u2014 they will be offline in Live."));
  for (pugi::xml_node clip : imp.clips_of(0)) EXPECT_EQ(get_val(clip, "Fades/FadeInLength"), "0");
}

// The level keyframes of a Premiere XML item are reported as what the set
// holds of them. Two items of a one-second WAV on one track at 25 fps: the
// first (frames 0-100) rises from silence to 0.5 over 10 frames, holds and
// falls back over the last 10 (4 keyframes: a clip gain of 0.5 and edge
// fades); the second (frames 100-200) dips from 1 to 0.5 and back (3
// keyframes: a gain curve, which only a track's volume envelope carries).
TEST(ImportReport, LevelKeyframesSayWhatTheSetHoldsOfThem) {
  TempDir dir;
  const fs::path wav = test_support::write_channels(dir / "media" / "take.wav", 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                                                    48000 * 8);
  const auto item = [&](const std::string& id, int start, int end, const std::string& keyframes) {
    return fmt::format(
        "<clipitem id=\"{0}\"><start>{1}</start><end>{2}</end><in>{1}</in><file id=\"f1\"><pathurl>"
        "file://localhost{3}</pathurl></file><filter><effect><effectid>audiolevels</effectid><parameter>"
        "<parameterid>level</parameterid>{4}</parameter></effect></filter></clipitem>",
        id, start, end, wav.generic_string(), keyframes);
  };
  const auto keyframe = [](int when, const char* level) {
    return fmt::format("<keyframe><when>{}</when><value>{}</value></keyframe>", when, level);
  };
  const fs::path xml = write_premiere_xml(
      dir / "levels.xml",
      "<track>" +
          item("ramp", 0, 100, keyframe(0, "0") + keyframe(10, "0.5") + keyframe(90, "0.5") + keyframe(100, "0")) +
          item("dip", 100, 200, keyframe(100, "1") + keyframe(150, "0.5") + keyframe(200, "1")) + "</track>");
  struct Case {
    bool clip_gain, fades, volume_automation;
    std::vector<std::string> lines;  // the lines of the report about the keyframes and volume automation
  };
  const Case cases[] = {
      {false, false, false, {}},
      {true, false, false, {"Volume keyframes: 4 keyframe(s) mapped to clip gain."}},
      {false, true, false, {"Volume keyframes: 4 keyframe(s) mapped to edge fades."}},
      {true, true, false, {"Volume keyframes: 4 keyframe(s) mapped to clip gain and edge fades."}},
      {false, false, true,
       {"Volume keyframes: 3 keyframe(s) mapped to the tracks' volume envelopes.",
        "Volume automation: 1 track(s) with envelope applied (incl. clip-gain share from the XML)."}},
      {true, true, true,
       {"Volume keyframes: 7 keyframe(s) mapped to clip gain, edge fades and the tracks' volume envelopes.",
        "Volume automation: 1 track(s) with envelope applied (incl. clip-gain share from the XML)."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("clip gain {}, fades {}, volume automation {}", c.clip_gain, c.fades,
                             c.volume_automation));
    TempDir out;
    const Features features{.video = false,
                            .markers = false,
                            .clip_gain = c.clip_gain,
                            .fades = c.fades,
                            .crossfades = false,
                            .volume_automation = c.volume_automation,
                            .pan = false,
                            .colors = false};
    const Imported imp = import_file(xml, out, features);
    std::vector<std::string> lines = imp.starting("Volume keyframes: ");
    for (const std::string& line : imp.starting("Volume automation: ")) lines.push_back(line);
    EXPECT_EQ(lines, c.lines);
  }
}

// The volume automation line names the kind of file the curves came from,
// as the relink line does.
TEST(ImportReport, VolumeAutomationNamesTheInputsKind) {
  const std::pair<const char*, const char*> kinds[] = {{"in.aaf", "AAF"}, {"in.xml", "XML"}, {"in.fcpxml", "FCPXML"}};
  for (const auto& [input, kind] : kinds) {
    SCOPED_TRACE(input);
    TempDir dir;
    FakeReaders r;
    TimelineClip clip = clip_at(Rational(0), Rational(2), std::nullopt, Rational(0), std::string("ride"));
    clip.gain_points = std::vector<ClipKeyframe>{{0.0, 1.0}, {0.5, 0.5}, {1.0, 1.0}};
    r.timeline.tracks = {{"A1", {clip}}};
    const Imported imp = import(r, dir, Features{}, input);
    EXPECT_EQ(imp.starting("Volume automation: "),
              std::vector<std::string>{std::string("Volume automation: 1 track(s) with envelope applied (incl. "
                                                   "clip-gain share from the ") +
                                       kind + ")."});
  }
}

}  // namespace
}  // namespace velmora
