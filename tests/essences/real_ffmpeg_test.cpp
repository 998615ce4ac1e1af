// Conversion and probing with Debian's ffmpeg, on short files made from its
// own test sources, and on real audio files of the corpus.
#include <gtest/gtest.h>

#include <cmath>

#include "support.hpp"
#include "tests/support/sound_files.hpp"
#include "tests/support/support.hpp"
#include "velmora/essences/essences.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing_support::SearchPathGuard;
using testing_support::TempDir;

#ifdef _WIN32
// No Windows build of the converter reaches the build machines; one on the
// search path is used, and without one these tests are skipped.
const fs::path FFMPEG = process::find_in_search_path("ffmpeg").value_or(fs::path());
#else
const fs::path FFMPEG = "/usr/bin/ffmpeg";
#endif
const fs::path CORPUS_RES = velmora::test_support::corpus_dir() / "aaf" / "real" / "res";

class RealFfmpeg : public testing::Test {
 protected:
  void SetUp() override {
    if (!process::is_executable_file(FFMPEG)) GTEST_SKIP() << "ffmpeg is not installed";
  }

  // Makes a file with ffmpeg from lavfi sources: `inputs` are lavfi graphs,
  // `tail` the output options; returns the file.
  fs::path make(const std::string& name, const std::vector<std::string>& inputs, const std::vector<std::string>& tail) {
    std::vector<std::string> argv = {FFMPEG.string(), "-v", "error", "-y"};
    for (const std::string& in : inputs) argv.insert(argv.end(), {"-f", "lavfi", "-i", in});
    for (std::size_t i = 0; i < inputs.size(); ++i) argv.insert(argv.end(), {"-map", std::to_string(i)});
    argv.insert(argv.end(), tail.begin(), tail.end());
    const fs::path out = dir_.path() / name;
    argv.push_back(out.string());
    const process::Result r = test_support::run_program(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return out;
  }

  TempDir dir_;
  SearchPathGuard search_{"/usr/bin:/bin"};
  ConversionCache cache_;
  ChannelCache channel_cache_;
  std::vector<std::string> lines_;
  LineSink log_ = [this](std::string_view l) { lines_.emplace_back(l); };
};

const std::string PICTURE = "testsrc=size=64x48:rate=25:duration=0.4";
std::string tone(int hz, const char* layout = "mono") {
  return "sine=frequency=" + std::to_string(hz) + ":sample_rate=48000:duration=0.4,aformat=channel_layouts=" + layout;
}

// Sign changes of one channel: 2 per cycle of a pure tone.
int zero_crossings(const std::vector<int>& frames, int channels, int channel) {
  int count = 0;
  for (std::size_t i = static_cast<std::size_t>(channels + channel); i < frames.size();
       i += static_cast<std::size_t>(channels)) {
    if ((frames[i] >= 0) != (frames[i - static_cast<std::size_t>(channels)] >= 0)) ++count;
  }
  return count;
}

TEST_F(RealFfmpeg, TwoMonoStreamsOfAnMxfBecomeOneStereo24BitWav) {
  const fs::path mxf = make("take.mxf", {PICTURE, tone(440), tone(660)}, {"-c:v", "mpeg2video", "-c:a", "pcm_s16le"});
  const fs::path out_dir = dir_.path() / "Samples" / "Converted";
  const auto wav = convert_mxf_audio(mxf, out_dir, cache_, log_);
  ASSERT_EQ(wav, out_dir / "take.wav");
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[0], "Converting MXF audio: take.mxf (0 MB) → WAV …");
  EXPECT_EQ(lines_[1], "  merged 2 audio streams into one 2-channel WAV");

  SF_INFO info{};
  SNDFILE* f = testing_support::open_sound(*wav, SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.samplerate, 48000);
  EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24);
  EXPECT_NEAR(static_cast<double>(info.frames), 19200.0, 960.0);
  std::vector<int> frames(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_int(f, frames.data(), info.frames);
  sf_close(f);
  // The streams keep their order: the 440 Hz stream is the left channel.
  EXPECT_NEAR(zero_crossings(frames, 2, 0), 2 * 440 * 0.4, 6);
  EXPECT_NEAR(zero_crossings(frames, 2, 1), 2 * 660 * 0.4, 6);

  EXPECT_EQ(probe_audio(*wav), (AudioFormat{2, 24, 48000}));
}

