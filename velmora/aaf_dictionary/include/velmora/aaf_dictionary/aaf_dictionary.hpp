// What an exported AAF file needs beyond its composition: the standard
// definitions of the operations, parameters and interpolations it uses (mono
// audio gain, pan and dissolve, the channel combiner, Amplitude, Pan and Level,
// linear and constant interpolation), and the source chains through which its
// clips reference external media files. The readers recognise the operations
// by the same identifiers.
#pragma once

#include "velmora_aaf_dictionary_export.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/aaf/aaf.hpp"
#include "velmora/core/core.hpp"

namespace velmora {

// ---------------------------------------------------------------------------
// Standard definitions.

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

// The same identifiers as the AAF library holds them. Built when the library
// is loaded: read them from functions, not from other load-time initialisers.
inline const aaf::Auid OP_MONO_GAIN = aaf::Auid::parse(OP_MONO_GAIN_ID);
inline const aaf::Auid OP_MONO_PAN = aaf::Auid::parse(OP_MONO_PAN_ID);
inline const aaf::Auid OP_MONO_DISSOLVE = aaf::Auid::parse(OP_MONO_DISSOLVE_ID);
inline const aaf::Auid OP_CHANNEL_COMBINER = aaf::Auid::parse(OP_CHANNEL_COMBINER_ID);
inline const aaf::Auid P_LEVEL = aaf::Auid::parse(P_LEVEL_ID);
inline const aaf::Auid P_AMPLITUDE = aaf::Auid::parse(P_AMPLITUDE_ID);
inline const aaf::Auid P_PAN = aaf::Auid::parse(P_PAN_ID);
inline const aaf::Auid INTERP_LINEAR = aaf::Auid::parse(INTERP_LINEAR_ID);
inline const aaf::Auid INTERP_CONSTANT = aaf::Auid::parse(INTERP_CONSTANT_ID);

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

// Registers the nine definitions in the dictionary of a file just created for
// writing: the Amplitude, Pan and Level parameters (of type Rational), the
// gain, pan, dissolve and channel-combiner operations (sound, not time-warping,
// each defining the parameter registered for it), and the linear and constant
// interpolations. Errors of the AAF library propagate; what was registered
// before stays.
VELMORA_AAF_DICTIONARY_EXPORT void register_standard_defs(aaf::File& f);

// ---------------------------------------------------------------------------
// Values as an AAF file stores them.

// A real number as an AAF rational: the closest fraction whose denominator is
// at most 1000000 (0.1 is 1/10, one third 1/3), as 32-bit numerator and
// denominator. The double form starts from the double's exact value. Throws
// Error for a value that is not finite or does not fit 32 bits.
VELMORA_AAF_DICTIONARY_EXPORT aaf::StoredRational to_aaf_rational(const Rational& value);
VELMORA_AAF_DICTIONARY_EXPORT aaf::StoredRational to_aaf_rational(double value);
// The exact value of a stored pair; nullopt when its denominator is 0.
VELMORA_AAF_DICTIONARY_EXPORT std::optional<Rational> from_aaf_rational(const aaf::StoredRational& value);

// The rate a slot's positions are counted in, from the exact value of its
// stored EditRate (nullopt when it has none or its denominator is 0),
// limited to a denominator of MAX_RATE_DENOMINATOR; 25 when there is none or
// it cannot count time (zero or negative), which would put every clip or
// marker at zero or before the start.
VELMORA_AAF_DICTIONARY_EXPORT Rational slot_edit_rate(const std::optional<Rational>& rate);

// The file URL that a locator stores for a media path: UTF-8, percent-encoded
// ("#", "?", "%", blanks and non-ASCII characters read back as the same
// path), "file:///..." for an absolute path, a drive path or (after making it
// absolute against the current folder) a relative one, "file://host/..." for
// a Windows network path.
VELMORA_AAF_DICTIONARY_EXPORT std::string file_url(std::string_view path);

// ---------------------------------------------------------------------------
// Source chains: the tape, file and master mobs through which an exported
// composition's clips reference an external media file. Nothing of the media
// is written; the file mob's locator holds the file's URL.

// How the file mob describes an audio file. `pcm`: a PCMDescriptor. `wave`
// and `aifc`: a WAVEDescriptor or AIFCDescriptor whose Summary holds the
// file's header (a 44-byte WAV header, or an AIFF-C header of big-endian
// samples), so that a reader learns the format without opening the media.
// `sound`: a SoundDescriptor (rate, channels, length) that claims no PCM
// layout, for compressed audio and movie containers.
enum class AudioDescriptor { pcm, wave, aifc, sound };

// The descriptor for a media path by its ending: .wav/.wave -> wave,
// .aif/.aiff/.aifc -> aifc, compressed audio and movie containers (.mp3,
// .m4a, .aac, .ogg, .oga, .opus, .flac, .wma, .caf, .mp4, .mov, .m4v, .avi,
// .mkv, .mxf) -> sound (any letter case), anything else pcm.
VELMORA_AAF_DICTIONARY_EXPORT AudioDescriptor audio_descriptor_for(std::string_view path);

// What is known of an audio file. A rate, count or depth left out or 0 takes
// its default.
struct VELMORA_AAF_DICTIONARY_EXPORT ExternalSourceOptions {
  std::optional<Rational> file_sr{};      // sample rate in Hz; default 48000
  std::int64_t file_dur = 0;              // the file's length in samples at file_sr, 0 unknown
  int tc_fps = 25;                        // timecode rate of the tape
  std::optional<Rational> slot_rate{};    // edit rate of the chain's slots; default file_sr
  std::optional<std::int64_t> channels{};  // default 2
  std::optional<std::int64_t> bits{};      // bits per sample; default 24
  AudioDescriptor descriptor = AudioDescriptor::pcm;
};

// A source chain's master mob and the ids of its slots that clips reference.
struct VELMORA_AAF_DICTIONARY_EXPORT SourceChain {
  aaf::Object master_mob;
  std::vector<std::uint32_t> slot_ids;
  aaf::Object file_mob;  // with the descriptor and the locator
  aaf::Object tape_mob;
};

// Adds the chain of an audio file: a tape mob, a file mob with a PCM
// descriptor and one sound slot per channel, and a master mob with one slot
// per channel (ids 1, 2, ...), appended to the file in that order. The file
// is `length_units` / `unit_rate` seconds long, or `file_dur` samples when
// that is longer. `path` may be empty (no locator); a relative path is taken
// from the current folder. `name` may be empty (tape "tape", master "audio").
// The slot ids are {1}: clips reference the first channel's master slot.
// Errors of the AAF library and of the numbers propagate (a unit rate of 0,
// negative counts); mobs appended before an error stay.
VELMORA_AAF_DICTIONARY_EXPORT SourceChain add_external_source(aaf::File& f, std::string_view path, std::string_view name,
                                const Rational& length_units, const Rational& unit_rate,
                                const ExternalSourceOptions& options = {});

// Adds the chain of a movie file: a tape mob, a file mob with a 1920 x 1080
// CDCI descriptor and one picture slot, and a master mob with one picture
// slot, `length_frames` long at `edit_rate`. Empty `name`: tape "tape",
// master "video". The slot id is always 1.
struct VELMORA_AAF_DICTIONARY_EXPORT VideoSourceChain {
  aaf::Object master_mob;
  std::uint32_t slot_id = 1;
};
VELMORA_AAF_DICTIONARY_EXPORT VideoSourceChain add_video_source(aaf::File& f, std::string_view path, std::string_view name, std::int64_t length_frames,
                             const Rational& edit_rate, int tc_fps);

}  // namespace velmora
