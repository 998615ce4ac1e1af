// Conversion and probing against a stand-in converter whose calls are logged.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <thread>

#include "support.hpp"
#include "tests/support/sound_files.hpp"
#include "velmora/essences/essences.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Calls = std::vector<std::vector<std::string>>;
using testing_support::description;
using testing_support::FakeConverter;
using testing_support::header_only_wav;
using testing_support::read_file;
using testing_support::wav_bytes;
using testing_support::write_file;

const std::string MONO = "pcm_s24le, 48000 Hz, mono, s32 (24 bit), 1152 kb/s";

class Convert : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(media_);
    src_ = media_ / "take.mxf";
    write_file(src_, "not really an MXF file");
    fake_.output(wav_bytes(2, 48000, 480));
  }

  std::optional<fs::path> convert(const fs::path& src, CancelToken* token = nullptr,
                                  const ConverterLimits& limits = {}) {
    return convert_mxf_audio(
        src, out_, cache_, [this](std::string_view l) { lines_.emplace_back(l); }, token, limits);
  }

  std::vector<std::string> describe_call(const fs::path& src) const { return {"-hide_banner", "-i", src.string()}; }

  // The converter writes a hidden temporary file in the output folder, by
  // its format name as the name carries no extension, and the WAV takes its
  // own name only once it is complete: the conversion's arguments before
  // its output, and whether that output was such a temporary file.
  static std::vector<std::string> before_output(std::vector<std::string> call) {
    if (!call.empty()) call.pop_back();
    return call;
  }
  bool temporary_output(const std::vector<std::string>& call) const {
    if (call.empty()) return false;
    const fs::path out = call.back();
    const std::string name = out.filename().string();
    return out.parent_path() == out_ && name.starts_with(".velmora-") && name.ends_with(".tmp");
  }

  FakeConverter fake_;
  fs::path media_ = fake_.root() / "media";
  fs::path out_ = fake_.root() / "out" / "Samples" / "Converted";
  fs::path src_;
  ConversionCache cache_;
  std::vector<std::string> lines_;
};

TEST_F(Convert, OneAudioStreamIsConvertedWithoutAFilter) {
  if (const auto why = FakeConverter::cannot_run()) GTEST_SKIP() << *why;
  fake_.describe(description({MONO}));
  const auto wav = convert(src_);
  const fs::path expected = out_ / "take.wav";
  EXPECT_EQ(wav, expected);
  ASSERT_EQ(fake_.calls().size(), 2u);
  EXPECT_EQ(fake_.calls()[0], describe_call(src_));
  EXPECT_EQ(before_output(fake_.calls()[1]),
            (std::vector<std::string>{"-y", "-v", "error", "-i", src_.string(), "-vn", "-c:a", "pcm_s24le", "-f", "wav"}));
  EXPECT_TRUE(temporary_output(fake_.calls()[1])) << fake_.calls()[1].back();
  EXPECT_FALSE(fs::exists(fake_.calls()[1].back()));  // renamed
  EXPECT_EQ(lines_, (std::vector<std::string>{"Converting MXF audio: take.mxf (0 MB) → WAV …"}));
  EXPECT_EQ(read_file(expected), wav_bytes(2, 48000, 480));
  EXPECT_EQ(cache_.at(src_), expected);
}

