// Media essences: locating and starting the ffmpeg media converter, probing
// media files for their audio format, converting the audio of MXF and video
// files to one 24-bit WAV, the cancel token through which the desktop program
// stops a running conversion, and writing the audio embedded in an AAF file
// to WAV and AIFF files.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/aaf/aaf.hpp"
#include "platform/fs/fs.hpp"
#include "platform/process/process.hpp"
#include "velmora/core/core.hpp"

namespace velmora {

// ---------------------------------------------------------------------------
// Cancel token: made by the desktop program for one import and shared between
// the thread that runs the conversion and the thread that serves the user's
// cancel request. Both fields may be read and written from either thread.
class CancelToken {
 public:
  // True once cancel() was called; never reset.
  bool cancelled() const noexcept { return cancelled_.load(); }

  // The media-converter process running for this conversion, or null.
  std::shared_ptr<process::Process> proc() const;

  // Stores the converter process that was just started (or null when its run
  // has ended). A process stored after cancel() was called is asked to
  // terminate at once: a cancel is never lost in the moment between starting
  // a process and storing it.
  void set_proc(std::shared_ptr<process::Process> p);

  // Sets `cancelled`, then asks the stored process, if it has not ended, to
  // terminate. Never throws; a process that ends meanwhile is not signalled.
  void cancel() noexcept;

