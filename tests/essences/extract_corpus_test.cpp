// Extraction of the embedded audio of every corpus AAF file that has some:
// Premiere's WAV and AIFF-C wrapped essences, Pro Tools' raw PCM and the
// generated files' raw PCM under PCM, WAVE and AIFC descriptors. Each file
// must open in libsndfile with the format the independent dump shows, and
// hold the essence bytes unchanged.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cctype>

#include "support.hpp"
#include "tests/support/dump.hpp"
#include "velmora/essences/essences.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;

const fs::path kAaf = test_support::corpus_path("aaf");

using test_support::dumped_essence_count;
using test_support::DumpedEssence;
using test_support::dumped_essences;

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    out += digits[static_cast<unsigned char>(c) >> 4];
    out += digits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

struct Expected {
  std::string file;         // name written
  std::size_t header = 0;   // bytes before the essence (0: the essence is the whole file)
  int channels, rate, format;
};

struct CorpusCase {
  std::string stem;  // under corpus/aaf, without .aaf
  std::vector<Expected> files;  // in the order of the dump's essence lines
};

void PrintTo(const CorpusCase& c, std::ostream* os) { *os << c.stem; }

constexpr int WAV16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr int AIFF16 = SF_FORMAT_AIFF | SF_FORMAT_PCM_16;

class CorpusExtraction : public testing::TestWithParam<CorpusCase> {};

// The whole essence stream of the mob, read through the AAF layer.
std::string essence_bytes(const fs::path& aaf_path, const std::string& mob_urn) {
  aaf::File f = aaf::File::open(aaf_path);
  for (const aaf::Object& e : f.essence_data()) {
    if (e.get<aaf::MobId>("MobID")->str() != mob_urn) continue;
    const std::unique_ptr<aaf::StreamReader> s = e.stream("Data");
    std::string out(s->size(), '\0');
    std::size_t at = 0;
    while (std::size_t n = s->read(std::span(reinterpret_cast<std::uint8_t*>(out.data()) + at, out.size() - at))) at += n;
    EXPECT_EQ(at, out.size());
    return out;
  }
  ADD_FAILURE() << "no essence of " << mob_urn;
  return {};
}

TEST_P(CorpusExtraction, WritesEveryAudioEssenceUnchanged) {
  const CorpusCase& c = GetParam();
  const fs::path aaf_path = kAaf / (c.stem + ".aaf");
  const std::vector<DumpedEssence> dumped = dumped_essences(kAaf / (c.stem + ".dump.txt"));
  ASSERT_EQ(dumped.size(), c.files.size());

  TempDir dir;
  const fs::path out = dir.path() / "Samples" / "Imported";
  const EmbeddedEssences r = extract_embedded_essences(aaf_path, out);
  ASSERT_EQ(r.extracted.size(), c.files.size());

  std::uint64_t total = 0;
  for (std::size_t i = 0; i < dumped.size(); ++i) {
    const Expected& x = c.files[i];
    SCOPED_TRACE(x.file);
    const fs::path path = out / x.file;
    EXPECT_EQ(r.extracted.at(aaf::MobId::parse(dumped[i].mob)), path);

    // The essence as the independent reader saw it, and as written.
    const std::string essence = essence_bytes(aaf_path, dumped[i].mob);
    ASSERT_EQ(essence.size(), dumped[i].size);
    EXPECT_EQ(hex(essence.substr(0, 12)), dumped[i].first_hex);
    const std::string written = read_file(path);
    ASSERT_EQ(written.size(), x.header + essence.size());
    EXPECT_TRUE(written.substr(x.header) == essence);
    total += written.size();

    SF_INFO info{};
    SNDFILE* f = testing_support::open_sound(path, SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    sf_close(f);
    EXPECT_EQ(info.channels, x.channels);
    EXPECT_EQ(info.samplerate, x.rate);
    EXPECT_EQ(info.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK), x.format);
    EXPECT_GT(info.frames, 0);
  }
  EXPECT_EQ(r.total, total);
}

