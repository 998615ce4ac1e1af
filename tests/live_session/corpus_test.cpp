// Every real AAF file with sound imports into a set that passes the
// validator, and the set read back through the Live Set loader gives the
// clips the timeline reader found in the file (the reader's own test checks
// those against the independent reader's dumps).
#include <gtest/gtest.h>

#include <sndfile.h>

#include <set>

#include "tests/live_session/test_util.hpp"
#include "velmora/validate/validate.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> corpus_aafs() { return test_support::corpus_files("aaf/real", ".aaf"); }

std::int64_t samples(const Rational& sec) {
  return *to_int64((sec * Rational(SR)).round_half_even());
}

TEST(CorpusImport, EveryRealAafWithSoundImportsAndReadsBack) {
  int imported = 0;
  int extracted_clips = 0;
  for (const fs::path& aaf : corpus_aafs()) {
    SCOPED_TRACE(aaf.filename().string());
    std::vector<TimelineTrack> expected;
    try {
      expected = read_aaf_timeline(aaf);
    } catch (const std::exception&) {
      continue;  // refused by the reader (its own test holds the sentences)
    }
    std::size_t clip_count = 0;
    for (const auto& t : expected) clip_count += t.clips.size();
    if (clip_count == 0) continue;

    TempDir dir;
    const fs::path out = dir / "Project" / "Imported.als";
    std::size_t written = 0;
    bool picture = false;
    {
      CapturedLines lines;
      written = create_new_session(aaf, out, {.bpm = 120.0});
      for (const auto& line : lines.lines) EXPECT_FALSE(line.starts_with("WARNING: self-check")) << line;
      picture = lines.has_prefix("Video: picture reference track imported");
    }
    ++imported;
    if (picture) {
      std::vector<TimelineTrack> with_picture{TimelineTrack{"Video", read_aaf_video(aaf)}};
      for (TimelineTrack& track : expected) with_picture.push_back(std::move(track));
      expected = std::move(with_picture);
    }
    clip_count += picture ? expected.front().clips.size() : 0;
    EXPECT_EQ(written, clip_count);
    EXPECT_EQ(validate_als(out, true, picture ? std::set<int>{0} : std::set<int>{}), std::vector<std::string>{});

    const pugi::xml_document doc = load_als(out);
    expect_no_overlapping_clips(doc.document_element());
    const auto tracks = collect_session_clips(doc.document_element(), *read_tempo(doc.document_element()), SR, true);
    ASSERT_EQ(tracks.size(), expected.size());
    for (size_t t = 0; t < tracks.size(); ++t) {
      ASSERT_EQ(tracks[t].clips.size(), expected[t].clips.size()) << "track " << t;
      if (!expected[t].name.empty()) {
        EXPECT_EQ(tracks[t].name, expected[t].name);
      }
      std::vector<TimelineClip> want = expected[t].clips;
      std::stable_sort(want.begin(), want.end(),
                       [](const TimelineClip& a, const TimelineClip& b) { return a.start_sec < b.start_sec; });
      for (size_t c = 0; c < want.size(); ++c) {
        SCOPED_TRACE("track " + std::to_string(t) + " clip " + std::to_string(c));
        const AlsClip& got = tracks[t].clips[c];
        EXPECT_EQ(got.off, samples(want[c].start_sec));
        // Start and end are whole samples on the timeline; the length is
        // their difference (a clip of fractional samples rounds at both ends).
        EXPECT_EQ(got.off + got.dur, samples(want[c].start_sec + want[c].dur_sec));
        EXPECT_NEAR(got.src_off_sec * SR, (want[c].src_off_sec + want[c].xfade_pre_sec).to_double() * SR, 0.5);
        EXPECT_NEAR(got.fade_in_sec, want[c].fade_in_sec.to_double(), 1e-9);
        EXPECT_NEAR(got.fade_out_sec, want[c].fade_out_sec.to_double(), 1e-9);
        EXPECT_NEAR(got.gain, want[c].gain_points.empty() ? want[c].gain.value_or(1.0) : got.gain, 1e-9);
        // Audio extracted from the file lies in the project and opens.
        if (got.path && got.path->starts_with((dir / "Project" / "Samples" / "Imported").generic_string())) {
          SF_INFO info{};
          SNDFILE* f = sf_open(got.path->c_str(), SFM_READ, &info);
          EXPECT_NE(f, nullptr) << *got.path;
          if (f) {
            EXPECT_GT(info.frames, 0);
            sf_close(f);
          }
          ++extracted_clips;
        }
      }
    }
  }
  EXPECT_GE(imported, 29);
  EXPECT_GE(extracted_clips, 4);  // the four files that embed their audio
}

// An import is reproducible: the same timeline imported again to the same
// place gives a set of the same bytes (the gzip header carries no time
// stamp), with audio extracted from the file and every feature on.
TEST(CorpusImport, TheSameFileImportedAgainGivesTheSameBytes) {
  Features all;
  all.markers = all.clip_gain = all.fades = all.crossfades = all.pan = all.volume_automation = all.colors = true;
  for (const char* name : {"PR_WAV_Internal.aaf", "MC_Fades.aaf", "MC_Markers.aaf"}) {
    SCOPED_TRACE(name);
    const fs::path aaf = test_support::corpus_path("aaf/real") / name;
    TempDir dir;
    const fs::path out = dir / "Project" / "Imported.als";
    std::string bytes[2];
    for (std::string& b : bytes) {
      CapturedLines quiet;
      create_new_session(aaf, out, {.bpm = 120.0, .features = all});
      b = test_support::read_file(out);
      fs::remove_all(dir / "Project");
    }
    ASSERT_GE(bytes[0].size(), 10u);
    EXPECT_EQ(bytes[0].substr(4, 4), std::string(4, '\0'));  // MTIME: no time stamp
    EXPECT_TRUE(bytes[0] == bytes[1]);
  }
}

}  // namespace
}  // namespace velmora
