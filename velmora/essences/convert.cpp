// Conversion of the audio of MXF and video files to one 24-bit WAV through
// the media converter, memoised per source and cancellable.
#include <fmt/format.h>

#include <string>
#include <vector>

#include "platform/utf8/utf8.hpp"
#include "velmora/essences/detail.hpp"
#include "velmora/essences/essences.hpp"
#include "velmora/essences/internal.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

std::string lower_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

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
      lower_ascii(utf8::from_path(src.extension())) == ".mxf" ? "Converting MXF audio" : "Extracting audio";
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

// The number of audio streams in `src`, at least 1; 1 when the converter's
// description cannot be had.
std::size_t audio_stream_count(const fs::path& ffmpeg, const fs::path& src, const ConverterLimits& limits,
                               CancelToken* token) {
  process::Options options = essences_internal::proc_kw();
  options.err = process::Output::capture;
  options.time_limit = limits.probe;
  try {
    const process::Result run =
        run_registered({essences_internal::utf8(ffmpeg), "-hide_banner", "-i", essences_internal::utf8(src)}, options, token);
    if (run.timed_out) return 1;
    return std::max<std::size_t>(1, essences_internal::count_audio_streams(run.err));
  } catch (const process::Error&) {
    return 1;
  }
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

bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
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
  const fs::path out_path = free_path(out_dir, utf8::from_path(src.stem()), ".wav");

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
  argv.insert(argv.end(), {"-c:a", "pcm_s24le", essences_internal::utf8(out_path)});
  if (streams >= 2 && log) {
    log(fmt::format("  merged {} audio streams into one {}-channel WAV", streams, streams));
  }

  const bool ok = conversion_succeeded(argv, out_path, limits, token);

  std::error_code ec;
  if (token && token->cancelled()) {
    fs::remove(out_path, ec);  // a failure to remove is not worth more than the cancel
    throw ConversionCancelled();
  }
  if (!ok && exists_no_follow(out_path)) {
    fs::remove(out_path, ec);
    if (ec) {
      throw Error(fmt::format("Could not remove the failed conversion {}: {}", essences_internal::utf8(out_path), ec.message()));
    }
  }
  cache[key] = ok ? std::optional<fs::path>(out_path) : std::nullopt;
  return cache[key];
}

}  // namespace velmora
