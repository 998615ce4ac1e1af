// What an exporter needs beyond the chains themselves: real numbers and
// paths as an AAF file stores them, parameters named by their definition,
// and WAVE / AIFF-C descriptors whose Summary tells a reader the format.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

#include "platform/utf8/utf8.hpp"
#include "tests/support/support.hpp"
#include "velmora/aaf_dictionary/aaf_dictionary.hpp"
#include "velmora/aaf_reader/aaf_reader.hpp"
#include "velmora/essences/essences.hpp"
#include "velmora/essences/internal.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// The exact rate from from_aaf_rational goes through slot_edit_rate, which gives 25 whenever there
// is no stored pair or the pair gives no positive rate: a zero numerator, one negative sign or a
// zero denominator.
TEST(ExportSupport, SlotEditRateFromTheStoredPair) {
  struct Case {
    std::optional<aaf::StoredRational> stored;
    Rational rate;
  };
  // A rate a hair above 1 comes out as exactly 1, so an extreme stored pair cannot carry a huge
  // denominator into the slot.
  const Case cases[] = {
      {aaf::StoredRational{25, 1}, Rational(25)},
      {aaf::StoredRational{30000, 1001}, Rational::of(30000, 1001)},
      {aaf::StoredRational{-25, -1}, Rational(25)},  // the same rate, signs stored both negative
      {aaf::StoredRational{2147483647, 2147483646}, Rational(1)},  // limited to denominators up to 1000000
      // No rate that can count time: 25 a second.
      {std::nullopt, Rational(25)},
      {aaf::StoredRational{0, 1}, Rational(25)},
      {aaf::StoredRational{-24, 1}, Rational(25)},
      {aaf::StoredRational{24, -1}, Rational(25)},
      {aaf::StoredRational{24, 0}, Rational(25)},
      {aaf::StoredRational{0, 0}, Rational(25)},
  };
  for (const Case& c : cases) {
    // A missing pair becomes nullopt before slot_edit_rate, so the "none" case and the unusable
    // pairs all meet the same fallback.
    const std::optional<Rational> exact = c.stored ? from_aaf_rational(*c.stored) : std::nullopt;
    // The message prints the stored num/den, or "none", so a failing row can be told apart.
    EXPECT_EQ(slot_edit_rate(exact), c.rate) << (c.stored ? std::to_string(c.stored->num) + "/" +
                                                               std::to_string(c.stored->den) : "none");
  }
  EXPECT_EQ(from_aaf_rational({48000, 1}), Rational(48000));
  // A negative rational passes through from_aaf_rational unchanged; only slot_edit_rate refuses
  // it.
  EXPECT_EQ(from_aaf_rational({-1, 3}), Rational::of(-1, 3));
  // A zero denominator gives no rational rather than throwing, which is how the 24/0 and 0/0 rows
  // reach the 25 default.
  EXPECT_EQ(from_aaf_rational({1, 0}), std::nullopt);
}

// to_aaf_rational fits a double into a pair of 32-bit signed integers: 0.60625 becomes 97/160,
// 1e-7 collapses to 0/1, and pi to fourteen digits becomes 3126535/995207.
TEST(ExportSupport, RealNumbersAsAafRationals) {
  struct C {
    double value;
    aaf::StoredRational want;
  };
  for (const C& c : std::vector<C>{{0.5, {1, 2}}, {1.0 / 3, {1, 3}}, {0.1, {1, 10}}, {0.75, {3, 4}},
                                   {0.60625, {97, 160}}, {-2.25, {-9, 4}}, {0.0, {0, 1}}, {1e-7, {0, 1}},
                                   {3.14159265358979, {3126535, 995207}}, {-0.7071067811865476, {-665857, 941664}},
                                   {2147483647.0, {2147483647, 1}}, {-2147483648.0, {-2147483648, 1}},
                                   {29.97, {2997, 100}}}) {
    EXPECT_EQ(to_aaf_rational(c.value), c.want) << c.value;
  }
  // An exact Rational is stored as its own pair, not approximated.
  EXPECT_EQ(to_aaf_rational(Rational::of(24000, 1001)), (aaf::StoredRational{24000, 1001}));
  // NaN has no fraction and is refused.
  EXPECT_THROW(to_aaf_rational(std::numeric_limits<double>::quiet_NaN()), Error);
  EXPECT_THROW(to_aaf_rational(1e12), Error);
  // 2147483647 and -2147483648, the 32-bit limits, still fit above; one past either end throws.
  EXPECT_THROW(to_aaf_rational(2147483648.0), Error);
  EXPECT_THROW(to_aaf_rational(-2147483649.0), Error);
}

