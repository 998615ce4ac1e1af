// Conversion of the audio of MXF and video files to one 24-bit WAV through
// the media converter, memoised per source and cancellable.
#include <fmt/format.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/utf8/utf8.hpp"
#include "velmora/essences/detail.hpp"
#include "velmora/essences/essences.hpp"
#include "velmora/essences/internal.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// The cache key: absolute and lexically normal ("a/./b", "a/../b" and "a//b"
// fold), links not resolved, letter case kept.
fs::path cache_key(const fs::path& src) {
  fs::path key = fs::absolute(src).lexically_normal();
  // lexically_normal keeps a trailing separator ("/x/y/"); the key does not.
  if (key.has_relative_path() && key.filename().empty()) key = key.parent_path();
  return key;
}

std::string progress_line(const fs::path& src) {
  const std::string label =
      ascii_lower(utf8::from_path(src.extension())) == ".mxf" ? "Converting MXF audio" : "Extracting audio";
  const std::string name = essences_internal::utf8(src.filename());
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(src, ec);
  if (ec) return label + ": " + name + " → WAV …";
  // Decimal megabytes with no decimals, an exact half to the even neighbour.
  const mpz_class mb = Rational(mpz_class(std::to_string(size)), mpz_class(1000000)).round_half_even();
  return label + ": " + name + " (" + mb.get_str() + " MB) → WAV …";
}

// Keeps the converter process in the token from its start to its end, and
// takes it out again however the run ends.
class TokenSlot {
 public:
  TokenSlot(CancelToken* token, std::shared_ptr<process::Process> p) : token_(token) {
    if (token_) token_->set_proc(std::move(p));
  }
  ~TokenSlot() {
    if (token_) token_->set_proc(nullptr);
  }
  TokenSlot(const TokenSlot&) = delete;
  TokenSlot& operator=(const TokenSlot&) = delete;

 private:
  CancelToken* token_;
};

// Runs the converter registered in the token, so that cancel() stops it at
// once.
process::Result run_registered(const std::vector<std::string>& argv, const process::Options& options,
                               CancelToken* token) {
  std::shared_ptr<process::Process> p = process::Process::start(argv, options);
  TokenSlot slot(token, p);
  return p->wait();
}

// The converter's description of `src` (its standard error); nullopt when it
// cannot be had.
std::optional<std::string> describe(const fs::path& ffmpeg, const fs::path& src, const ConverterLimits& limits,
                                    CancelToken* token) {
  process::Options options = essences_internal::proc_kw();
  options.err = process::Output::capture;
  options.time_limit = limits.probe;
  try {
    const process::Result run =
        run_registered({essences_internal::utf8(ffmpeg), "-hide_banner", "-i", essences_internal::utf8(src)}, options, token);
    if (run.timed_out) return std::nullopt;
    return run.err;
  } catch (const process::Error&) {
    return std::nullopt;
  }
}

// The number of audio streams in `src`, at least 1; 1 when the converter's
// description cannot be had.
std::size_t audio_stream_count(const fs::path& ffmpeg, const fs::path& src, const ConverterLimits& limits,
                               CancelToken* token) {
  const std::optional<std::string> description = describe(ffmpeg, src, limits, token);
  if (!description) return 1;
  return std::max<std::size_t>(1, essences_internal::count_audio_streams(*description));
}

// True when `wav` holds at least one sample frame. The converter leaves a
// header-only WAV of about a hundred bytes (an empty data chunk) for a source
// whose audio stream has no samples.
bool holds_audio(const fs::path& wav) {
  const std::optional<SF_INFO> info = essences_internal::sound_file_info(wav);
  return info && info->frames > 0 && info->channels > 0;
}

