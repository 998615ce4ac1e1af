// Private to the essences library: converter helpers, file names, the
// reading of sound-file headers and the exclusive file writer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "platform/aaf/aaf.hpp"
#include "platform/fs/fs.hpp"
#include "platform/process/process.hpp"
#include "velmora/essences/essences.hpp"

namespace velmora::essences_internal {

// Block size in which embedded essence data is copied.
inline constexpr std::size_t CHUNK = 1048576;

// The converter's channel-layout names and their channel counts.
inline constexpr std::array<std::pair<std::string_view, int>, 11> FF_LAYOUT = {{
    {"mono", 1},
    {"stereo", 2},
    {"2.1", 3},
    {"quad", 4},
    {"4.0", 4},
    {"5.0", 5},
    {"5.1", 6},
    {"5.1(side)", 6},
    {"6.1", 7},
    {"7.1", 8},
    {"7.1(wide)", 8},
}};

// Options of every converter start: standard input from the null device and,
// on Windows, no console window. Callers add the output handling and limit.
process::Options proc_kw();

// find_ffmpeg over explicit places: the resource folder and the program's
// folder (either may be absent), then the search path.
std::optional<std::filesystem::path> find_ffmpeg_in(const std::optional<std::filesystem::path>& resource_dir,
                                                    const std::optional<std::filesystem::path>& program_dir);

// The packaged program's resource folder: Contents/Resources of the
// application bundle whose Contents/MacOS holds the running program; nullopt
// when the program does not run from such a bundle.
std::optional<std::filesystem::path> resource_dir_of(const std::filesystem::path& executable);

// The first audio stream's format read from the converter's description of an
// input (its standard error).
AudioFormat parse_audio_description(std::string_view description);

// How many audio streams the converter's description lists.
std::size_t count_audio_streams(std::string_view description);

// The channels of all audio streams the description lists, added up;
// nullopt when it lists none or a stream's channels cannot be read.
std::optional<std::int64_t> count_audio_channels(std::string_view description);

// --- Embedded essence extraction

// A file-name-safe base name: `name` trimmed of white space (the fallback when
// nothing is left), a trailing ".PHYS" removed, every run of characters that
// file systems refuse (\ / : * ? " < > | and control characters) turned into
// one "_", cut to 120 characters and to at most 240 bytes of UTF-8 (room for
// a "_n" suffix and an extension within the 255 bytes file systems allow).
// A Windows device name ("CON", "nul.take", "COM1") gets "_" after the
// device word.
std::string safe_name(const std::optional<std::string>& name, std::string_view fallback);

// The Unicode simple case folding of one code point.
char32_t case_fold(char32_t code_point);

// The file names of one output folder, compared after case folding, so that
// "Take.wav" and "TAKE.wav" count as one name on every file system.
class NameRegister {
 public:
  bool taken(std::string_view file_name) const;
  void take(std::string_view file_name);
  // base + ext when that is free, else the first free of base_1 + ext,
  // base_2 + ext, ... The name is not taken yet.
  std::string first_free(std::string_view base, std::string_view ext) const;

 private:
  std::unordered_set<std::string> folded_;
};

// The sound-file headers and the case folding of file names are the
// library's public interface (essences.hpp); named here too for the
// library's own code.
using velmora::aifc_header;
using velmora::case_fold;
using velmora::wav_header;

// The sample format a WAVE or AIFF(-C) header states (a WAVEDescriptor's or
// AIFCDescriptor's Summary, or the start of RIFF or FORM essence data);
// what it does not state is absent.
struct SummaryFormat {
  std::optional<std::int64_t> sample_rate;
  std::optional<std::int64_t> channels;
  std::optional<std::int64_t> bits;
  std::optional<std::int64_t> block;               // WAV only: bytes per frame
  std::optional<std::array<char, 4>> compression;  // AIFF-C only
};
SummaryFormat parse_summary(std::span<const std::uint8_t> summary);

// Sample rate, channels and bits of raw samples, from the descriptor's
// AudioSamplingRate, Channels and QuantizationBits, each with any fraction
// dropped; what the descriptor lacks comes from the header in its Summary,
// the rate last from its SampleRate, else 48000, 1 and 16. A null
// descriptor gives the defaults. Never throws.
struct PcmParams {
  std::int64_t sample_rate = 48000;
  std::int64_t channels = 1;
  std::int64_t bits = 16;
  friend bool operator==(const PcmParams&, const PcmParams&) = default;
};
PcmParams descriptor_pcm_params(const aaf::Object& descriptor);

// Whether a WAV header (an AIFF-C header when `aifc`) can state `p` in its
// fields; zero values it can.
bool header_holds(const PcmParams& p, bool aifc);

// A new output file, written under a temporary name in its folder and put
// in place under its name only complete and flushed, so that an import that
// is killed leaves no short file under a media file's name. Never put over
// anything that exists. Removed again when destroyed before commit().
class NewFile {
 public:
  // A temporary file beside `target`, the name it is meant to get (which
  // the sentences of its errors name). Throws Error.
  static NewFile create(const std::filesystem::path& target);

  void write(std::span<const std::uint8_t> bytes);  // throws Error
  // Appends up to `length` bytes of the open file `from` at `offset`, by the
  // kernel's copy where it has one; returns the count (less only at the end
  // of `from`). Throws Error.
  std::uint64_t copy_from(const files::InputFile& from, std::uint64_t offset, std::uint64_t length);
  // Flushes the file and puts it in place under `target`, or, when
  // something has taken that name meanwhile, under the first name of
  // `next_name()` that nothing holds; returns where it went. Throws Error
  // (and removes it) when that fails.
  std::filesystem::path commit(const std::function<std::filesystem::path()>& next_name);
  // The temporary file, for a writer that opens it by name.
  const std::filesystem::path& path() const { return pending_.path(); }
  const std::filesystem::path& target() const { return target_; }

 private:
  NewFile(files::PendingFile pending, std::filesystem::path target)
      : pending_(std::move(pending)), target_(std::move(target)) {}
  files::PendingFile pending_;
  std::filesystem::path target_;
};

}  // namespace velmora::essences_internal
