// Headers for raw sample data (WAV and AIFF-C) and the formats stated by a
// descriptor's Summary header.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstring>

#include "support.hpp"
#include "velmora/essences/essences.hpp"
#include "velmora/essences/internal.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using essences_internal::aifc_header;
using essences_internal::parse_summary;
using essences_internal::SummaryFormat;
using essences_internal::wav_header;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::wav_bytes;
using testing_support::wav_fields;
using testing_support::WavFields;
using testing_support::write_file;

template <std::size_t N>
std::string as_string(const std::array<std::uint8_t, N>& header) {
  return std::string(reinterpret_cast<const char*>(header.data()), N);
}

// Deterministic non-silent sample bytes.
std::string sample_bytes(std::size_t n) {
  std::string out(n, '\0');
  std::uint32_t x = 12345;
  for (char& c : out) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 16);
  }
  return out;
}

TEST(WavHeader, HoldsEveryFieldOfTheTable) {
  EXPECT_EQ(wav_fields(as_string(wav_header(288000, 48000, 2, 24))),
            (WavFields{288036, 2, 48000, 288000, 6, 24, 288000}));
}

TEST(WavHeader, BlockRoundsBitsUpToWholeBytes) {
  EXPECT_EQ(wav_fields(as_string(wav_header(100, 48000, 1, 16))), (WavFields{136, 1, 48000, 96000, 2, 16, 100}));
  EXPECT_EQ(wav_fields(as_string(wav_header(0, 48000, 3, 12))).block, 6u);
  EXPECT_EQ(wav_fields(as_string(wav_header(0, 48000, 1, 24))).block, 3u);
  // Zero stays zero; the header is still built.
  EXPECT_EQ(wav_fields(as_string(wav_header(10, 0, 0, 0))), (WavFields{46, 0, 0, 0, 0, 0, 10}));
}

TEST(WavHeader, LargestDataThatFitsIsAccepted) {
  const WavFields w = wav_fields(as_string(wav_header(4294967259ull, 48000, 2, 24)));
  EXPECT_EQ(w.riff_size, 4294967295u);
  EXPECT_EQ(w.data_size, 4294967259u);
}

struct Overflow {
  std::uint64_t data_size;
  std::int64_t rate, channels, bits;
};

void PrintTo(const Overflow& c, std::ostream* os) {
  *os << c.data_size << " bytes, " << c.rate << " Hz, " << c.channels << " ch, " << c.bits << " bits";
}

class WavHeaderOverflow : public testing::TestWithParam<Overflow> {};

TEST_P(WavHeaderOverflow, IsAnErrorNotAWrappedField) {
  const Overflow& c = GetParam();
  EXPECT_THROW(wav_header(c.data_size, c.rate, c.channels, c.bits), Error);
}

INSTANTIATE_TEST_SUITE_P(Fields, WavHeaderOverflow,
                         testing::Values(Overflow{4294967260ull, 48000, 1, 16},     // 36 + size beyond 32 bits
                                         Overflow{5000000000ull, 48000, 1, 16},     //
                                         Overflow{100, 48000, 65536, 16},           // channels
                                         Overflow{100, 48000, -1, 16},              //
                                         Overflow{100, 48000, 1, 65536},            // bits
                                         Overflow{100, 48000, 1, -8},               //
                                         Overflow{100, 4294967296ll, 1, 16},        // rate
                                         Overflow{100, -48000, 1, 16},              //
                                         Overflow{100, 4294967295ll, 1, 16},        // byte rate
                                         Overflow{100, 48000, 65535, 16}));         // block

TEST(WavHeader, MakesAFileLibsndfileReadsSampleForSample) {
  TempDir dir;
  const std::string data = sample_bytes(48000 * 6);
  const fs::path path = dir.path() / "raw.wav";
  write_file(path, as_string(wav_header(data.size(), 48000, 2, 24)) + data);
  SF_INFO info{};
  SNDFILE* f = testing_support::open_sound(path, SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.samplerate, 48000);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
  EXPECT_EQ(info.frames, 48000);
  // The last frame's right sample is the last three data bytes, little endian.
  std::vector<int> frames(static_cast<std::size_t>(info.frames * 2));
  sf_readf_int(f, frames.data(), info.frames);
  sf_close(f);
  const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])); };
  const std::size_t n = data.size();
  EXPECT_EQ(static_cast<std::uint32_t>(frames.back()), (byte(n - 1) << 24) | (byte(n - 2) << 16) | (byte(n - 3) << 8));
}