INSTANTIATE_TEST_SUITE_P(
    Files, CorpusExtraction,
    testing::Values(
        // Premiere embeds whole WAV and AIFF-C files; its file mobs are unnamed.
        CorpusCase{"real/PR_WAV_Internal", {{"essence_000.wav", 0, 1, 48000, WAV16}}},
        CorpusCase{"real/PR_Clip_length_beyond_EOF", {{"essence_000.wav", 0, 1, 48000, WAV16}}},
        CorpusCase{"real/PR_AIFF_Internal", {{"essence_000.aif", 0, 1, 48000, AIFF16}}},
        // Pro Tools: raw samples under a PCMDescriptor (16000 Hz, 1 channel, 16 bits).
        CorpusCase{"real/PT_PCM_Internal", {{"PT_PCM_Internal.wav", 44, 1, 16000, WAV16}}},
        // Raw samples under WAVE (little endian) and AIFC (big endian) descriptors.
        CorpusCase{"generated/wave_aifc_embedded",
                   {{"embedded WAVE.wav", 44, 1, 48000, WAV16}, {"embedded AIFC.aif", 72, 1, 48000, AIFF16}}},
        CorpusCase{"generated/full_4096",
                   {{"tone_embed.wav", 44, 1, 48000, WAV16}, {"tone_embed_48k.wav", 44, 1, 48000, WAV16}}},
        CorpusCase{"generated/full_512",
                   {{"tone_embed.wav", 44, 1, 48000, WAV16}, {"tone_embed_48k.wav", 44, 1, 48000, WAV16}}}),
    [](const testing::TestParamInfo<CorpusCase>& param) {
      std::string name = fs::path(param.param.stem).filename().string();
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

std::vector<short> samples_of(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* f = testing_support::open_sound(path, SFM_READ, &info);
  EXPECT_NE(f, nullptr) << path;
  if (!f) return {};
  std::vector<short> out(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_short(f, out.data(), info.frames);
  sf_close(f);
  return out;
}

TEST(CorpusExtraction, RawEssencesPlayTheToneTheyWereMadeFrom) {
  // The generated files embed the samples of media/tone_embed.wav: the
  // extracted files must decode to the same samples, in either byte order.
  const std::vector<short> tone = samples_of(kAaf / "generated" / "media" / "tone_embed.wav");
  ASSERT_EQ(tone.size(), 96000u);
  TempDir dir;
  extract_embedded_essences(kAaf / "generated" / "wave_aifc_embedded.aaf", dir.path() / "a");
  extract_embedded_essences(kAaf / "generated" / "full_4096.aaf", dir.path() / "b");
  for (const fs::path& p : {dir.path() / "a" / "embedded WAVE.wav", dir.path() / "a" / "embedded AIFC.aif",
                            dir.path() / "b" / "tone_embed.wav", dir.path() / "b" / "tone_embed_48k.wav"}) {
    EXPECT_TRUE(samples_of(p) == tone) << p;
  }
}

TEST(CorpusEssenceCount, MatchesTheDumpForEveryFile) {
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(kAaf)) {
    if (e.path().extension() != ".aaf") continue;
    const std::optional<std::size_t> dumped = dumped_essence_count(test_support::dump_path(e.path()));
    if (!dumped) {
      // The truncated file: neither reader opens it.
      EXPECT_THROW(count_embedded_essences(e.path()), Error) << e.path();
      continue;
    }
    EXPECT_EQ(count_embedded_essences(e.path()), *dumped) << e.path();
    ++files;
  }
  EXPECT_EQ(files, 46u);
}

TEST(CorpusExtraction, FilesWithoutEmbeddedAudioWriteNothing) {
  TempDir dir;
  for (const char* stem : {"real/PT_WAV_External", "real/MC_Fades", "generated/external_only"}) {
    const fs::path out = dir.path() / stem;
    const EmbeddedEssences r = extract_embedded_essences(kAaf / (std::string(stem) + ".aaf"), out);
    EXPECT_TRUE(r.extracted.empty()) << stem;
    EXPECT_EQ(r.total, 0u);
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace
}  // namespace velmora