TEST_F(Convert, SeveralAudioStreamsAreMergedIntoOneWav) {
  if (const auto why = FakeConverter::cannot_run()) GTEST_SKIP() << *why;
  for (int n : {2, 3}) {
    SCOPED_TRACE(n);
    const fs::path src = media_ / ("multi" + std::to_string(n) + ".mxf");
    write_file(src, "x");
    fake_.describe(description(std::vector<std::string>(static_cast<std::size_t>(n), MONO)));
    lines_.clear();
    const fs::path expected = out_ / ("multi" + std::to_string(n) + ".wav");
    EXPECT_EQ(convert(src), expected);
    const std::string filter = n == 2 ? "[0:a:0][0:a:1]amerge=inputs=2[a]" : "[0:a:0][0:a:1][0:a:2]amerge=inputs=3[a]";
    EXPECT_EQ(before_output(fake_.calls().back()),
              (std::vector<std::string>{"-y", "-v", "error", "-i", src.string(), "-filter_complex", filter, "-map",
                                        "[a]", "-c:a", "pcm_s24le", "-f", "wav"}));
    EXPECT_TRUE(temporary_output(fake_.calls().back())) << fake_.calls().back().back();
    EXPECT_EQ(lines_.at(1),
              "  merged " + std::to_string(n) + " audio streams into one " + std::to_string(n) + "-channel WAV");
  }
}

TEST_F(Convert, AnUnreadableOrSilentDescriptionMeansOneStream) {
  if (const auto why = FakeConverter::cannot_run()) GTEST_SKIP() << *why;
  // No audio line, no description at all, and a description run that
  // outlives its limit: all are converted with -vn.
  const ConverterLimits quick{.probe = 300ms, .conversion = 600s};
  int k = 0;
  for (auto setup : std::vector<std::function<void()>>{
           [&] { fake_.describe(description({})); },
           [&] { fs::remove(fake_.program().parent_path() / "describe.txt"); }, [&] { fake_.describe_sleep(20); }}) {
    setup();
    const fs::path src = media_ / ("clip" + std::to_string(++k) + ".mxf");
    write_file(src, "x");
    const auto t0 = Clock::now();
    EXPECT_TRUE(convert(src, nullptr, quick));
    EXPECT_LT(Clock::now() - t0, 20s);  // a sleeping description run was ended by its limit
    EXPECT_EQ(fake_.calls().back().at(5), "-vn") << k;
  }
}

TEST_F(Convert, ASourceIsConvertedOncePerCacheUnderItsAbsolutePath) {
  if (const auto why = FakeConverter::cannot_run()) GTEST_SKIP() << *why;
  fake_.describe(description({MONO}));
  const auto first = convert(src_);
  ASSERT_TRUE(first);
  std::optional<fs::path> relative, doubled;
  {
    const test_support::CurrentFolder stand(media_);
    relative = convert("./sub/../take.mxf");
    doubled = convert(media_.string() + "//take.mxf");
  }
  EXPECT_EQ(relative, first);
  EXPECT_EQ(doubled, first);
  EXPECT_EQ(fake_.calls().size(), 2u);  // one description, one conversion
  EXPECT_EQ(lines_.size(), 1u);         // answered from the cache: no line
  EXPECT_EQ(cache_.size(), 1u);
}

TEST_F(Convert, AFailedSourceIsNotTriedAgain) {
  fake_.status(1);
  EXPECT_EQ(convert(src_), std::nullopt);
  EXPECT_TRUE(cache_.contains(src_));
  const std::size_t runs = fake_.calls().size();
  fake_.status(0);
  EXPECT_EQ(convert(src_), std::nullopt);
  EXPECT_EQ(fake_.calls().size(), runs);
}

TEST_F(Convert, OutputNamesNeverReplaceWhatExists) {
  if (const auto why = FakeConverter::cannot_run()) GTEST_SKIP() << *why;
  fs::create_directories(out_);
  write_file(out_ / "take.wav", "keep me");
  fs::create_directories(out_ / "take 2.wav");  // a folder takes the name too
  EXPECT_EQ(convert(src_), out_ / "take 3.wav");
  EXPECT_EQ(read_file(out_ / "take.wav"), "keep me");
  EXPECT_TRUE(fs::is_directory(out_ / "take 2.wav"));
}

