// Media essences: locating and starting the ffmpeg media converter, probing
// media files for their audio format, converting the audio of MXF and video
// files to one 24-bit WAV (stopped through the conversion's cancel token),
// writing the audio embedded in an AAF file to WAV and AIFF files, and copying
// referenced media into a collection folder.
#pragma once

#include "velmora_essences_export.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/aaf/aaf.hpp"
#include "platform/process/process.hpp"
#include "velmora/core/core.hpp"
#include "velmora/timeline/timeline.hpp"  // CancelToken

namespace velmora {

// ---------------------------------------------------------------------------
// The media converter.

// The converter to start: "ffmpeg" ("ffmpeg.exe" on Windows) in the packaged
// program's resource folder, else beside the running program (its own file
// as the operating system reports it), else the first one on the search
// path; nullopt when there is none. Searched afresh on every call.
VELMORA_ESSENCES_EXPORT std::optional<std::filesystem::path> find_ffmpeg();

// Time limits of the converter runs; the defaults are the product's.
struct VELMORA_ESSENCES_EXPORT ConverterLimits {
  std::chrono::milliseconds probe{30'000};        // describing an input
  std::chrono::milliseconds conversion{600'000};  // converting one source
};

// ---------------------------------------------------------------------------
// Audio probing.

struct VELMORA_ESSENCES_EXPORT AudioFormat {
  std::optional<std::int64_t> channels;
  std::optional<std::int64_t> bits;
  std::optional<std::int64_t> sample_rate;
  friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

// Channels, bits per sample and sample rate of a media file. A WAV or AIFF
// file is read from its header; any other file (and one whose header is not
// plain integer PCM) is described by one converter run. What cannot be learned is
// absent: a file or converter that fails never makes it throw. An empty path
// or one that is not a regular file gives all three absent without starting
// a process.
VELMORA_ESSENCES_EXPORT AudioFormat probe_audio(const std::filesystem::path& path, const ConverterLimits& limits = {});

// What probe_audio learns, with the file's length in sample frames at its
// sample rate (the format's sample rate is then the one the length counts
// in). The length is exact where it can be counted: from a WAV or AIFF
// header, from libsndfile for the other files it reads but MP3 (FLAC, Ogg
// Vorbis and Opus, float WAV: what a full decode gives), for an MXF file
// from the packets of its first audio stream (a second converter run).
// Otherwise it is the converter's stated duration, to its hundredth of a
// second, and `frames_estimated` says so. Absent when it cannot be learned.
struct VELMORA_ESSENCES_EXPORT MediaFacts {
  AudioFormat format;
  std::optional<std::int64_t> frames;
  bool frames_estimated = false;
  friend bool operator==(const MediaFacts&, const MediaFacts&) = default;
};
VELMORA_ESSENCES_EXPORT MediaFacts probe_media(const std::filesystem::path& path, const ConverterLimits& limits = {});

// ---------------------------------------------------------------------------
// Conversion of MXF and video-borne audio to WAV.

// Absolute, lexically normalised source path -> the WAV written for it, or
// nullopt when its conversion failed or no converter was found. Owned by the
// caller, one per import.
using ConversionCache = std::map<std::filesystem::path, std::optional<std::filesystem::path>>;

// Converts every audio stream of `src` into one 24-bit PCM WAV in `out_dir`
// (created when missing; named after the source, a free name when taken) and
// returns its path, or nullopt when the conversion failed. The converter
// writes a hidden temporary file beside it, which takes the WAV's name only
// complete and flushed: a process killed meanwhile leaves no short WAV. A
// source is converted at most once per cache. `log` receives the progress
// lines; `token`, when given, can stop the conversion: then the partly
// written file is removed and ConversionCancelled is thrown. Throws Error
// when `out_dir` cannot be created or a failed output cannot be removed.
VELMORA_ESSENCES_EXPORT std::optional<std::filesystem::path> convert_mxf_audio(const std::filesystem::path& src,
                                                       const std::filesystem::path& out_dir, ConversionCache& cache,
                                                       const LineSink& log = {}, CancelToken* token = nullptr,
                                                       const ConverterLimits& limits = {});

// ---------------------------------------------------------------------------
// Sound files and their channels.

// What a sound file's header states, for the files the sound-file library
// reads (WAV, AIFF, FLAC ...); nullopt for any other file (MXF, movies) and
// for a file that cannot be read.
struct VELMORA_ESSENCES_EXPORT SoundFileFacts {
  std::int64_t frames = 0;  // sample frames
  std::int64_t sample_rate = 0;
  int channels = 0;
  friend bool operator==(const SoundFileFacts&, const SoundFileFacts&) = default;
};
VELMORA_ESSENCES_EXPORT std::optional<SoundFileFacts> sound_file_facts(const std::filesystem::path& path);

// What extract_channel gave for one channel of one source.
struct VELMORA_ESSENCES_EXPORT ChannelExtraction {
  std::optional<std::filesystem::path> wav;  // the channel alone, or none
  std::optional<std::int64_t> channels;      // the source's channels, when they could be learned
  friend bool operator==(const ChannelExtraction&, const ChannelExtraction&) = default;
};
// (absolute, lexically normal source path, channel) -> its extraction. Owned
// by the caller, one per import.
using ChannelCache = std::map<std::pair<std::filesystem::path, int>, ChannelExtraction>;

// Writes channel `channel` (from 1) of `src` alone into a mono WAV in
// `out_dir` (created when missing; named after the source and the channel,
// a free name when taken) and returns it with the source's channel count.
// A file the sound-file library reads is copied sample for sample in its own
// sample format (24-bit PCM where WAV has no such format); any other file
// (MXF, movies) goes through the converter, its audio streams counted as one
// run of channels in stream order, as editors number them. No file is
// written for a source of one channel, or of fewer channels than `channel`,
// or when the converter is missing or fails. A source is extracted at most
// once per cache and channel. `log` and `token` as for convert_mxf_audio:
// a cancel removes the partly written file and throws ConversionCancelled.
// Throws Error when `out_dir` cannot be created or the file cannot be
// written.
VELMORA_ESSENCES_EXPORT ChannelExtraction extract_channel(const std::filesystem::path& src, int channel, const std::filesystem::path& out_dir,
                                  ChannelCache& cache, const LineSink& log = {}, CancelToken* token = nullptr,
                                  const ConverterLimits& limits = {});

// ---------------------------------------------------------------------------
// Embedded essence extraction.

// What extract_embedded_essences wrote.
struct VELMORA_ESSENCES_EXPORT EmbeddedEssences {
  // The file written for the essence of each source mob that is known.
  std::unordered_map<aaf::MobId, std::filesystem::path> extracted;
  // Bytes of every file written (also those without a source mob).
  std::uint64_t total = 0;
  // Every file written, in the order written.
  std::vector<std::filesystem::path> files;
};

// Writes every audio essence embedded in the AAF file to a file of its own in
// `out_dir` (created when needed, but only when the file holds essence data):
// RIFF data as .wav and FORM data as .aif byte for byte, raw samples behind a
// WAV header (an AIFF-C header under an AIFCDescriptor) built from the
// essence's descriptor. Picture and data essences are passed over, and so is
// audio described as no sound: a rate, channel count, sample size or frame
// size of zero, or other than the header its data begins with states, or raw
// samples whose format no header can state (its mob gets no entry, so its
// clips stay offline as if their file were missing). Files are
// named after their source mob, never over a name present in `out_dir`;
// each is written under a hidden temporary name and takes its own only
// complete and flushed, so that a process killed meanwhile leaves no short
// file under a media file's name.
// A damaged AAF file ends the call with FatalInputError and the AAF layer's
// sentence (the overload over an open file passes that layer's errors as
// they are); a file that cannot be written (or a
// header too small for the essence's bytes) ends the call with Error; the files
// it wrote, the one being written included, are removed.
VELMORA_ESSENCES_EXPORT EmbeddedEssences extract_embedded_essences(const std::filesystem::path& aaf_path,
                                           const std::filesystem::path& out_dir);
// The same from a file the caller has opened.
VELMORA_ESSENCES_EXPORT EmbeddedEssences extract_embedded_essences(const aaf::File& file, const std::filesystem::path& out_dir);

// ---------------------------------------------------------------------------
// Media collection.

// The first bytes of a file that tell whether it is audio or video: an MXF
// file may put up to 64 KiB of run-in before its header.
inline constexpr std::size_t MEDIA_HEAD_BYTES = 65536 + 16;

// True when `head` (a file's first bytes, up to MEDIA_HEAD_BYTES of them)
// begins like an audio or video file: WAV (RIFF, RIFX, RF64, BW64, Sony
// Wave64), AIFF and AIFF-C, Sun audio, MXF, QuickTime and MP4 (ISO media
// boxes), AVI, Matroska and WebM, MP3 (an ID3 tag or an MPEG audio frame),
// AAC in ADTS frames, AC-3, FLAC, Ogg, Core Audio (CAF), MPEG program and
// transport streams. Decided by the content, never by the name.
VELMORA_ESSENCES_EXPORT bool is_media_content(std::span<const std::uint8_t> head);

// What collect_media_file did with one source.
struct VELMORA_ESSENCES_EXPORT CollectedMedia {
  enum class Outcome {
    copied,      // `copy` holds all of it
    unusable,    // missing, not a regular file (a folder, FIFO, device), or unreadable
    not_media,   // a regular file whose content is not audio or video
  };
  Outcome outcome = Outcome::unusable;
  std::filesystem::path copy;
  std::uint64_t bytes = 0;
  // Why it was not copied, completing a sentence that names the source:
  // "is not an audio or video file", "is a FIFO, not an audio or video
  // file", "could not be read (Permission denied)".
  std::string reason;
};

// The names of the copies in one collection folder: a source's own file
// name, else with a number before its extension ("Kick.wav", "Kick 2.wav"),
// never one that exists there, and never one that differs only in letter
// case from a copy made before. macOS and Windows fold case: "Kick.wav" and
// "kick.wav" from two folders are one file there, so a collection made on
// Linux must keep them apart to stay whole when it is moved.
class VELMORA_ESSENCES_EXPORT CollectionNames {
 public:
  explicit CollectionNames(std::filesystem::path folder) : folder_(std::move(folder)) {}
  const std::filesystem::path& folder() const { return folder_; }
  // The next free path for a copy of a file named `file_name` (its
  // extension split off by split_extension).
  std::filesystem::path next(std::string_view file_name) const;
  // Records the copy made at `copy`, so that no later name matches it in
  // any letter case.
  void keep(const std::filesystem::path& copy);

 private:
  std::filesystem::path folder_;
  std::unordered_set<std::string> kept_;  // case-folded file names
};

// Copies one referenced media file into a collection folder, the way every
// conversion collects: only a regular file whose content is audio or video
// (a timeline names its media, and must not pull other files of the user's
// into a folder that is then passed on); the copy is written under a
// temporary name, appears under its own name only complete (with the
// source's permission bits and times), and never replaces anything.
// `next_name` gives the caller's names for the copy in turn (a name found
// taken when the copy is put in place is passed over for the next);
// `starting` is told the size once the source is known to be media, before
// anything is written (the caller's progress line and folder). Throws Error
// naming the copy when it cannot be written (no space, a file-size limit);
// nothing of it is left.
VELMORA_ESSENCES_EXPORT CollectedMedia collect_media_file(const std::filesystem::path& source,
                                  const std::function<std::filesystem::path()>& next_name,
                                  const std::function<void(std::uint64_t size)>& starting);

// How many essence data objects the AAF file's content holds, without
// reading any essence. A damaged file: FatalInputError with the AAF layer's
// sentence.
VELMORA_ESSENCES_EXPORT std::size_t count_embedded_essences(const std::filesystem::path& aaf_path);

// ---------------------------------------------------------------------------
// Sound-file headers and file names, also used by the AAF export and the
// source chains that write embedded audio.

// The 44-byte header of a PCM WAV file holding `data_size` bytes of samples.
// Throws Error when a value does not fit its field (data beyond 4294967259
// bytes, channels or bits beyond 65535, a negative value, a rate or byte rate
// beyond 4294967295).
VELMORA_ESSENCES_EXPORT std::array<std::uint8_t, 44> wav_header(std::uint64_t data_size, std::int64_t sample_rate, std::int64_t channels,
                                        std::int64_t bits);

// The 72-byte header of an AIFF-C file (FVER, COMM, SSND) holding
// `data_size` bytes of samples stored as `compression` says ("NONE": big
// endian, "sowt": little endian ...). Throws Error when a value does not fit
// its field.
VELMORA_ESSENCES_EXPORT std::array<std::uint8_t, 72> aifc_header(std::uint64_t data_size, std::int64_t sample_rate, std::int64_t channels,
                                         std::int64_t bits, std::array<char, 4> compression);

// The Unicode simple case folding of UTF-8 text; bytes that are not UTF-8
// are kept as they are. Two file names that fold to the same text count as
// one name on every file system.
VELMORA_ESSENCES_EXPORT std::string case_fold(std::string_view utf8);

}  // namespace velmora