bool conversion_succeeded(const std::vector<std::string>& argv, const fs::path& out_path, const ConverterLimits& limits,
                          CancelToken* token) {
  process::Options options = essences_internal::proc_kw();
  options.out = process::Output::capture;  // drained while waiting, then dropped
  options.err = process::Output::capture;
  options.time_limit = limits.conversion;
  try {
    const process::Result run = run_registered(argv, options, token);
    if (run.exit_code != 0 || run.timed_out) return false;
    std::error_code ec;
    if (!fs::is_regular_file(out_path, ec) || fs::file_size(out_path, ec) <= 44 || ec) return false;
    return holds_audio(out_path);
  } catch (const process::Error&) {
    return false;
  }
}

// Runs a conversion into `out`, which the converter writes by its temporary
// name: the path it was put in place under when the run left a WAV with
// audio, else nullopt (the file removed; Error when what the converter left
// there cannot be). A cancel removes it and throws ConversionCancelled.
std::optional<fs::path> run_conversion(const std::vector<std::string>& argv, essences_internal::NewFile out,
                                       const std::function<fs::path()>& next_name, const ConverterLimits& limits,
                                       CancelToken* token) {
  const bool ok = conversion_succeeded(argv, out.path(), limits, token);
  if (token && token->cancelled()) throw ConversionCancelled();  // `out` goes with it
  if (ok) return out.commit(next_name);
  const fs::path temp = out.path();
  { const essences_internal::NewFile failed = std::move(out); }  // closed and removed
  // The converter may have left something else under the name.
  std::error_code look, ec;
  if (fs::exists(fs::symlink_status(temp, look))) fs::remove(temp, ec);
  if (ec) {
    throw Error(fmt::format("Could not remove the failed conversion {}: {}", essences_internal::utf8(temp),
                            ec.message()));
  }
  return std::nullopt;
}

// The converter's arguments up to its output: a WAV file by its format
// name, as the temporary name it writes carries no extension it knows.
void add_output(std::vector<std::string>& argv, const essences_internal::NewFile& out) {
  argv.insert(argv.end(), {"-f", "wav", essences_internal::utf8(out.path())});
}

// The WAV format that keeps a source's samples as they are: its own sample
// format where WAV has it (8-bit samples as WAV's unsigned ones), else
// 24-bit PCM (compressed sources).
int wav_format_of(int source_format) {
  const int sub = source_format & SF_FORMAT_SUBMASK;
  if (sub == SF_FORMAT_PCM_S8) return SF_FORMAT_WAV | SF_FORMAT_PCM_U8;
  SF_INFO probe{};
  probe.channels = 1;
  probe.samplerate = 48000;
  probe.format = SF_FORMAT_WAV | sub;
  return sf_format_check(&probe) ? probe.format : SF_FORMAT_WAV | SF_FORMAT_PCM_24;
}

// A sound file open through the sound-file library, closed when it goes.
class SoundFile {
 public:
  SoundFile(const fs::path& path, int mode, SF_INFO& info) {
#ifdef _WIN32
    file_ = sf_wchar_open(path.c_str(), mode, &info);
#else
    file_ = sf_open(path.c_str(), mode, &info);
#endif
  }
  SoundFile(const SoundFile&) = delete;
  SoundFile& operator=(const SoundFile&) = delete;
  ~SoundFile() { close(); }
  SNDFILE* get() const { return file_; }
  // Closes the file; false when the library reports that finishing it failed.
  bool close() {
    const int status = file_ ? sf_close(file_) : 0;
    file_ = nullptr;
    return status == 0;
  }

 private:
  SNDFILE* file_ = nullptr;
};