TEST_F(Convert, LabelsAndSizes) {
  if (const auto why = FakeConverter::cannot_run()) GTEST_SKIP() << *why;
  struct Case {
    std::string name;
    std::uintmax_t size;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"CLIP.MXF", 2'500'000, "Converting MXF audio: CLIP.MXF (2 MB) → WAV …"},
      {"clip.mov", 3'500'000, "Extracting audio: clip.mov (4 MB) → WAV …"},
      {"b.mxf", 3'500'001, "Converting MXF audio: b.mxf (4 MB) → WAV …"},
      {"c.mp4", 12'499'999, "Extracting audio: c.mp4 (12 MB) → WAV …"},
      {"d.Mxf", 0, "Converting MXF audio: d.Mxf (0 MB) → WAV …"},
  };
  for (const Case& c : cases) {
    const fs::path src = media_ / c.name;
    write_file(src, "");
    fs::resize_file(src, c.size);  // sparse: no real bytes needed
    lines_.clear();
    convert(src);
    ASSERT_FALSE(lines_.empty());
    EXPECT_EQ(lines_.front(), c.line);
  }
  // A size that cannot be read gives the short line; the conversion goes on.
  lines_.clear();
  convert(media_ / "gone.mxf");
  EXPECT_EQ(lines_, (std::vector<std::string>{"Converting MXF audio: gone.mxf → WAV …"}));
  EXPECT_EQ(fake_.calls().back().at(4), (media_ / "gone.mxf").string());
}

TEST_F(Convert, WithoutALogNothingIsSaid) {
  if (const auto why = FakeConverter::cannot_run()) GTEST_SKIP() << *why;
  fake_.describe(description({MONO, MONO}));
  EXPECT_TRUE(convert_mxf_audio(src_, out_, cache_));
}

TEST_F(Convert, FailedRunsLeaveNoFile) {
  struct Case {
    std::string what;
    int status;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"exit status 1 after writing", 1, wav_bytes(2, 48000, 480)},
      {"a 44-byte file", 0, std::string(44, 'R')},
      {"a header-only WAV with an empty data chunk", 0, header_only_wav()},
      {"a file that is not audio", 0, std::string(4096, 'x')},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_.status(c.status);
    fake_.output(c.output);
    const fs::path src = media_ / ("fail" + std::to_string(++k) + ".mxf");
    write_file(src, "x");
    EXPECT_EQ(convert(src), std::nullopt);
    EXPECT_FALSE(fs::exists(out_ / ("fail" + std::to_string(k) + ".wav")));
    EXPECT_TRUE(fs::is_empty(out_));  // nor its temporary file
    EXPECT_EQ(cache_.at(src), std::nullopt);
  }
}

TEST_F(Convert, NoOutputAtAllIsAFailure) {
  fs::remove(fake_.program().parent_path() / "output");
  EXPECT_EQ(convert(src_), std::nullopt);
  EXPECT_EQ(fs::directory_iterator(out_), fs::directory_iterator());
}

TEST_F(Convert, TimeLimitKillsTheConversion) {
  fake_.convert_sleep(30);
  const auto t0 = Clock::now();
  EXPECT_EQ(convert(src_, nullptr, {.probe = 30s, .conversion = 300ms}), std::nullopt);
  EXPECT_LT(Clock::now() - t0, 30s);  // ended by the limit, not by the converter
  EXPECT_TRUE(fs::is_empty(out_));  // the partial output is gone
  EXPECT_EQ(cache_.at(src_), std::nullopt);
}

TEST_F(Convert, NoConverterMeansNoFileNoLineNoFolder) {
  testing_support::SearchPathGuard nothing("");
  EXPECT_EQ(convert(src_), std::nullopt);
  EXPECT_TRUE(lines_.empty());
  EXPECT_FALSE(fs::exists(out_));
  EXPECT_TRUE(cache_.contains(src_));
}

TEST_F(Convert, AFileInPlaceOfTheOutputFolderIsAnError) {
  fs::create_directories(out_.parent_path());
  write_file(out_, "a file");
  EXPECT_THROW(convert(src_), Error);
  EXPECT_TRUE(cache_.empty());
}

