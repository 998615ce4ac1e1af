// The numbers of an audio source chain: defaults, the descriptor's sample
// frame size and the lengths in file samples and in slot edit units.

#include <algorithm>

#include "velmora/aaf_dictionary/internal.hpp"

namespace velmora::aaf_dictionary_internal {
namespace {

bool given(const std::optional<Rational>& value) { return value && value->sign() != 0; }
bool given(const std::optional<std::int64_t>& value) { return value && *value != 0; }

std::int64_t whole(const mpz_class& value, const char* what) {
  const auto out = to_int64(value);
  if (!out) throw Error(std::string("The ") + what + " of a media file is too large for an AAF file.");
  return *out;
}

}  // namespace

AudioLayout audio_layout(const Rational& length_units, const Rational& unit_rate,
                         const ExternalSourceOptions& options) {
  AudioLayout out;
  out.file_sr = given(options.file_sr) ? *options.file_sr : Rational(DEFAULT_FILE_SR);
  out.slot_rate = given(options.slot_rate) ? *options.slot_rate : out.file_sr;
  out.channels = given(options.channels) ? *options.channels : 2;
  out.bits = given(options.bits) ? *options.bits : 24;
  if (out.file_sr.sign() < 0 || out.slot_rate.sign() < 0 || unit_rate.sign() < 0) {
    throw Error("A media file's sample rate and edit rate must be positive.");
  }
  if (out.channels < 0 || out.bits < 0 || out.channels > UINT32_MAX || out.bits > UINT32_MAX) {
    throw Error("A media file's channel count and bit depth must be whole numbers from 0 to 4294967295.");
  }
  // Samples are stored in whole bytes: 12 bits take 2.
  out.block = std::max<std::int64_t>(1, out.channels * ((out.bits + 7) / 8));
  // A rate that is not whole (probed with a fraction) rounds half to even,
  // like every length here.
  out.average_bps = whole((out.file_sr * Rational(out.block)).round_half_even(), "data rate");
  // unit_rate 0 fails here with a division by zero.
  const Rational needed = length_units * out.file_sr / unit_rate;
  out.length_samples = std::max<std::int64_t>(
      {1, whole(needed.round_half_even(), "length"), options.file_dur});
  const Rational slot_len = Rational(out.length_samples) * out.slot_rate / out.file_sr;
  out.slot_len = std::max<std::int64_t>(1, whole(slot_len.round_half_even(), "length"));
  return out;
}

}  // namespace velmora::aaf_dictionary_internal