// Copies one channel of a file the sound-file library reads, frame by frame
// in its own sample type (whole numbers for PCM, reals for float), so that
// the samples arrive unchanged.
template <class Sample, class Read, class Write>
void copy_channel_samples(SNDFILE* in, SNDFILE* out, int channels, int channel, CancelToken* token, Read read,
                          Write write, const fs::path& src) {
  constexpr sf_count_t BLOCK = 65536;
  std::vector<Sample> frames(static_cast<std::size_t>(BLOCK) * static_cast<std::size_t>(channels));
  std::vector<Sample> mono(static_cast<std::size_t>(BLOCK));
  for (;;) {
    if (token && token->cancelled()) throw ConversionCancelled();
    const sf_count_t n = read(in, frames.data(), BLOCK);
    if (n <= 0) break;
    const auto width = static_cast<std::size_t>(channels);
    const auto offset = static_cast<std::size_t>(channel - 1);
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) mono[i] = frames[i * width + offset];
    if (write(out, mono.data(), n) != n) {
      throw Error(fmt::format("Could not write channel {} of {}: {}", channel, essences_internal::utf8(src.filename()),
                              sf_strerror(out)));
    }
  }
  if (sf_error(in) != SF_ERR_NO_ERROR) {
    throw Error(fmt::format("Could not read {}: {}", essences_internal::utf8(src), sf_strerror(in)));
  }
}

fs::path copy_channel(const fs::path& src, int channel, const fs::path& out_dir, CancelToken* token) {
  SF_INFO in_info{};
  SoundFile in(src, SFM_READ, in_info);
  if (!in.get()) throw Error(fmt::format("Could not read {}: {}", essences_internal::utf8(src), sf_strerror(nullptr)));
  essences_internal::create_folder(out_dir);
  const std::string stem = essences_internal::utf8(src.stem()) + fmt::format(" ch{}", channel);
  essences_internal::NewFile file = essences_internal::NewFile::create(free_path(out_dir, stem, ".wav"));

  // The sound-file library writes the file just made, by its name; the new
  // file removes itself again unless it is committed.
  SF_INFO out_info{};
  out_info.channels = 1;
  out_info.samplerate = in_info.samplerate;
  out_info.format = wav_format_of(in_info.format);
  SoundFile out(file.path(), SFM_WRITE, out_info);
  if (!out.get()) {
    throw Error(fmt::format("Could not write {}: {}", essences_internal::utf8(file.target()), sf_strerror(nullptr)));
  }
  const int sub = in_info.format & SF_FORMAT_SUBMASK;
  if (sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE) {
    copy_channel_samples<double>(in.get(), out.get(), in_info.channels, channel, token, sf_readf_double,
                                 sf_writef_double, src);
  } else {
    copy_channel_samples<int>(in.get(), out.get(), in_info.channels, channel, token, sf_readf_int, sf_writef_int,
                              src);
  }
  if (!out.close()) throw Error(fmt::format("Could not write {}", essences_internal::utf8(file.target())));
  return file.commit([&] { return free_path(out_dir, stem, ".wav"); });
}

}  // namespace

std::optional<fs::path> convert_mxf_audio(const fs::path& src, const fs::path& out_dir, ConversionCache& cache,
                                          const LineSink& log, CancelToken* token, const ConverterLimits& limits) {
  const fs::path key = cache_key(src);
  if (auto hit = cache.find(key); hit != cache.end()) return hit->second;

  // A cancel that came before this call is honoured before anything starts.
  if (token && token->cancelled()) throw ConversionCancelled();

  const std::optional<fs::path> ffmpeg = find_ffmpeg();
  if (!ffmpeg) {
    cache[key] = std::nullopt;
    return std::nullopt;
  }
  if (log) log(progress_line(src));

  essences_internal::create_folder(out_dir);
  const std::string stem = utf8::from_path(src.stem());
  essences_internal::NewFile out = essences_internal::NewFile::create(free_path(out_dir, stem, ".wav"));

  // The stream-count run is registered in the token as well: a cancel during
  // it stops it, and the conversion is not started at all.
  const std::size_t streams = audio_stream_count(*ffmpeg, src, limits, token);
  if (token && token->cancelled()) throw ConversionCancelled();

  std::vector<std::string> argv = {essences_internal::utf8(*ffmpeg), "-y", "-v", "error", "-i", essences_internal::utf8(src)};
  if (streams >= 2) {
    std::string filter;
    for (std::size_t i = 0; i < streams; ++i) filter += fmt::format("[0:a:{}]", i);
    filter += fmt::format("amerge=inputs={}[a]", streams);
    argv.insert(argv.end(), {"-filter_complex", filter, "-map", "[a]"});
  } else {
    argv.emplace_back("-vn");
  }
  argv.insert(argv.end(), {"-c:a", "pcm_s24le"});
  add_output(argv, out);
  if (streams >= 2 && log) {
    log(fmt::format("  merged {} audio streams into one {}-channel WAV", streams, streams));
  }

  cache[key] = run_conversion(argv, std::move(out), [&] { return free_path(out_dir, stem, ".wav"); }, limits, token);
  return cache[key];
}