TEST_F(RealFfmpeg, OneChannelOfAStreamOrOfSeveralStreams) {
  // Two mono streams of a camera MXF: channel 2 is the 660 Hz stream alone.
  const fs::path mxf = make("take.mxf", {PICTURE, tone(440), tone(660)}, {"-c:v", "mpeg2video", "-c:a", "pcm_s16le"});
  // A movie with a stereo stream (440 Hz) and a 5.1 stream (880 Hz, which
  // the mono tone fills at the centre only): its channels 1-2 and 3-8, in
  // stream order, the centre being channel 5.
  const fs::path mov = make("film.mov", {PICTURE, tone(440, "stereo"), tone(880, "5.1")},
                            {"-c:v", "mpeg4", "-c:a", "pcm_s16le"});
  struct Case {
    fs::path src;
    int channel;
    std::int64_t channels;
    int hz;
  };
  const fs::path out_dir = dir_.path() / "Samples" / "Converted";
  for (const Case& c : {Case{mxf, 2, 2, 660}, Case{mxf, 1, 2, 440}, Case{mov, 2, 8, 440}, Case{mov, 5, 8, 880}}) {
    SCOPED_TRACE(c.src.filename().string() + " channel " + std::to_string(c.channel));
    const ChannelExtraction got = extract_channel(c.src, c.channel, out_dir, channel_cache_, log_);
    EXPECT_EQ(got.channels, c.channels);
    ASSERT_TRUE(got.wav);
    SF_INFO info{};
    SNDFILE* f = test_support::open_sound_file(*got.wav, SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.samplerate, 48000);
    std::vector<int> frames(static_cast<std::size_t>(info.frames));
    sf_readf_int(f, frames.data(), info.frames);
    sf_close(f);
    EXPECT_NEAR(zero_crossings(frames, 1, 0), 2 * c.hz * 0.4, 6);
  }
  EXPECT_TRUE(fs::exists(out_dir / "take ch2.wav"));
  // A channel the file does not have: no file, the file's width.
  EXPECT_EQ(extract_channel(mxf, 3, out_dir, channel_cache_, log_), (ChannelExtraction{std::nullopt, 2}));
}

// An MXF file keeps its audio in packets of a video frame's worth: 110431
// samples of a tone beside 69 frames at 29.97 fps fill 110510 samples, as
// `ffprobe -show_entries stream=duration_ts` and a full decode count them.
// The description's 2.30 s would be 110400.
TEST_F(RealFfmpeg, AnMxfFilesLengthIsItsAudioPacketsCount) {
  const fs::path mxf = make("take.mxf",
                            {"testsrc=size=64x48:rate=30000/1001:duration=2.3",
                             "sine=frequency=440:sample_rate=48000,atrim=end_sample=110431"},
                            {"-c:v", "mpeg2video", "-c:a", "pcm_s16le"});
  EXPECT_EQ(probe_media(mxf), (MediaFacts{{1, 16, 48000}, 110510}));
}

TEST_F(RealFfmpeg, TheAudioOfAVideoFileIsExtracted) {
  const fs::path mov = make("clip.mov", {PICTURE, tone(440, "stereo")}, {"-c:v", "mpeg4", "-c:a", "aac"});
  const auto wav = convert_mxf_audio(mov, dir_.path() / "out", cache_, log_);
  ASSERT_TRUE(wav);
  EXPECT_EQ(lines_, (std::vector<std::string>{"Extracting audio: clip.mov (0 MB) → WAV …"}));
  EXPECT_EQ(probe_audio(*wav), (AudioFormat{2, 24, 48000}));
  EXPECT_EQ(probe_audio(mov), (AudioFormat{2, 32, 48000}));  // aac decodes to fltp
}

TEST_F(RealFfmpeg, AFileWithoutAudioYieldsNone) {
  const fs::path mov = make("picture.mov", {PICTURE}, {"-c:v", "mpeg4"});
  const fs::path out_dir = dir_.path() / "out";
  EXPECT_EQ(convert_mxf_audio(mov, out_dir, cache_, log_), std::nullopt);
  EXPECT_EQ(fs::directory_iterator(out_dir), fs::directory_iterator());
  EXPECT_EQ(probe_audio(mov), AudioFormat{});
}

TEST_F(RealFfmpeg, ProbingGivesChannelsBitsAndRate) {
  struct Case {
    fs::path file;
    AudioFormat expected;
  };
  const std::vector<Case> cases = {
      {make("tone.flac", {tone(440, "stereo")}, {"-c:a", "flac", "-sample_fmt", "s16"}), {2, 16, 48000}},
      {make("tone.aiff", {tone(440, "5.1")}, {"-c:a", "pcm_s24be"}), {6, 24, 48000}},
      {make("tone.wav", {tone(440, "stereo")}, {"-c:a", "pcm_s24le"}), {2, 24, 48000}},
      {make("float.wav", {tone(440, "mono")}, {"-c:a", "pcm_f32le"}), {1, 32, 48000}},
      // Real files written by other programs.
      {CORPUS_RES / "1000hz-18dbs16b44.1k.aiff", {1, 16, 44100}},
      {CORPUS_RES / "1000hz-18dbs16b44.1k.wav", {1, 16, 44100}},
      {CORPUS_RES / "1000hz.mp3", {1, 32, 44100}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(probe_audio(c.file), c.expected) << c.file;
  }
}

}  // namespace
}  // namespace velmora
