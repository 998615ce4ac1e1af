// One channel of a multichannel sound file on its own: files the sound-file
// library reads are copied sample for sample, without the converter.
#include <gtest/gtest.h>
#include <sndfile.h>

#include "support.hpp"
#include "tests/support/sound_files.hpp"
#include "velmora/essences/essences.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing_support::SearchPathGuard;
using testing_support::TempDir;

using test_support::read_samples;
using test_support::write_channels;

class ChannelOfASoundFile : public testing::Test {
 protected:
  TempDir dir_;
  // No converter: these files never need one.
  SearchPathGuard search_{""};
  ChannelCache cache_;
  std::vector<std::string> lines_;
  LineSink log_ = [this](std::string_view l) { lines_.emplace_back(l); };
};

TEST_F(ChannelOfASoundFile, EachChannelAloneWithItsSamplesUnchanged) {
  struct Case {
    const char* name;
    int format;
    int out_subformat;
  };
  const Case cases[] = {
      {"six.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_PCM_16},
      {"six24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, SF_FORMAT_PCM_24},
      {"six.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, SF_FORMAT_PCM_16},
      {"six_float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, SF_FORMAT_FLOAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path src = write_channels(dir_.path() / c.name, 6, c.format, 4000, 44100);
    EXPECT_EQ(sound_file_facts(src), (SoundFileFacts{4000, 44100, 6}));
    for (int k = 1; k <= 6; ++k) {
      const ChannelExtraction got = extract_channel(src, k, dir_.path() / "out", cache_, log_);
      ASSERT_TRUE(got.wav);
      EXPECT_EQ(got.channels, 6);
      EXPECT_EQ(got.wav->parent_path(), dir_.path() / "out");
      const auto r = read_samples(*got.wav);
      EXPECT_EQ(r.info.channels, 1);
      EXPECT_EQ(r.info.samplerate, 44100);
      EXPECT_EQ(r.info.frames, 4000);
      EXPECT_EQ(r.info.format, SF_FORMAT_WAV | c.out_subformat);
      for (int i = 0; i < 4000; i += 997) {
        EXPECT_EQ(r.samples[static_cast<std::size_t>(i)], k * 1000 + i % 1000) << "frame " << i;
      }
    }
  }
  EXPECT_EQ(lines_.front(), "Extracting channel 1: six.wav \u2192 mono WAV \u2026");
  EXPECT_TRUE(fs::exists(dir_.path() / "out" / "six ch3.wav"));
}

TEST_F(ChannelOfASoundFile, NoFileWhereTheChannelIsTheFileOrIsMissing) {
  const fs::path mono = write_channels(dir_.path() / "mono.wav", 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const fs::path stereo = write_channels(dir_.path() / "stereo.wav", 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_EQ(extract_channel(mono, 1, dir_.path() / "out", cache_, log_), (ChannelExtraction{std::nullopt, 1}));
  EXPECT_EQ(extract_channel(stereo, 3, dir_.path() / "out", cache_, log_), (ChannelExtraction{std::nullopt, 2}));
  // Neither a sound file nor a converter to describe it.
  const fs::path mxf = dir_.path() / "take.mxf";
  testing_support::write_file(mxf, "not audio");
  EXPECT_EQ(extract_channel(mxf, 2, dir_.path() / "out", cache_, log_), ChannelExtraction{});
  EXPECT_FALSE(fs::exists(dir_.path() / "out"));
  EXPECT_TRUE(lines_.empty());
}

TEST_F(ChannelOfASoundFile, OnceForEachChannelAndNeverOverAFile) {
  const fs::path src = write_channels(dir_.path() / "take.wav", 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const fs::path out = dir_.path() / "out";
  fs::create_directories(out);
  testing_support::write_file(out / "take ch2.wav", "the user's");
  const ChannelExtraction first = extract_channel(src, 2, out, cache_, log_);
  ASSERT_TRUE(first.wav);
  EXPECT_EQ(*first.wav, out / "take ch2 2.wav");
  EXPECT_EQ(testing_support::read_file(out / "take ch2.wav"), "the user's");
  // Asked again (also by another form of the path): the same file, no line.
  EXPECT_EQ(extract_channel(dir_.path() / "." / "take.wav", 2, out, cache_, log_), first);
  EXPECT_EQ(lines_.size(), 1u);
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 2);
}

TEST_F(ChannelOfASoundFile, ACancelLeavesNoFile) {
  const fs::path src = write_channels(dir_.path() / "take.wav", 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  CancelToken token;
  token.cancel();
  EXPECT_THROW(extract_channel(src, 1, dir_.path() / "out", cache_, log_, &token), ConversionCancelled);
  EXPECT_FALSE(fs::exists(dir_.path() / "out" / "take ch1.wav"));
  EXPECT_TRUE(cache_.empty());
}

TEST(SoundFileFacts, FilesTheLibraryCannotRead) {
  TempDir dir;
  testing_support::write_file(dir.path() / "take.mxf", "MXF? no");
  EXPECT_EQ(sound_file_facts(dir.path() / "take.mxf"), std::nullopt);
  EXPECT_EQ(sound_file_facts(dir.path() / "missing.wav"), std::nullopt);
  EXPECT_EQ(sound_file_facts(dir.path()), std::nullopt);
  // A real file of the corpus: the pyaaf2 dump of PT_WAV_External.aaf, whose
  // file mob describes it, gives Length=132300 at SampleRate=44100/1.
  const fs::path res = test_support::corpus_dir() / "aaf" / "real" / "res" / "1000hz-18dbs16b44.1k.wav";
  EXPECT_EQ(sound_file_facts(res), (SoundFileFacts{132300, 44100, 1}));
}

}  // namespace
}  // namespace velmora