TEST_F(Convert, AFailedOutputThatCannotBeRemovedIsAnError) {
  if (const auto why = FakeConverter::cannot_run()) GTEST_SKIP() << *why;
  fs::remove(fake_.program().parent_path() / "output");
  fake_.output_is_folder();
  fake_.status(1);
  EXPECT_THROW(convert(src_), Error);
  EXPECT_TRUE(cache_.empty());
}

TEST_F(Convert, ALogThatThrowsEndsTheCall) {
  EXPECT_THROW(convert_mxf_audio(src_, out_, cache_, [](std::string_view) { throw std::runtime_error("sink"); }),
               std::runtime_error);
  EXPECT_TRUE(cache_.empty());
}

// --- cancellation ----------------------------------------------------------

// Cancels from another thread as soon as `ready` holds (polled), so that the
// cancel lands inside the run the test means, however loaded the machine is.
std::thread cancel_when(CancelToken& token, std::function<bool()> ready) {
  return std::thread([&token, ready = std::move(ready)] {
    while (!ready()) std::this_thread::sleep_for(5ms);
    token.cancel();
  });
}

TEST_F(Convert, CancelDuringTheConversionStopsItAndRemovesTheOutput) {
  if (const auto why = FakeConverter::cannot_run()) GTEST_SKIP() << *why;
  fake_.convert_sleep(30);  // writes its output, then runs on
  CancelToken token;
  const auto t0 = Clock::now();
  // Its output written: the temporary file holds the bytes, the final name
  // is not there yet.
  std::atomic<bool> named_early = false;
  const auto written = [&] {
    const Calls calls = fake_.calls();
    std::error_code ec;
    if (calls.size() != 2 || fs::file_size(calls[1].back(), ec) == 0 || ec) return false;
    named_early = fs::exists(out_ / "take.wav");
    return true;
  };
  std::thread canceller = cancel_when(token, written);
  EXPECT_THROW(convert(src_, &token), ConversionCancelled);
  canceller.join();
  EXPECT_FALSE(named_early);
  EXPECT_LT(Clock::now() - t0, 30s);  // before the converter would have ended by itself
  EXPECT_TRUE(fs::is_empty(out_));
  EXPECT_FALSE(cache_.contains(src_));
  EXPECT_EQ(token.proc(), nullptr);
  EXPECT_EQ(fake_.calls().size(), 2u);
}

TEST_F(Convert, CancelDuringTheStreamCountIsHonouredAtOnce) {
  if (const auto why = FakeConverter::cannot_run()) GTEST_SKIP() << *why;
  fake_.describe_sleep(30);
  CancelToken token;
  const auto t0 = Clock::now();
  std::thread canceller = cancel_when(token, [&] { return fake_.calls().size() == 1; });
  EXPECT_THROW(convert(src_, &token), ConversionCancelled);
  canceller.join();
  EXPECT_LT(Clock::now() - t0, 30s);  // before the description run would have ended by itself
  EXPECT_EQ(fake_.calls().size(), 1u);  // the conversion never started
  EXPECT_FALSE(cache_.contains(src_));
  EXPECT_EQ(token.proc(), nullptr);
}

TEST_F(Convert, ACancelBeforeTheCallStartsNothing) {
  CancelToken token;
  token.cancel();
  EXPECT_THROW(convert(src_, &token), ConversionCancelled);
  EXPECT_TRUE(fake_.calls().empty());
  EXPECT_TRUE(lines_.empty());
  // An answer from the cache does not look at the token.
  cache_[fs::absolute(src_)] = out_ / "earlier.wav";
  EXPECT_EQ(convert(src_, &token), out_ / "earlier.wav");
}

