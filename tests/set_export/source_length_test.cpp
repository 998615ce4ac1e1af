// The length a source's descriptor gives is its file's: the file's own when
// it is here, else the one the set records; a clip that reaches past the end
// of its file is cut there.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/aaf/aaf.hpp"
#include "support.hpp"
#include "tests/support/described_media.hpp"
#include "tests/support/sound_files.hpp"
#include "velmora/aaf_reader/aaf_reader.hpp"
#include "velmora/set_export/set_export.hpp"

namespace velmora {
namespace {

using namespace testing;

struct Exported {
  std::vector<std::string> lines;
  std::vector<test_support::Described> media;
  std::vector<TimelineClip> clips;
};

Exported export_set(const TempDir& dir, const ClipFixture& clip) {
  const fs::path als = write_set(dir / "s.als", SetFixture{.tracks = {TrackFixture{.name = "A", .clips = {clip}}}});
  const fs::path aaf = dir / "s.aaf";
  Exported x;
  x.lines = captured([&] { set_export(als, aaf, {.bpm = 120.0}); });
  EXPECT_EQ(check_sequences(aaf), std::vector<std::string>{});
  x.media = test_support::described_media(aaf);
  for (const TimelineTrack& t : read_aaf_timeline(aaf)) x.clips.insert(x.clips.end(), t.clips.begin(), t.clips.end());
  return x;
}

// At 120 BPM a beat is half a second.
TEST(SourceLength, IsTheFilesOwnAndClipsEndWithTheirFile) {
  struct Case {
    const char* what;
    bool here;                // the file exists, with `frames` at `rate`
    std::uint32_t frames, rate;
    ClipFixture clip;         // its path is set below
    std::int64_t length;      // the descriptor's Length
    const char* sample_rate;  // the descriptor's SampleRate
    Rational dur;             // the clip's length, read back
  };
  const Case cases[] = {
      // Pulled out to 4 s over a 2 s loop of a file of 2 s that is not here:
      // the set's own record of it stands, and the clip ends with it.
      {"missing, looped past its end", false, 0, 0,
       ClipFixture{.start = 0, .end = 8, .default_duration = "88200", .default_sample_rate = "44100", .loop_end = 2.0},
       88200, "44100/1", Rational(2)},
      // A 96 kHz file of 96001 frames, whose length the set misremembers:
      // the file's own, and the clip ends at its last whole sample at 48 kHz.
      {"here at 96 kHz, looped past its end", true, 96001, 96000,
       ClipFixture{.start = 0, .end = 8, .default_duration = "480000", .loop_end = 1.0}, 96001, "96000/1",
       Rational(1)},
      // A clip inside its file keeps its length; the file's length stands.
      {"here, inside its file", true, 96000, 48000, ClipFixture{.start = 0, .end = 2}, 96000, "48000/1",
       Rational(1)},
      // The template's length of a set the import made says nothing of the
      // file: the source is as long as the clip needs.
      {"missing, placeholder length", false, 0, 0, ClipFixture{.start = 0, .end = 4, .unopened = true}, 96000,
       "48000/1", Rational(2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ClipFixture clip = c.clip;
    clip.path = (dir / (c.here ? "kick.wav" : "gone/kick.wav")).string();
    if (c.here) write_wav_frames(clip.path, c.frames, c.rate);
    const Exported x = export_set(dir, clip);
    ASSERT_EQ(x.media.size(), 1u);
    EXPECT_EQ(x.media[0].length, c.length);
    EXPECT_EQ(x.media[0].rate, c.sample_rate);
    ASSERT_EQ(x.clips.size(), 1u);
    EXPECT_EQ(x.clips[0].start_sec, Rational(0));
    EXPECT_EQ(x.clips[0].dur_sec, c.dur);
    EXPECT_EQ(x.clips[0].src_off_sec, Rational(0));
  }
}

// An Ogg Vorbis file of 88617 frames at 44.1 kHz, as a full decode counts
// them (`ffmpeg -i take.ogg -f s16le - | wc -c`: 354468 bytes of two
// 16-bit channels) and Live records them; the converter's stated 2.01 s
// would be 88641. Its source is that long, and a clip pulled out over it
// ends with it: at its last whole sample at 48 kHz, 96453.
TEST(SourceLength, AnOggVorbisFileIsAsLongAsItsDecodedFrames) {
  if (!test_support::writes_sound_format(SF_FORMAT_OGG | SF_FORMAT_VORBIS)) {
    GTEST_SKIP() << "this sound-file library does not write Ogg Vorbis";
  }
  TempDir dir;
  const fs::path ogg = test_support::write_channels(dir / "take.ogg", 2, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 88617, 44100);
  const Exported x = export_set(dir, ClipFixture{.start = 0,
                                                 .end = 8,
                                                 .path = ogg.string(),
                                                 .default_duration = "88617",
                                                 .default_sample_rate = "44100",
                                                 .loop_end = 1.0});
  ASSERT_EQ(x.media.size(), 1u);
  EXPECT_EQ(x.media[0].length, 88617);
  EXPECT_EQ(x.media[0].rate, "44100/1");
  ASSERT_EQ(x.clips.size(), 1u);
  EXPECT_EQ(x.clips[0].dur_sec, Rational::of(96453, 48000));
}

TEST(SourceLength, TheLoopWarningCountsTheClipsCutAtTheirFilesEnd) {
  TempDir dir;
  write_wav_frames(dir / "long.wav", 48000 * 10, 48000);
  // Both pulled out to 4 s over a loop of 1 s: one reaches past the end of
  // its file of 2 s, the other plays within its file of 10 s.
  const ClipFixture past{
      .start = 0, .end = 8, .path = (dir / "gone.wav").string(), .default_duration = "96000", .loop_end = 1.0};
  const ClipFixture within{.start = 0, .end = 8, .path = (dir / "long.wav").string(), .loop_end = 1.0};
  const SetFixture set{
      .tracks = {TrackFixture{.name = "A", .clips = {past}}, TrackFixture{.name = "B", .clips = {within}}}};
  const fs::path als = write_set(dir / "s.als", set);
  const std::vector<std::string> lines = captured([&] { set_export(als, dir / "s.aaf", {.bpm = 120.0}); });
#if defined(__APPLE__)
  const std::string keys = "Cmd+J";
#else
  const std::string keys = "Ctrl+J";
#endif
  const std::string warning =
      "WARNING: 2 looped clip(s) are pulled out longer than their loop region \u2014 only ONE pass is exported, so "
      "the repeats become other file material; 1 of them reach past the end of their file and were cut there, so "
      "they end early. Consolidate them (" + keys + ") in Ableton before exporting to bake in the loops.";
  EXPECT_EQ(std::count(lines.begin(), lines.end(), warning), 1);
  std::vector<Rational> durations;
  for (const TimelineTrack& t : read_aaf_timeline(dir / "s.aaf")) {
    for (const TimelineClip& c : t.clips) durations.push_back(c.dur_sec);
  }
  EXPECT_EQ(durations, (std::vector<Rational>{Rational(2), Rational(4)}));
}

}  // namespace
}  // namespace velmora
