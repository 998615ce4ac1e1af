// The identifiers and names of the AAF definitions that exported files carry
// and that the readers recognise: the mono audio gain, pan and dissolve and the
// channel combiner operations, their Amplitude, Pan and Level parameters, and
// the linear and constant interpolations.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "velmora/core/core.hpp"

namespace velmora {

// AUIDs in their usual text form: Data1, Data2 and Data3 as numbers, then the
// eight bytes of Data4 in order. These are the identifiers the AAF standard
// publishes for the definitions; other editors recognise the operations by them.
inline constexpr std::string_view OP_MONO_GAIN_ID = "9d2ea894-0968-11d3-8a38-0050040ef7d2";
inline constexpr std::string_view OP_MONO_PAN_ID = "9d2ea893-0968-11d3-8a38-0050040ef7d2";
inline constexpr std::string_view OP_MONO_DISSOLVE_ID = "0c3bea41-fc05-11d2-8a29-0050040ef7d2";
inline constexpr std::string_view OP_CHANNEL_COMBINER_ID = "6b46dd7a-132d-4856-ab21-8b751d8462ec";
inline constexpr std::string_view P_LEVEL_ID = "e4962320-2267-11d3-8a4c-0050040ef7d2";
inline constexpr std::string_view P_AMPLITUDE_ID = "e4962321-2267-11d3-8a4c-0050040ef7d2";
inline constexpr std::string_view P_PAN_ID = "e4962322-2267-11d3-8a4c-0050040ef7d2";
inline constexpr std::string_view INTERP_LINEAR_ID = "5b6c85a4-0ede-11d3-80a9-006008143e6f";
inline constexpr std::string_view INTERP_CONSTANT_ID = "5b6c85a5-0ede-11d3-80a9-006008143e6f";

// The names the definitions are registered under; the exporter finds them in
// a file's dictionary by these.
inline constexpr std::string_view GAIN_OP_NAME = "Mono Audio Gain";
inline constexpr std::string_view PAN_OP_NAME = "Mono Audio Pan";
// Not "Mono Audio Dissolve": this is the name editors know the dissolve by.
inline constexpr std::string_view DISSOLVE_OP_NAME = "Avid Audio Dissolve";
inline constexpr std::string_view COMBINER_OP_NAME = "Audio Channel Combiner";
inline constexpr std::string_view AMPLITUDE_NAME = "Amplitude";
inline constexpr std::string_view PAN_PARAM_NAME = "Pan";
inline constexpr std::string_view LEVEL_NAME = "Level";
inline constexpr std::string_view LINEAR_NAME = "LinearInterp";
inline constexpr std::string_view CONSTANT_NAME = "ConstantInterp";

// ---------------------------------------------------------------------------
// Source chains: the tape, file and master mobs through which an exported
// composition's clips reference an external media file.

// What is known of an audio file. A rate, count or depth left out or 0 takes
// its default.
struct ExternalSourceOptions {
  std::optional<Rational> file_sr{};      // sample rate in Hz; default 48000
  std::int64_t file_dur = 0;              // the file's length in samples at file_sr, 0 unknown
  int tc_fps = 25;                        // timecode rate of the tape
  std::optional<Rational> slot_rate{};    // edit rate of the chain's slots; default file_sr
  std::optional<std::int64_t> channels{};  // default 2
  std::optional<std::int64_t> bits{};      // bits per sample; default 24
};

}  // namespace velmora
