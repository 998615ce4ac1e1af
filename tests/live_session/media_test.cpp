// Clip media: MXF and video-borne audio converted with the real converter,
// collection into the project, and where the project folder begins.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process/process.hpp"
#include "tests/live_session/test_util.hpp"
#include "velmora/live_session/internal.hpp"
#include "velmora/live_set/internal.hpp"

namespace velmora {
namespace {

using live_set_internal::clip_filepath;

namespace fs = std::filesystem;

#ifdef _WIN32
// No Windows build of the converter reaches the build machines; one on the
// search path is used, and without one these tests are skipped.
const fs::path FFMPEG = process::find_in_search_path("ffmpeg").value_or(fs::path());
#else
const fs::path FFMPEG = "/usr/bin/ffmpeg";
#endif

void write_bytes(const fs::path& p, std::size_t n) {
  fs::create_directories(p.parent_path());
  test_support::write_file(p, std::string(n, 'a'));
}

// A file of `n` bytes (at least 12) that begins as a WAV file does: only
// audio and video are collected.
void write_wav_bytes(const fs::path& p, std::size_t n) {
  fs::create_directories(p.parent_path());
  test_support::write_file(p, std::string("RIFF\x04\0\0\0WAVE", 12) + std::string(n - 12, 'a'));
}

struct Outcome {
  std::vector<std::string> lines;
  std::vector<std::string> steps;
  pugi::xml_document doc;
  std::vector<std::optional<std::string>> paths() const {
    std::vector<std::optional<std::string>> out;
    for (const auto& [i, t] : iter_audio_tracks(doc.document_element())) {
      for (pugi::xml_node c : iter_audio_clips(t)) out.push_back(clip_filepath(c));
    }
    return out;
  }
};

Outcome run_import(const FakeReaders& r, const fs::path& input, const fs::path& out, Features f = Features{},
               bool collect = false) {
  Outcome run;
  CapturedLines lines;
  create_new_session(r, input, out, {.bpm = 120.0, .features = f, .collect_media = collect});
  run.lines = lines.lines;
  run.steps = lines.steps;
  run.doc.reset(load_als(out));
  return run;
}

TEST(Collection, EachSourceCopiedOnceUnderAFreeName) {
  TempDir dir;
  write_wav_bytes(dir / "a" / "x.wav", 12345678);
  write_wav_bytes(dir / "b" / "x.wav", 16);
  write_bytes(dir / "P" / "Samples" / "Imported" / "x.wav", 3);  // already there before
#ifndef _WIN32
  ::chmod((dir / "a" / "x.wav").c_str(), 0640);
#endif
  FakeReaders r;
  r.timeline.tracks = {TimelineTrack{"A",
                                     {clip_at(Rational(0), Rational(1), (dir / "a" / "x.wav").string()),
                                      clip_at(Rational(1), Rational(1), (dir / "a" / "x.wav").string()),
                                      clip_at(Rational(2), Rational(1), (dir / "b" / "x.wav").string()),
                                      clip_at(Rational(3), Rational(1), (dir / "a" / "gone.wav").string())}}};
  const Outcome run = run_import(r, dir / "in.aaf", dir / "P" / "S.als", Features{}, true);
  const fs::path imported = dir / "P" / "Samples" / "Imported";
  // The set names them as Live does, with "/" between the names.
  EXPECT_THAT(run.paths(), ::testing::ElementsAre((imported / "x 2.wav").generic_string(),
                                                  (imported / "x 2.wav").generic_string(),
                                                  (imported / "x 3.wav").generic_string(),
                                                  (dir / "a" / "gone.wav").generic_string()));
  EXPECT_EQ(std::count_if(run.lines.begin(), run.lines.end(),
                          [](const std::string& l) { return l.starts_with("Collecting: x.wav"); }),
            2);
  EXPECT_THAT(run.lines, ::testing::Contains("Collecting: x.wav (12.3 MB) \u2026"));
  // The window's progress names the file being copied.
  std::vector<std::string> collecting;
  std::copy_if(run.steps.begin(), run.steps.end(), std::back_inserter(collecting),
               [](const std::string& s) { return s.starts_with("Collecting media"); });
  EXPECT_THAT(collecting, ::testing::ElementsAre("Collecting media: media file 1 of 2: x.wav",
                                                 "Collecting media: media file 2 of 2: x.wav"));
  EXPECT_EQ(fs::file_size(imported / "x 2.wav"), 12345678u);
  EXPECT_EQ(fs::file_size(imported / "x.wav"), 3u) << "the file that was there is untouched";
  EXPECT_EQ(fs::last_write_time(imported / "x 2.wav"), fs::last_write_time(dir / "a" / "x.wav"));
  EXPECT_EQ(fs::status(imported / "x 2.wav").permissions(), fs::status(dir / "a" / "x.wav").permissions());
  EXPECT_THAT(run.lines, ::testing::Contains("Media: 2 referenced media file(s) (12.3 MB) collected into "
                                             "Samples/Imported \u2014 the project folder is self-contained."));
  EXPECT_THAT(run.lines, ::testing::Contains(::testing::StartsWith("WARNING: 1 clip(s) reference audio that could "
                                                                   "not be found")));
  // Progress lines are shown, not reported.
  std::ifstream report(dir / "P" / "S Report.txt");
  std::stringstream text;
  text << report.rdbuf();
  EXPECT_THAT(text.str(), ::testing::HasSubstr("Media: 2 referenced media file(s)"));
  EXPECT_THAT(text.str(), ::testing::Not(::testing::HasSubstr("Collecting:")));
}

// Sources whose names differ only in letter case take numbered names: the
// project must stay whole when it is moved to macOS or Windows, which fold
// case.
TEST(Collection, NamesThatDifferOnlyInCaseGetNumbers) {
  TempDir dir;
  write_wav_bytes(dir / "a" / "Kick.wav", 100);
  write_wav_bytes(dir / "b" / "kick.WAV", 200);
  FakeReaders r;
  r.timeline.tracks = {TimelineTrack{"A",
                                     {clip_at(Rational(0), Rational(1), (dir / "a" / "Kick.wav").string()),
                                      clip_at(Rational(1), Rational(1), (dir / "b" / "kick.WAV").string())}}};
  const Outcome run = run_import(r, dir / "in.aaf", dir / "P" / "S.als", Features{}, true);
  const fs::path imported = dir / "P" / "Samples" / "Imported";
  EXPECT_THAT(run.paths(),
              ::testing::ElementsAre((imported / "Kick.wav").generic_string(), (imported / "kick 2.WAV").generic_string()));
  EXPECT_EQ(fs::file_size(imported / "Kick.wav"), 100u);
  EXPECT_EQ(fs::file_size(imported / "kick 2.WAV"), 200u);
}

#ifndef _WIN32
TEST(Collection, UnreadableSourceKeepsItsPathAndIsReported) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempDir dir;
  write_bytes(dir / "locked.wav", 10);
  fs::permissions(dir / "locked.wav", fs::perms::none);
  FakeReaders r;
  r.timeline.tracks = {TimelineTrack{"A", {clip_at(Rational(0), Rational(1), (dir / "locked.wav").string())}}};
  const Outcome run = run_import(r, dir / "in.aaf", dir / "P" / "S.als", Features{}, true);
  EXPECT_THAT(run.paths(), ::testing::ElementsAre((dir / "locked.wav").string()));
  EXPECT_TRUE(fs::is_directory(dir / "P" / "Samples" / "Imported"));
  EXPECT_TRUE(fs::is_empty(dir / "P" / "Samples" / "Imported")) << "no partial copy left";
  EXPECT_THAT(run.lines, ::testing::Contains(::testing::StartsWith("WARNING: 1 file(s) could not be collected")));
}
#endif

TEST(Collection, InsideTheProjectIsDecidedOnResolvedPaths) {
  TempDir dir;
  write_bytes(dir / "P" / "Samples" / "Imported" / "in.wav", 4);
  write_bytes(dir / "outside.wav", 4);
  if (const auto why = test_support::make_symlink(dir / "P", dir / "link-to-P", true)) GTEST_SKIP() << *why;
  const fs::path project = dir / "P";
  struct Case {
    fs::path path;
    bool inside;
  };
  for (const Case& c : {Case{project / "Samples" / "Imported" / "in.wav", true},
                        Case{dir / "P" / "Samples" / ".." / "Samples" / "Imported" / "in.wav", true},
                        Case{fs::path(project.string() + "//Samples///Imported/in.wav"), true},
                        Case{dir / "link-to-P" / "Samples" / "Imported" / "in.wav", true},
                        Case{dir / "outside.wav", false}, Case{dir / "P2" / "x.wav", false}}) {
    EXPECT_EQ(live_session_internal::inside_folder(c.path, project), c.inside) << c.path;
  }
  // A source reached through another spelling of the project folder is not
  // copied a second time.
  FakeReaders r;
  r.timeline.tracks = {
      TimelineTrack{"A", {clip_at(Rational(0), Rational(1), (dir / "link-to-P" / "Samples" / "Imported" / "in.wav").string())}}};
  const Outcome run = run_import(r, dir / "in.aaf", project / "S.als", Features{}, true);
  EXPECT_FALSE(fs::exists(project / "Samples" / "Imported" / "in 2.wav"));
  EXPECT_FALSE(std::any_of(run.lines.begin(), run.lines.end(),
                           [](const std::string& l) { return l.starts_with("Collecting:"); }));
}

class RealConverter : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!process::is_executable_file(FFMPEG)) GTEST_SKIP() << "ffmpeg is not installed";
  }
  fs::path make(const std::string& name, const std::vector<std::string>& tail, bool picture = false) {
    std::vector<std::string> argv = {FFMPEG.string(), "-v", "error", "-y"};
    if (picture) argv.insert(argv.end(), {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=0.4"});
    argv.insert(argv.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=0.4"});
    argv.insert(argv.end(), tail.begin(), tail.end());
    const fs::path out = dir_.path() / "media" / name;
    fs::create_directories(out.parent_path());
    argv.push_back(out.string());
    const process::Result res = test_support::run_program(argv);
    EXPECT_EQ(res.exit_code, 0) << res.err;
    return out;
  }
  TempDir dir_;
};

TEST_F(RealConverter, MxfAudioIsConvertedOncePerFileAndCountedPerClip) {
  const fs::path mxf = make("clip.mxf", {"-c:v", "mpeg2video", "-c:a", "pcm_s16le"}, true);
  // The clips name the file on another machine; it relinks beside the input.
  FakeReaders r;
  r.timeline.tracks = {TimelineTrack{"A",
                                     {clip_at(Rational(0), Rational(1), "/other/machine/CLIP.mxf"),
                                      clip_at(Rational(1), Rational(1), mxf.string()),
                                      clip_at(Rational(2), Rational(1), (dir_.path() / "gone.mxf").string())}}};
  const Outcome run = run_import(r, dir_.path() / "media" / "in.aaf", dir_.path() / "P" / "S.als");
  const fs::path wav = dir_.path() / "P" / "Samples" / "Converted" / "clip.wav";
  EXPECT_THAT(run.paths(), ::testing::ElementsAre(wav.string(), wav.string(), (dir_.path() / "gone.mxf").string()));
  EXPECT_EQ(std::distance(fs::directory_iterator(wav.parent_path()), fs::directory_iterator()), 1);
  EXPECT_THAT(run.lines, ::testing::Contains("MXF: 2 clip(s) used MXF audio \u2014 converted to WAV automatically "
                                             "(Samples/Converted); Live cannot read MXF."));
  EXPECT_THAT(run.lines, ::testing::Contains(::testing::StartsWith("Relink: 1 clip(s)")));
  EXPECT_THAT(run.lines, ::testing::Not(::testing::Contains(::testing::HasSubstr("could not be converted"))));
  EXPECT_THAT(run.lines, ::testing::Contains(::testing::StartsWith("WARNING: 1 clip(s) reference audio that could "
                                                                   "not be found")));
}

TEST_F(RealConverter, VideoBorneAudioByTheSwitchAndThePictureTrackNever) {
  const fs::path mov = make("clip.MOV", {"-c:v", "mpeg4", "-c:a", "pcm_s16le", "-f", "mov"}, true);
  FakeReaders r;
  r.timeline.tracks = {TimelineTrack{"A", {clip_at(Rational(0), Rational(1), mov.string())}}};
  r.video = {clip_at(Rational(0), Rational::of(2, 5), mov.string()), clip_at(Rational(5), Rational(1), mov.string())};
  {
    const Outcome run = run_import(r, dir_.path() / "in.aaf", dir_.path() / "P1" / "S.als");
    EXPECT_THAT(run.paths(), ::testing::ElementsAre(mov.string(), mov.string(), mov.string()));
    EXPECT_THAT(run.lines,
                ::testing::Contains("NOTE: 1 clip(s) take their audio from a video file (.mp4/.mov) \u2014 Live loads "
                                    "it, but the video file must stay reachable at its original path (turn on "
                                    "'Collect media into project' to copy it into the project instead)."));
  }
  {
    const Outcome run = run_import(r, dir_.path() / "in.aaf", dir_.path() / "P2" / "S.als", Features{}, true);
    const fs::path copy = dir_.path() / "P2" / "Samples" / "Imported" / "clip.MOV";
    EXPECT_THAT(run.paths(), ::testing::ElementsAre(copy.string(), copy.string(), copy.string()));
    EXPECT_THAT(run.lines, ::testing::Contains("NOTE: 1 clip(s) take their audio from a video file (.mp4/.mov) "
                                               "\u2014 the file was collected into the project, so it travels with "
                                               "the session."));
  }
  {
    const Outcome run =
        run_import(r, dir_.path() / "in.aaf", dir_.path() / "P3" / "S.als", Features{.extract_video_audio = true});
    const fs::path wav = dir_.path() / "P3" / "Samples" / "Converted" / "clip.wav";
    EXPECT_THAT(run.paths(), ::testing::ElementsAre(mov.string(), mov.string(), wav.string()));
    EXPECT_THAT(run.lines, ::testing::Contains(::testing::StartsWith("NOTE: audio was EXTRACTED from a video file for "
                                                                     "1 clip(s)")));
    EXPECT_THAT(run.lines, ::testing::Not(::testing::Contains(::testing::HasSubstr("take their audio from a video"))));
  }
}

TEST_F(RealConverter, CancelDuringTheTrackPassStopsTheImport) {
  const fs::path mxf = make("a.mxf", {"-c:v", "mpeg2video", "-c:a", "pcm_s16le"}, true);
  CancelToken token;
  // The first track converts; a cancel arriving meanwhile ends the import at
  // the next track at the latest.
  FakeReaders r;
  r.timeline.tracks = {TimelineTrack{"A", {clip_at(Rational(0), Rational(1), mxf.string())}},
                       TimelineTrack{"B", {clip_at(Rational(0), Rational(1))}}};
  // The cancel comes once the conversion has begun (its folder is there),
  // or once the import has ended without it.
  std::atomic<bool> ended{false};
  std::thread canceller([&] {
    while (!ended && !fs::exists(dir_.path() / "P" / "Samples" / "Converted")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    token.cancel();
  });
  CapturedLines lines;
  EXPECT_THROW(
      {
        try {
          create_new_session(r, dir_.path() / "in.aaf", dir_.path() / "P" / "S.als",
                             {.bpm = 120.0, .token = &token});
        } catch (...) {
          ended = true;
          throw;
        }
        ended = true;
      },
      ConversionCancelled);
  canceller.join();
  EXPECT_FALSE(fs::exists(dir_.path() / "P" / "S.als"));
}

}  // namespace
}  // namespace velmora