TEST(ExportSupport, FileUrlsReadBackAsThePath) {
  // A path from the root, as a Mac wrote it, reads back as written on every
  // system: on Windows it is not put on the current drive.
  for (const std::string path : {"/media/Take #1? 50% mix.wav", "/Medien/Schluß – Ü.wav"}) {
    // Characters such as "#", "?", "%" and non-ASCII letters are escaped, yet the path must read
    // back byte for byte.
    const std::string url = file_url(path);
    EXPECT_TRUE(url.starts_with("file:///")) << url;
    EXPECT_EQ(locator_url_to_path(url), path);
  }
  // A space becomes %20.
  EXPECT_EQ(file_url("/a b/c.wav"), "file:///a%20b/c.wav");
}

TEST(ExportSupport, DescriptorByEnding) {
  // The choice goes by the ending of the last path component, in any letter case: wav or wave
  // gives WAVE, aif or aiff gives AIFF-C, mp3, m4a and mov give a Sound descriptor, anything else
  // gives PCM.
  EXPECT_EQ(audio_descriptor_for("/m/a.wav"), AudioDescriptor::wave);
  EXPECT_EQ(audio_descriptor_for("/m/a.WAVE"), AudioDescriptor::wave);
  EXPECT_EQ(audio_descriptor_for("/m/a.aif"), AudioDescriptor::aifc);
  // Backslash separators count as separators too.
  EXPECT_EQ(audio_descriptor_for("C:\\m\\a.AIFF"), AudioDescriptor::aifc);
  EXPECT_EQ(audio_descriptor_for("/m/a.mp3"), AudioDescriptor::sound);
  EXPECT_EQ(audio_descriptor_for("/m/a.M4A"), AudioDescriptor::sound);
  EXPECT_EQ(audio_descriptor_for("/m/a.mov"), AudioDescriptor::sound);
  EXPECT_EQ(audio_descriptor_for("/m/a.pcm"), AudioDescriptor::pcm);
  // A ".wav" folder does not count; the file itself has no ending, so it gets PCM.
  EXPECT_EQ(audio_descriptor_for("/m.wav/take"), AudioDescriptor::pcm);
  EXPECT_EQ(audio_descriptor_for(""), AudioDescriptor::pcm);
}

// Members are initialised in declaration order, so dir_ must stay below temp_ to read a directory
// that already exists.
class ExportFile : public ::testing::Test {
 protected:
  test_support::TempDir temp_;
  fs::path dir_ = temp_.path();
};

TEST_F(ExportFile, ParametersNamedByTheirDefinition) {
  aaf::File f = aaf::File::create(dir_ / "p.aaf");
  // The standard definitions must be registered first so that names such as AMPLITUDE_NAME can be
  // looked up.
  register_standard_defs(f);
  // make_parameter looks the definition up by its name and stores its AUID as the parameter's
  // Definition.
  const aaf::Object constant = aaf::make_parameter(f, "ConstantValue", AMPLITUDE_NAME);
  EXPECT_EQ(constant.get<aaf::Auid>("Definition"), P_AMPLITUDE);
  const aaf::Object varying = aaf::make_parameter(f, "VaryingValue", LEVEL_NAME);
  EXPECT_EQ(varying.get<aaf::Auid>("Definition"), P_LEVEL);
  // A definition the dictionary lacks, or a class that is no parameter, is
  // refused in a sentence that names it.
  const auto refusal = [&](std::string_view cls, std::string_view definition) {
    // Returns the error text, or "(made)" when nothing is thrown, so an unexpected success shows
    // in the failure message.
    try {
      aaf::make_parameter(f, cls, definition);
    } catch (const aaf::Error& e) {
      return std::string(e.what());
    }
    return std::string("(made)");
  };
  EXPECT_EQ(refusal("ConstantValue", "Loudness"), "The dictionary has no ParameterDefinition named \"Loudness\".");
  EXPECT_EQ(refusal("Filler", PAN_PARAM_NAME), "A Filler is not an operation parameter.");
}