 private:
  std::atomic<bool> cancelled_{false};
  mutable std::mutex mutex_;  // guards proc_
  std::shared_ptr<process::Process> proc_;
};

// ---------------------------------------------------------------------------
// The media converter.

// The converter to start: "ffmpeg" ("ffmpeg.exe" on Windows) in the packaged
// program's resource folder, else beside the running program (its own file
// as the operating system reports it), else the first one on the search
// path; nullopt when there is none. Searched afresh on every call.
std::optional<std::filesystem::path> find_ffmpeg();

// Time limits of the converter runs; the defaults are the product's.
struct ConverterLimits {
  std::chrono::milliseconds probe{30'000};        // describing an input
  std::chrono::milliseconds conversion{600'000};  // converting one source
};

// ---------------------------------------------------------------------------
// Audio probing.

struct AudioFormat {
  std::optional<std::int64_t> channels;
  std::optional<std::int64_t> bits;
  std::optional<std::int64_t> sample_rate;
  friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

// Channels, bits per sample and sample rate of a media file. A WAV file is
// read from its header; any other file (and a WAV whose header is not plain
// integer PCM) is described by one converter run. What cannot be learned is
// absent: a file or converter that fails never makes it throw. An empty path
// or one that is not a regular file gives all three absent without starting
// a process.
AudioFormat probe_audio(const std::filesystem::path& path, const ConverterLimits& limits = {});

// ---------------------------------------------------------------------------
// Conversion of MXF and video-borne audio to WAV.

// Absolute, lexically normalised source path -> the WAV written for it, or
// nullopt when its conversion failed or no converter was found. Owned by the
// caller, one per import.
using ConversionCache = std::map<std::filesystem::path, std::optional<std::filesystem::path>>;

// Converts every audio stream of `src` into one 24-bit PCM WAV in `out_dir`
// (created when missing; named after the source, a free name when taken) and
// returns its path, or nullopt when the conversion failed. A source is
// converted at most once per cache. `log` receives the progress lines;
// `token`, when given, can stop the conversion: then the partly written file
// is removed and ConversionCancelled is thrown. Throws Error when `out_dir`
// cannot be created or a failed output cannot be removed.
std::optional<std::filesystem::path> convert_mxf_audio(const std::filesystem::path& src,
                                                       const std::filesystem::path& out_dir, ConversionCache& cache,
                                                       const LineSink& log = {}, CancelToken* token = nullptr,
                                                       const ConverterLimits& limits = {});

// ---------------------------------------------------------------------------
// Embedded essence extraction.

// What extract_embedded_essences wrote.
struct EmbeddedEssences {
  // The file written for the essence of each source mob that is known.
  std::unordered_map<aaf::MobId, std::filesystem::path> extracted;
  // Bytes of every file written (also those without a source mob).
  std::uint64_t total = 0;
};

// Writes every audio essence embedded in the AAF file to a file of its own in
// `out_dir` (created when needed, but only when the file holds essence data):
// RIFF data as .wav and FORM data as .aif byte for byte, raw samples behind a
// WAV header (an AIFF-C header under an AIFCDescriptor) built from the
// essence's descriptor. Picture and data essences are passed over. Files are
// named after their source mob, never over a name present in `out_dir`.
// A damaged AAF file ends the call with FatalInputError and the AAF layer's
// sentence (the overload over an open file passes that layer's errors as
// they are); a file that cannot be written (or a
// header that cannot hold the essence) ends the call with Error, and the file
// being written is removed.
EmbeddedEssences extract_embedded_essences(const std::filesystem::path& aaf_path,
                                           const std::filesystem::path& out_dir);
// The same from a file the caller has opened.
EmbeddedEssences extract_embedded_essences(const aaf::File& file, const std::filesystem::path& out_dir);

// How many essence data objects the AAF file's content holds, without
// reading any essence. A damaged file: FatalInputError with the AAF layer's
// sentence.
std::size_t count_embedded_essences(const std::filesystem::path& aaf_path);

// ---------------------------------------------------------------------------
// Shared by the library's operations.
namespace internal {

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

// --- Embedded essence extraction

// A file-name-safe base name: `name` trimmed of white space (the fallback when
// nothing is left), a trailing ".PHYS" removed, every run of characters that
// file systems refuse (\ / : * ? " < > | and control characters) turned into
// one "_", cut to 120 characters and to at most 240 bytes of UTF-8 (room for
// a "_n" suffix and an extension within the 255 bytes file systems allow).
// A Windows device name ("CON", "nul.take", "COM1") gets "_" after the
// device word.
std::string safe_name(const std::optional<std::string>& name, std::string_view fallback);

// The Unicode simple case folding of UTF-8 text; bytes that are not UTF-8
// are kept as they are.
std::string case_fold(std::string_view utf8);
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

// The 44-byte header of a PCM WAV file holding `data_size` bytes of samples.
// Throws Error when a value does not fit its field (data beyond 4294967259
// bytes, channels or bits beyond 65535, a negative value, a rate or byte rate
// beyond 4294967295).
std::array<std::uint8_t, 44> wav_header(std::uint64_t data_size, std::int64_t sample_rate, std::int64_t channels,
                                        std::int64_t bits);

// The 72-byte header of an AIFF-C file (FVER, COMM, SSND) holding
// `data_size` bytes of samples stored as `compression` says ("NONE": big
// endian, "sowt": little endian ...). Throws Error when a value does not fit
// its field.
std::array<std::uint8_t, 72> aifc_header(std::uint64_t data_size, std::int64_t sample_rate, std::int64_t channels,
                                         std::int64_t bits, std::array<char, 4> compression);

// The sample format a WAVE or AIFF(-C) header states (a WAVEDescriptor's or
// AIFCDescriptor's Summary); what it does not state is absent.
struct SummaryFormat {
  std::optional<std::int64_t> sample_rate;
  std::optional<std::int64_t> channels;
  std::optional<std::int64_t> bits;
  std::optional<std::array<char, 4>> compression;  // AIFF-C only
};
SummaryFormat parse_summary(std::span<const std::uint8_t> summary);

// Sample rate, channels and bits of raw samples, from the descriptor's
// AudioSamplingRate (SampleRate when it has none), Channels and
// QuantizationBits, each with any fraction dropped; what the descriptor lacks
// comes from the header in its Summary, else 48000, 1 and 16. A null
// descriptor gives the defaults. Never throws.
struct PcmParams {
  std::int64_t sample_rate = 48000;
  std::int64_t channels = 1;
  std::int64_t bits = 16;
  friend bool operator==(const PcmParams&, const PcmParams&) = default;
};
PcmParams descriptor_pcm_params(const aaf::Object& descriptor);

// A file created for writing that did not exist before (never an existing
// file opened over). Removed again when destroyed before commit().
class NewFile {
 public:
  // nullopt when something of that name exists already; throws Error when
  // the file cannot be created for another reason.
  static std::optional<NewFile> create(const std::filesystem::path& path);

  void write(std::span<const std::uint8_t> bytes);  // throws Error
  // Appends up to `length` bytes of the open file `from` at `offset`, by the
  // kernel's copy where it has one; returns the count (less only at the end
  // of `from`). Throws Error.
  std::uint64_t copy_from(int from, std::uint64_t offset, std::uint64_t length);
  // Flushes the file to the disk, closes it and keeps it; throws Error (and
  // removes it) when that fails.
  void commit();
  const std::filesystem::path& path() const { return file_.path(); }

 private:
  explicit NewFile(files::File file) : file_(std::move(file)) {}
  files::File file_;
};

}  // namespace internal
}  // namespace velmora