std::optional<SoundFileFacts> sound_file_facts(const fs::path& path) {
  std::error_code ec;
  if (path.empty() || !fs::is_regular_file(path, ec)) return std::nullopt;
  const std::optional<SF_INFO> info = essences_internal::sound_file_info(path);
  if (!info || info->channels <= 0 || info->samplerate <= 0 || info->frames < 0) return std::nullopt;
  return SoundFileFacts{info->frames, info->samplerate, info->channels};
}

ChannelExtraction extract_channel(const fs::path& src, int channel, const fs::path& out_dir, ChannelCache& cache,
                                  const LineSink& log, CancelToken* token, const ConverterLimits& limits) {
  const std::pair<fs::path, int> key{cache_key(src), channel};
  if (auto hit = cache.find(key); hit != cache.end()) return hit->second;
  if (token && token->cancelled()) throw ConversionCancelled();

  ChannelExtraction result;
  const auto wanted = [&](std::int64_t channels) { return channels > 1 && channel >= 1 && channel <= channels; };
  const std::string label =
      fmt::format("Extracting channel {}: {}", channel, essences_internal::utf8(src.filename()));

  if (const std::optional<SoundFileFacts> facts = sound_file_facts(src)) {
    result.channels = facts->channels;
    if (wanted(facts->channels)) {
      if (log) log(label + " \u2192 mono WAV \u2026");
      result.wav = copy_channel(src, channel, out_dir, token);
    }
    cache[key] = result;
    return result;
  }

  const std::optional<fs::path> ffmpeg = find_ffmpeg();
  if (!ffmpeg) {
    cache[key] = result;
    return result;
  }
  const std::optional<std::string> description = describe(*ffmpeg, src, limits, token);
  if (token && token->cancelled()) throw ConversionCancelled();
  if (description) result.channels = essences_internal::count_audio_channels(*description);
  if (!result.channels || !wanted(*result.channels)) {
    cache[key] = result;
    return result;
  }
  if (log) log(label + " \u2192 mono WAV \u2026");

  essences_internal::create_folder(out_dir);
  const std::string stem = essences_internal::utf8(src.stem()) + fmt::format(" ch{}", channel);
  essences_internal::NewFile out = essences_internal::NewFile::create(free_path(out_dir, stem, ".wav"));
  // The streams in order make one run of channels, as the editors count
  // them; the pan filter keeps the one asked for.
  const std::size_t streams = std::max<std::size_t>(1, essences_internal::count_audio_streams(*description));
  std::string filter;
  for (std::size_t i = 0; i < streams; ++i) filter += fmt::format("[0:a:{}]", i);
  if (streams >= 2) filter += fmt::format("amerge=inputs={},", streams);
  filter += fmt::format("pan=mono|c0=c{}[a]", channel - 1);
  std::vector<std::string> argv = {essences_internal::utf8(*ffmpeg), "-y", "-v", "error", "-i",
                                   essences_internal::utf8(src), "-filter_complex", filter, "-map", "[a]",
                                   "-c:a", "pcm_s24le"};
  add_output(argv, out);
  result.wav = run_conversion(argv, std::move(out), [&] { return free_path(out_dir, stem, ".wav"); }, limits, token);
  cache[key] = result;
  return result;
}

}  // namespace velmora