TEST_F(Convert, ACancelThatArrivesAsASuccessfulRunEndsStillCancels) {
  if (const auto why = FakeConverter::cannot_run()) GTEST_SKIP() << *why;
  // The converter shrugs off the termination request and finishes well; the
  // cancel still wins and its output goes.
  fake_.ignore_terminate();
  fake_.convert_sleep(1);
  CancelToken token;
  std::thread canceller = cancel_when(token, [&] { return fake_.calls().size() == 2; });
  EXPECT_THROW(convert(src_, &token), ConversionCancelled);
  canceller.join();
  EXPECT_FALSE(fs::exists(out_ / "take.wav"));
  EXPECT_FALSE(cache_.contains(src_));
}

TEST_F(Convert, AnUncancelledTokenChangesNothing) {
  if (const auto why = FakeConverter::cannot_run()) GTEST_SKIP() << *why;
  CancelToken token;
  EXPECT_EQ(convert(src_, &token), out_ / "take.wav");
  EXPECT_EQ(token.proc(), nullptr);
  EXPECT_FALSE(token.cancelled());
}

// --- probing ---------------------------------------------------------------

class Probe : public testing::Test {
 protected:
  FakeConverter fake_;
  fs::path dir_ = fake_.root();
};

TEST_F(Probe, OtherFilesAreDescribedByTheConverter) {
  if (const auto why = FakeConverter::cannot_run()) GTEST_SKIP() << *why;
  fake_.describe(description({"aac (LC), 44100 Hz, 5.1(side), fltp"}));
  const fs::path movie = dir_ / "clip.mov";
  write_file(movie, "x");
  EXPECT_EQ(probe_audio(movie), (AudioFormat{6, 32, 44100}));
  EXPECT_EQ(fake_.calls(), (Calls{{"-hide_banner", "-i", movie.string()}}));
}

TEST_F(Probe, WavHeadersAreReadWithoutTheConverter) {
  const fs::path wav = dir_ / "x.WAV";
  write_file(wav, wav_bytes(2, 48000, 10));
  EXPECT_EQ(probe_audio(wav), (AudioFormat{2, 24, 48000}));
  write_file(wav, wav_bytes(1, 44100, 10, SF_FORMAT_WAV | SF_FORMAT_PCM_U8));
  EXPECT_EQ(probe_audio(wav), (AudioFormat{1, 8, 44100}));
  write_file(wav, wav_bytes(6, 96000, 10, SF_FORMAT_WAVEX | SF_FORMAT_PCM_32));
  EXPECT_EQ(probe_audio(wav), (AudioFormat{6, 32, 96000}));
  EXPECT_TRUE(fake_.calls().empty());
}

TEST_F(Probe, LengthsFromTheHeaderOrTheConvertersDuration) {
  const fs::path wav = dir_ / "x.wav";
  write_file(wav, wav_bytes(2, 48000, 960000));
  EXPECT_EQ(probe_media(wav), (MediaFacts{{2, 24, 48000}, 960000}));
  // An AIFF file of a Live Set's project: 2 channels, 16 bits, 43080 frames
  // at 44100 Hz (its COMM chunk).
  const fs::path aif = dir_ / "drum.AIF";
  fs::copy_file(test_support::corpus_path("als/media/ununu_drum.aif"), aif);
  EXPECT_EQ(probe_media(aif), (MediaFacts{{2, 16, 44100}, 43080}));
  EXPECT_TRUE(fake_.calls().empty());
  EXPECT_EQ(probe_media(dir_ / "missing.wav"), MediaFacts{});
  // The rest asks the converter, whose duration is an estimate.
  if (const auto why = FakeConverter::cannot_run()) GTEST_SKIP() << *why;
  // The description above states 0.40 s: 17640 frames at 44100 Hz.
  fake_.describe(description({"mp3, 44100 Hz, stereo, fltp, 320 kb/s"}));
  const fs::path mp3 = dir_ / "song.mp3";
  write_file(mp3, "x");
  EXPECT_EQ(probe_media(mp3), (MediaFacts{{2, 32, 44100}, 17640, true}));
  EXPECT_EQ(probe_audio(mp3), (AudioFormat{2, 32, 44100}));
}

