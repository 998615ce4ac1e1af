// Reading the converter's description of an input.
#include <gtest/gtest.h>

#include "support.hpp"
#include "velmora/essences/essences.hpp"
#include "velmora/essences/internal.hpp"

namespace velmora {
namespace {

using essences_internal::count_audio_channels;
using essences_internal::count_audio_streams;
using essences_internal::parse_audio_description;
using testing_support::description;
constexpr std::nullopt_t none = std::nullopt;

struct DescriptionCase {
  std::string audio_line;
  AudioFormat expected;
};

class AudioLine : public testing::TestWithParam<DescriptionCase> {};

TEST_P(AudioLine, GivesChannelsBitsAndRate) {
  const DescriptionCase& c = GetParam();
  EXPECT_EQ(parse_audio_description(description({c.audio_line})), c.expected) << c.audio_line;
}

INSTANTIATE_TEST_SUITE_P(
    Descriptions, AudioLine,
    testing::Values(
        // "(24 bit)" wins over the s32 container width of the same token.
        DescriptionCase{"pcm_s24le, 48000 Hz, stereo, s32 (24 bit), 2304 kb/s", {2, 24, 48000}},
        DescriptionCase{"pcm_s24le ([1][0][0][0] / 0x0001), 48000 Hz, stereo, s32 (24 bit), 2304 kb/s", {2, 24, 48000}},
        DescriptionCase{"aac (LC), 44100 Hz, 5.1(side), fltp", {6, 32, 44100}},
        DescriptionCase{"aac (LC) (mp4a / 0x6134706D), 48000 Hz, stereo, fltp, 128 kb/s (default)", {2, 32, 48000}},
        DescriptionCase{"pcm_s16le, 44100 Hz, 1 channels, s16", {1, 16, 44100}},
        DescriptionCase{"pcm_s16le, 44100 Hz, 1 channel, s16", {1, 16, 44100}},
        // A count with the layout spelt out in parentheses is still a count.
        DescriptionCase{"pcm_f64le, 96000 Hz, 6 channels (FL+FR+FC+LFE+BL+BR), dbl", {6, 64, 96000}},
        DescriptionCase{"pcm_s24le, 48000 Hz, 16 channels (FL+FR+FC+LFE+BL+BR+FLC+FRC+BC+SL+SR+TC+TFL+TFC+TFR+TBL), "
                        "s32 (24 bit)",
                        {16, 24, 48000}},
        DescriptionCase{"pcm_u8, 22050 Hz, mono, u8, 176 kb/s", {1, 8, 22050}},
        DescriptionCase{"pcm_s32le, 192000 Hz, 7.1(wide), s32", {8, 32, 192000}},
        DescriptionCase{"pcm_f32le, 48000 Hz, quad, flt", {4, 32, 48000}},
        DescriptionCase{"mp3 (mp3float), 44100 Hz, mono, fltp, 64 kb/s", {1, 32, 44100}},
        DescriptionCase{"pcm_s16be, 44100 Hz, 2.1, s16p", {3, 16, 44100}},
        // Partly understood: what was found, absent for the rest.
        DescriptionCase{"opus, 48000 Hz, ambisonic 1, fltp", {none, 32, 48000}},
        DescriptionCase{"pcm_s24le, stereo", {2, none, none}}, DescriptionCase{"none", {none, none, none}},
        // A rate too large for any number type is not a rate.
        DescriptionCase{"pcm_s16le, 99999999999999999999999 Hz, mono, s16", {1, 16, none}}),
    [](const testing::TestParamInfo<DescriptionCase>& param) { return "line" + std::to_string(param.index); });

TEST(AudioDescription, OnlyTheFirstAudioStreamIsRead) {
  EXPECT_EQ(parse_audio_description(
                description({"pcm_s16le, 44100 Hz, mono, s16", "pcm_s24le, 96000 Hz, stereo, s32 (24 bit)"})),
            (AudioFormat{1, 16, 44100}));
}

TEST(AudioDescription, NoAudioLineGivesNothing) {
  EXPECT_EQ(parse_audio_description(description({})), AudioFormat{});
  EXPECT_EQ(parse_audio_description(""), AudioFormat{});
  EXPECT_EQ(parse_audio_description("take.mxf: Invalid data found when processing input\n"), AudioFormat{});
}

TEST(AudioDescription, TheLineEndsTheDescription) {
  // The rate and layout of the next line do not belong to this stream.
  EXPECT_EQ(parse_audio_description("  Stream #0:1: Audio: pcm_s16le, s16\n  48000 Hz, stereo\n"),
            (AudioFormat{none, 16, none}));
}

TEST(AudioStreams, CountsOneStreamPerAudioLine) {
  EXPECT_EQ(count_audio_streams(description({})), 0u);
  EXPECT_EQ(count_audio_streams(description({"pcm_s16le, 48000 Hz, mono, s16"})), 1u);
  EXPECT_EQ(count_audio_streams(description({"pcm_s16le, 48000 Hz, mono, s16", "pcm_s16le, 48000 Hz, mono, s16",
                                             "pcm_s16le, 48000 Hz, mono, s16"})),
            3u);
  // Stream heads with a language tag or an id.
  EXPECT_EQ(count_audio_streams("  Stream #0:1(eng): Audio: aac (LC), 48000 Hz, stereo, fltp\n"
                                "  Stream #0:2[0x1100]: Audio: ac3, 48000 Hz, 5.1(side), fltp\n"
                                "  Stream #10:12: Audio: pcm_s16le\r\n"),
            3u);
  // Not stream lines, or "Audio:" on another line than the stream head.
  EXPECT_EQ(count_audio_streams("Stream #0:1: Video: h264\n: Audio: x\n"
                                "Stream #a:1: Audio: x\n"
                                "Stream #0:: Audio: x\n"
                                "Stream #0:1 Audio: x\n"
                                "  Audio: pcm_s16le\n"),
            0u);
  // A later head on the same line counts when the first is malformed.
  EXPECT_EQ(count_audio_streams("Stream #x Stream #0:3: Audio: pcm\n"), 1u);
  EXPECT_EQ(count_audio_streams(""), 0u);
}

TEST(AudioChannels, AddsUpTheChannelsOfEveryStream) {
  struct Case {
    std::vector<std::string> streams;
    std::optional<std::int64_t> channels;
  };
  const Case cases[] = {
      {{}, none},
      {{"pcm_s24le, 48000 Hz, mono, s32 (24 bit)"}, 1},
      // A camera MXF: two mono streams are channels 1 and 2.
      {{"pcm_s24le, 48000 Hz, mono, s32 (24 bit)", "pcm_s24le, 48000 Hz, 1 channels, s32 (24 bit)"}, 2},
      // A movie with a stereo stream and a 5.1 stream: eight channels.
      {{"mp3, 48000 Hz, stereo, fltp, 160 kb/s", "ac3, 48000 Hz, 5.1(side), fltp, 320 kb/s"}, 8},
      {{"pcm_s16le, 48000 Hz, 6 channels (FL+FR+FC+LFE+BL+BR), s16"}, 6},
      // A stream whose channels cannot be read: the sum is unknown.
      {{"pcm_s16le, 48000 Hz, mono, s16", "opus, 48000 Hz"}, none},
  };
  for (const auto& c : cases) EXPECT_EQ(count_audio_channels(description(c.streams)), c.channels) << c.streams.size();
}

}  // namespace
}  // namespace velmora