// All four descriptor kinds are written into one file, the file is closed and reopened, and each
// descriptor is checked as read back.
TEST_F(ExportFile, WaveAndAifcDescriptorsCarryTheirHeader) {
  const fs::path path = dir_ / "d.aaf";
  struct C {
    AudioDescriptor kind;
    std::string cls;
    std::int64_t channels, bits, rate;
  };
  const std::vector<C> cases = {{AudioDescriptor::wave, "WAVEDescriptor", 2, 24, 48000},
                                {AudioDescriptor::aifc, "AIFCDescriptor", 1, 16, 44100},
                                {AudioDescriptor::pcm, "PCMDescriptor", 6, 32, 96000},
                                {AudioDescriptor::sound, "SoundDescriptor", 2, 16, 44100}};
  {
    // The writing File lives in its own block, so it is closed and gone before the same path is
    // opened again.
    aaf::File f = aaf::File::create(path);
    for (const C& c : cases) {
      ExternalSourceOptions o;
      o.file_sr = Rational(c.rate);
      o.channels = c.channels;
      o.bits = c.bits;
      o.descriptor = c.kind;
      // The length is twice the rate at that rate, so each source is two seconds long: 96000
      // samples at 48000.
      const SourceChain chain = add_external_source(f, "/m/" + c.cls + ".wav", c.cls, Rational(c.rate * 2), Rational(c.rate), o);
      EXPECT_EQ(chain.file_mob.object("EssenceDescription").class_name(), c.cls);
      // Whatever the file descriptor, the tape mob always gets a TapeDescriptor.
      EXPECT_EQ(chain.tape_mob.object("EssenceDescription").class_name(), "TapeDescriptor");
      EXPECT_EQ(chain.slot_ids, std::vector<std::uint32_t>{1});
    }
    f.close();
  }
  const aaf::File f = aaf::File::open(path);
  std::size_t seen = 0;
  for (const aaf::Object& mob : f.mobs()) {
    const aaf::Object d = mob.object("EssenceDescription");
    // Tape descriptors and mobs without a descriptor are skipped, so only the file mobs'
    // descriptors are matched.
    if (!d || d.class_name() == "TapeDescriptor") continue;
    for (const C& c : cases) {
      if (d.class_name() != c.cls) continue;
      ++seen;
      EXPECT_EQ(d.get<std::int64_t>("Length"), c.rate * 2);
      // PCM and Sound descriptors carry no Summary, so their channel count is read from their own
      // property.
      if (c.kind == AudioDescriptor::pcm || c.kind == AudioDescriptor::sound) {
        EXPECT_FALSE(d.has("Summary"));
        // Only a PCM descriptor states a PCM layout.
        EXPECT_EQ(d.has("BlockAlign"), c.kind == AudioDescriptor::pcm);
        EXPECT_EQ(d.get<std::int64_t>("Channels"), c.channels);
        continue;
      }
      // The Summary holds a file header; parse_summary reads the channels, bits and sample rate
      // back out of it.
      const aaf::Bytes summary = *d.get<aaf::Bytes>("Summary");
      const essences_internal::SummaryFormat format = essences_internal::parse_summary(summary);
      EXPECT_EQ(format.channels, c.channels);
      EXPECT_EQ(format.bits, c.bits);
      EXPECT_EQ(format.sample_rate, c.rate);
      // The header's data size is the file's samples.
      const std::string magic(summary.begin(), summary.begin() + 4);
      EXPECT_EQ(magic, c.kind == AudioDescriptor::wave ? "RIFF" : "FORM");
    }
  }
  // Four means each distinct descriptor class was found once on reading.
  EXPECT_EQ(seen, 4u);
}

}  // namespace
}  // namespace velmora