// Files the sound-file library reads but that are not integer PCM: the
// converter describes their format, their length is the library's count,
// what a full decode gives, not the converter's duration in hundredths of a
// second. The lengths were read independently: `ffmpeg -i FILE -f s16le - |
// wc -c` divided by 2 bytes times the channels (ffmpeg 5.1).
TEST_F(Probe, LengthsOfCompressedAndFloatFilesAreTheirDecodedFrames) {
  struct Case {
    const char* name;
    int format;
    int channels, rate, frames;
    const char* description;  // the converter's audio line
    MediaFacts facts;
  };
  const Case cases[] = {
      // The converter's 2.01 s would be 88641 frames.
      {"take.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 44100, 88617, "vorbis, 44100 Hz, stereo, fltp, 137 kb/s",
       {{2, 32, 44100}, 88617}},
      // 2.30 s would be 110400 frames.
      {"take.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 48000, 110431, "flac, 48000 Hz, mono, s16",
       {{1, 16, 48000}, 110431}},
      // 0.13 s would be 12480 frames.
      {"take.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 96000, 12345,
       "pcm_f32le ([3][0][0][0] / 0x0003), 96000 Hz, stereo, flt, 6144 kb/s", {{2, 32, 96000}, 12345}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!test_support::writes_sound_format(c.format)) {
      std::cout << "this sound-file library does not write " << c.name << "\n";
      continue;
    }
    const fs::path file = test_support::write_channels(dir_ / c.name, c.channels, c.format, c.frames, c.rate);
    if (!FakeConverter::cannot_run()) {
      fake_.describe(description({c.description}));
      EXPECT_EQ(probe_media(file), c.facts);
    }
    // Without a converter the length stands, at the rate it counts in.
    const testing_support::SearchPathGuard no_converter("");
    EXPECT_EQ(probe_media(file), (MediaFacts{{std::nullopt, std::nullopt, c.rate}, c.frames}));
  }
}

TEST_F(Probe, WavFilesTheHeaderReaderRefusesGoToTheConverter) {
  if (const auto why = FakeConverter::cannot_run()) GTEST_SKIP() << *why;
  fake_.describe(description({"pcm_f32le ([3][0][0][0] / 0x0003), 48000 Hz, stereo, flt, 3072 kb/s"}));
  const fs::path floats = dir_ / "float.wav";
  write_file(floats, wav_bytes(2, 48000, 10, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
  EXPECT_EQ(probe_audio(floats), (AudioFormat{2, 32, 48000}));
  const fs::path damaged = dir_ / "damaged.wav";
  write_file(damaged, "RIFF\x10\0\0\0WAVEjunk");
  EXPECT_EQ(probe_audio(damaged), (AudioFormat{2, 32, 48000}));
  EXPECT_EQ(fake_.calls().size(), 2u);
}

TEST_F(Probe, WhatCannotBeLearnedIsAbsent) {
  fake_.describe(description({MONO}));
  EXPECT_EQ(probe_audio(""), AudioFormat{});
  EXPECT_EQ(probe_audio(dir_ / "missing.mov"), AudioFormat{});
  EXPECT_EQ(probe_audio(dir_), AudioFormat{});  // a folder
  EXPECT_TRUE(fake_.calls().empty());

  const fs::path movie = dir_ / "clip.mov";
  write_file(movie, "x");
  fake_.describe(description({}));
  EXPECT_EQ(probe_audio(movie), AudioFormat{});
  fake_.describe(description({MONO}));
  fake_.describe_sleep(20);
  const auto t0 = Clock::now();
  EXPECT_EQ(probe_audio(movie, {.probe = 300ms}), AudioFormat{});  // killed at its limit
  EXPECT_LT(Clock::now() - t0, 20s);  // not the 20 seconds of the converter's own run
  testing_support::SearchPathGuard nothing("");
  EXPECT_EQ(probe_audio(movie), AudioFormat{});
}

}  // namespace
}  // namespace velmora
