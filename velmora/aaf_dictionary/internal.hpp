// Internals of the source-chain builders, open to the library's own tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "velmora/aaf_dictionary/aaf_dictionary.hpp"

namespace velmora::aaf_dictionary_internal {

// The sample rate assumed for a file whose rate is not known.
inline constexpr long long DEFAULT_FILE_SR = 48000;

// The effective values of an audio source chain.
struct AudioLayout {
  Rational file_sr;            // the file's sample rate
  Rational slot_rate;          // edit rate of every slot of the chain
  std::int64_t channels = 0;
  std::int64_t bits = 0;       // bits per sample
  std::int64_t block = 0;      // bytes per sample frame, all channels
  std::int64_t average_bps = 0;  // bytes per second
  std::int64_t length_samples = 0;  // the file's length at file_sr
  std::int64_t slot_len = 0;   // the slots' length at slot_rate
  friend bool operator==(const AudioLayout&, const AudioLayout&) = default;
};

// Fills in the defaults and computes the lengths. `length_units` is how much
// of the file is needed, in units of 1/`unit_rate` second. Throws Error for a
// unit rate of 0 and for negative rates or counts.
AudioLayout audio_layout(const Rational& length_units, const Rational& unit_rate,
                         const ExternalSourceOptions& options);

enum class PathStyle { posix, windows };

// The file URL of an absolute path, UTF-8 and percent-encoded (every byte but
// the unreserved ones and the separators), so that "#", "?", "%" and blanks in
// names read back: "file:///..." for a POSIX path or a drive path (C:\... or
// C:/...), "file://server/share/..." for a Windows network path. A relative
// path gives the relative reference "file:<encoded path>", which reads back as
// that same relative path; "file://" + path would turn its first folder into
// a host.
std::string file_url(std::string_view path, PathStyle style);

// The file URL of a path as this platform writes it: a relative path is made
// absolute against the current folder first.
std::string file_url(std::string_view path);

}  // namespace velmora::aaf_dictionary_internal