TEST(AifcHeader, MakesAFileLibsndfileReadsWithTheDataUnchanged) {
  TempDir dir;
  struct Case {
    std::array<char, 4> compression;
    int channels, bits, rate;
    int format;
  };
  for (const Case& c : {Case{{'N', 'O', 'N', 'E'}, 1, 16, 48000, SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
                        Case{{'N', 'O', 'N', 'E'}, 2, 24, 44100, SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
                        Case{{'s', 'o', 'w', 't'}, 2, 16, 96000, SF_FORMAT_AIFF | SF_FORMAT_PCM_16}}) {
    const int block = c.channels * c.bits / 8;
    const std::string data = sample_bytes(static_cast<std::size_t>(block) * 1000);
    const fs::path path = dir.path() / "raw.aif";
    write_file(path, as_string(aifc_header(data.size(), c.rate, c.channels, c.bits, c.compression)) + data);
    SF_INFO info{};
    SNDFILE* f = testing_support::open_sound(path, SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.samplerate, c.rate);
    EXPECT_EQ(info.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK), c.format);
    EXPECT_EQ(info.frames, 1000);
    std::vector<short> first(static_cast<std::size_t>(c.channels));
    if (c.bits == 16) {
      sf_readf_short(f, first.data(), 1);
      const auto b0 = static_cast<unsigned char>(data[0]);
      const auto b1 = static_cast<unsigned char>(data[1]);
      const bool little = c.compression[0] == 's';
      EXPECT_EQ(static_cast<std::uint16_t>(first[0]), little ? (b1 << 8 | b0) : (b0 << 8 | b1));
    }
    sf_close(f);
    EXPECT_EQ(read_file(path).substr(72), data);
    fs::remove(path);
  }
}

TEST(AifcHeader, OverflowIsAnError) {
  const std::array<char, 4> none = {'N', 'O', 'N', 'E'};
  EXPECT_NO_THROW(aifc_header(4294967231ull, 48000, 1, 16, none));
  EXPECT_THROW(aifc_header(4294967232ull, 48000, 1, 16, none), Error);
  EXPECT_THROW(aifc_header(10, 48000, 32768, 16, none), Error);
  EXPECT_THROW(aifc_header(10, 48000, 1, -16, none), Error);
  EXPECT_THROW(aifc_header(10, 4294967296ll, 1, 16, none), Error);
}

SummaryFormat summary_of(const std::string& bytes) {
  return parse_summary(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

TEST(Summary, WaveFormatChunk) {
  const SummaryFormat wav = summary_of(wav_bytes(2, 44100, 10, SF_FORMAT_WAV | SF_FORMAT_PCM_24));
  EXPECT_EQ(wav.channels, 2);
  EXPECT_EQ(wav.bits, 24);
  EXPECT_EQ(wav.sample_rate, 44100);
  EXPECT_FALSE(wav.compression);
  // WAVE_FORMAT_EXTENSIBLE (more than two channels) keeps the same fields.
  const SummaryFormat ext = summary_of(wav_bytes(6, 48000, 10, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16));
  EXPECT_EQ(ext.channels, 6);
  EXPECT_EQ(ext.bits, 16);
  EXPECT_EQ(ext.sample_rate, 48000);
}

TEST(Summary, AiffCommonChunk) {
  const SummaryFormat aiff = summary_of(wav_bytes(1, 22050, 10, SF_FORMAT_AIFF | SF_FORMAT_PCM_16));
  EXPECT_EQ(aiff.channels, 1);
  EXPECT_EQ(aiff.bits, 16);
  EXPECT_EQ(aiff.sample_rate, 22050);
  EXPECT_EQ(aiff.compression, (std::array<char, 4>{'N', 'O', 'N', 'E'}));
  // Our own AIFF-C header reads back, compression type included.
  const SummaryFormat aifc = summary_of(as_string(aifc_header(0, 88200, 2, 24, {'s', 'o', 'w', 't'})));
  EXPECT_EQ(aifc.channels, 2);
  EXPECT_EQ(aifc.bits, 24);
  EXPECT_EQ(aifc.sample_rate, 88200);
  EXPECT_EQ(aifc.compression, (std::array<char, 4>{'s', 'o', 'w', 't'}));
}

TEST(Summary, DamagedOrForeignBytesStateNothing) {
  const std::string wav = wav_bytes(1, 48000, 10, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  for (const std::string& bytes : {std::string(), std::string("RIFF"), wav.substr(0, 30), std::string(44, '\0'),
                                   std::string("RIFF\xff\xff\xff\xffWAVEdata\xff\xff\xff\xff", 20)}) {
    const SummaryFormat s = summary_of(bytes);
    EXPECT_FALSE(s.channels || s.bits || s.sample_rate || s.compression);
  }
}

}  // namespace
}  // namespace velmora
