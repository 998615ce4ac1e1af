/*
 * Checks how audio_layout derives a source file's effective layout from a length in units at
 * unit_rate and the optional ExternalSourceOptions. Each expected value lists the file rate, slot
 * rate, channels and bits, then bytes per frame, bytes per second, file samples and slot length. A
 * zero option takes its default (48000, 2 channels, 24 bits), a negative one throws, and rounded
 * counts round half to even but never fall below one.
 */
#include <gtest/gtest.h>

#include "velmora/aaf_dictionary/internal.hpp"

namespace velmora::aaf_dictionary_internal {
namespace {

// length_units over unit_rate is the span needed in seconds; options uses designated initialisers,
// so unset members keep their defaults.
struct LayoutCase {
  const char* what;
  long long length_units;
  long long unit_rate;
  ExternalSourceOptions options;
  AudioLayout expected;
};

// Names the case in test listings.
void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.what; }

class AudioLayoutTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(AudioLayoutTest, EffectiveValues) {
  const LayoutCase& c = GetParam();
  EXPECT_EQ(audio_layout(c.length_units, c.unit_rate, c.options), c.expected) << c.what;
}

// At this rate, 48048 units at 48000 last 48048/48000 seconds, which is exactly 30 slot frames.
const Rational ntsc = Rational::of(30000, 1001);

INSTANTIATE_TEST_SUITE_P(
    Cases, AudioLayoutTest,
    testing::Values(
        LayoutCase{"all defaults, ten seconds", 480000, 48000, {}, {48000, 48000, 2, 24, 6, 288000, 480000, 480000}},
        LayoutCase{"44.1 kHz file", 480000, 48000, {.file_sr = 44100}, {44100, 44100, 2, 24, 6, 264600, 441000, 441000}},
        LayoutCase{"file longer than needed",
                   480000, 48000, {.file_sr = 44100, .file_dur = 500000}, {44100, 44100, 2, 24, 6, 264600, 500000, 500000}},
        LayoutCase{"file shorter than needed",
                   480000, 48000, {.file_sr = 44100, .file_dur = 1000}, {44100, 44100, 2, 24, 6, 264600, 441000, 441000}},
        LayoutCase{"a sample rate probed as a float", 480000, 48000,
                   {.file_sr = Rational::from_double(44100.0)}, {44100, 44100, 2, 24, 6, 264600, 441000, 441000}},
        LayoutCase{"slots at 25 fps", 480000, 48000,
                   {.file_sr = 44100, .slot_rate = 25}, {44100, 25, 2, 24, 6, 264600, 441000, 250}},
        LayoutCase{"slots at 30000/1001 fps", 48048, 48000,
                   {.slot_rate = ntsc}, {48000, ntsc, 2, 24, 6, 288000, 48048, 30}},
        LayoutCase{"slot length below half a frame", 1, 48000, {.slot_rate = 25}, {48000, 25, 2, 24, 6, 288000, 1, 1}},
        LayoutCase{"slot length of exactly half a frame", 960, 48000, {.slot_rate = 25}, {48000, 25, 2, 24, 6, 288000, 960, 1}},
        LayoutCase{"slot length 1.5 rounds to 2", 2880, 48000, {.slot_rate = 25}, {48000, 25, 2, 24, 6, 288000, 2880, 2}},
        LayoutCase{"slot length 2.5 rounds to 2", 4800, 48000, {.slot_rate = 25}, {48000, 25, 2, 24, 6, 288000, 4800, 2}},
        LayoutCase{"needed 2.5 rounds to 2", 5, 96000, {}, {48000, 48000, 2, 24, 6, 288000, 2, 2}},
        LayoutCase{"needed 3.5 rounds to 4", 7, 96000, {}, {48000, 48000, 2, 24, 6, 288000, 4, 4}},
        LayoutCase{"nothing needed still gives one sample", 0, 48000, {}, {48000, 48000, 2, 24, 6, 288000, 1, 1}},
        LayoutCase{"mono 16 bit", 48000, 48000, {.channels = 1, .bits = 16}, {48000, 48000, 1, 16, 2, 96000, 48000, 48000}},
        LayoutCase{"12 bits take two bytes", 48000, 48000, {.bits = 12}, {48000, 48000, 2, 12, 4, 192000, 48000, 48000}},
        LayoutCase{"zeros take the defaults", 48000, 48000,
                   {.file_sr = 0, .slot_rate = 0, .channels = 0, .bits = 0}, {48000, 48000, 2, 24, 6, 288000, 48000, 48000}},
        LayoutCase{"a rate of half a sample rounds the data rate to even", 48000, 48000,
                   {.file_sr = Rational::of(88201, 2), .channels = 1, .bits = 8},
                   {Rational::of(88201, 2), Rational::of(88201, 2), 1, 8, 1, 44100, 44100, 44100}},
        LayoutCase{"six channels of 32 bits", 48000, 48000,
                   {.file_sr = 96000, .channels = 6, .bits = 32}, {96000, 96000, 6, 32, 24, 2304000, 96000, 96000}}));

// Zero unit_rate and negative options are refused, while zero options fall back to their defaults.
TEST(AudioLayout, BadNumbersFailWithASentence) {
  EXPECT_THROW(audio_layout(48000, 0, {}), Error);
  EXPECT_THROW(audio_layout(48000, 48000, {.channels = -1}), Error);
  EXPECT_THROW(audio_layout(48000, 48000, {.bits = -8}), Error);
  EXPECT_THROW(audio_layout(48000, 48000, {.file_sr = -44100}), Error);
  EXPECT_THROW(audio_layout(48000, 48000, {.slot_rate = -25}), Error);
  // A length beyond what the file format can count.
  EXPECT_THROW(audio_layout(Rational(mpz_class("100000000000000000000"), 1), 1, {}), Error);
}

}  // namespace
}  // namespace velmora::aaf_dictionary_internal
