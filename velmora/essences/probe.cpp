// Audio probing: a WAV or AIFF header through libsndfile, anything else
// through the converter's description of the input; a file's length exactly
// where libsndfile or the converter can count it.
#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/utf8/utf8.hpp"
#include "velmora/essences/detail.hpp"
#include "velmora/essences/essences.hpp"
#include "velmora/essences/internal.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Length of the run of digits at the start of `s`.
std::size_t digit_run(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && is_digit(s[n])) ++n;
  return n;
}

// The value of a run of decimal digits; nullopt when it does not fit.
std::optional<std::int64_t> digits_value(std::string_view digits) {
  std::int64_t v = 0;
  for (char c : digits) {
    const int d = c - '0';
    if (v > (std::numeric_limits<std::int64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::size_t skip_space(std::string_view s, std::size_t i) {
  while (i < s.size() && is_space(s[i])) ++i;
  return i;
}

// "48000 Hz": the first run of digits followed, after optional blanks, by "Hz".
std::optional<std::int64_t> sample_rate_of(std::string_view description) {
  for (std::size_t i = 0; i < description.size();) {
    if (!is_digit(description[i])) {
      ++i;
      continue;
    }
    const std::size_t n = digit_run(description.substr(i));
    const std::size_t after = skip_space(description, i + n);
    if (description.substr(after, 2) == "Hz") return digits_value(description.substr(i, n));
    i += n;
  }
  return std::nullopt;
}

// Channels named by one lower-cased token: a layout name ("5.1(side)"), a
// count followed by "channels" ("6 channels"), or such a count followed by
// the layout in parentheses ("6 channels (fl+fr+fc+lfe+bl+br)").
std::optional<std::int64_t> channels_of(std::string_view token) {
  for (const auto& [name, count] : essences_internal::FF_LAYOUT) {
    if (token == name) return count;
  }
  const std::size_t n = digit_run(token);
  if (n == 0) return std::nullopt;
  if (token.ends_with("channels") || token.ends_with("channel")) return digits_value(token.substr(0, n));
  std::size_t i = skip_space(token, n);
  if (token.substr(i, 7) != "channel") return std::nullopt;
  i += 7;
  if (token.substr(i, 1) == "s") ++i;
  i = skip_space(token, i);
  if (i < token.size() && token[i] == '(' && token.back() == ')') return digits_value(token.substr(0, n));
  return std::nullopt;
}

// "(24 bit)" anywhere in the token.
std::optional<std::int64_t> bits_in_parentheses(std::string_view token) {
  for (std::size_t open = token.find('('); open != std::string_view::npos; open = token.find('(', open + 1)) {
    const std::size_t n = digit_run(token.substr(open + 1));
    if (n == 0) continue;
    const std::size_t after = skip_space(token, open + 1 + n);
    if (token.substr(after, 4) == "bit)") return digits_value(token.substr(open + 1, n));
  }
  return std::nullopt;
}

// A sample-format name: s16, s32p, u8, flt, fltp, dbl, dblp.
std::optional<std::int64_t> bits_of_sample_format(std::string_view token) {
  if (!token.empty() && (token[0] == 's' || token[0] == 'u')) {
    const std::size_t n = digit_run(token.substr(1));
    if (n > 0) return digits_value(token.substr(1, n));
  }
  if (token == "flt" || token == "fltp") return 32;
  if (token == "dbl" || token == "dblp") return 64;
  return std::nullopt;
}

// The format of a WAV or AIFF file from its header. Only integer PCM is
// answered here: other encodings (float, compressed) are left to the
// converter's description.
std::optional<AudioFormat> pcm_header_format(const SF_INFO& info) {
  const int major = info.format & SF_FORMAT_TYPEMASK;
  if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX && major != SF_FORMAT_AIFF) return std::nullopt;
  std::int64_t bits = 0;
  switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_S8: bits = 8; break;
    case SF_FORMAT_PCM_16: bits = 16; break;
    case SF_FORMAT_PCM_24: bits = 24; break;
    case SF_FORMAT_PCM_32: bits = 32; break;
    default: return std::nullopt;
  }
  if (info.channels <= 0 || info.samplerate <= 0) return std::nullopt;
  return AudioFormat{info.channels, bits, info.samplerate};
}

// A file's length in frames as libsndfile counts it, where that count is
// the file's: from the header of a PCM file, FLAC's stream info, the last
// granule position of an Ogg stream (what a full decode gives). An MPEG
// file's count is not: without a Xing or LAME header libsndfile estimates
// it from the first frame's bitrate, far off for a VBR file.
std::optional<std::int64_t> counted_frames(const SF_INFO& info) {
  if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) return std::nullopt;
  // libsndfile says SF_COUNT_MAX for a length it does not know.
  if (info.samplerate <= 0 || info.frames <= 0 || info.frames == SF_COUNT_MAX) return std::nullopt;
  return info.frames;
}

// "Duration: 00:01:02.50," of the converter's description, in seconds.
std::optional<double> duration_of(std::string_view description) {
  const std::size_t at = description.find("Duration: ");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view text = description.substr(at + 10);
  double seconds = 0.0;
  for (int field = 0; field < 3; ++field) {
    const std::size_t n = digit_run(text);
    if (n == 0) return std::nullopt;
    const std::optional<std::int64_t> whole = digits_value(text.substr(0, n));
    if (!whole) return std::nullopt;
    seconds = seconds * 60.0 + static_cast<double>(*whole);
    text.remove_prefix(n);
    if (field < 2) {
      if (text.empty() || text.front() != ':') return std::nullopt;
      text.remove_prefix(1);
    }
  }
  if (!text.empty() && text.front() == '.') {
    text.remove_prefix(1);
    const std::size_t n = digit_run(text);
    double scale = 0.1;
    for (std::size_t i = 0; i < n; ++i, scale /= 10.0) seconds += (text[i] - '0') * scale;
  }
  return seconds;
}

}  // namespace

namespace essences_internal {

AudioFormat parse_audio_description(std::string_view description) {
  AudioFormat result;
  const std::size_t start = description.find("Audio:");
  if (start == std::string_view::npos) return result;
  std::string_view line = description.substr(start);
  line = line.substr(0, line.find('\n'));

  result.sample_rate = sample_rate_of(line);
  for (;;) {
    const std::size_t comma = line.find(',');
    const std::string token = ascii_lower(trim(line.substr(0, comma)));
    if (auto channels = channels_of(token)) result.channels = channels;
    if (auto bits = bits_in_parentheses(token)) {
      result.bits = bits;  // "s32 (24 bit)": the parenthesised width is the real one
    } else if (!result.bits) {
      result.bits = bits_of_sample_format(token);
    }
    if (comma == std::string_view::npos) break;
    line.remove_prefix(comma + 1);
  }
  return result;
}

namespace {

// Calls `visit` with each line of the description that describes an audio
// stream: "Stream #0:1...: Audio: ..."; the stream head is "Stream #",
// digits, ":" and at least one digit, and ": Audio:" follows it on the same
// line.
template <class Visit>
void for_each_audio_stream(std::string_view description, Visit visit) {
  while (!description.empty()) {
    const std::size_t eol = description.find('\n');
    const std::string_view line = description.substr(0, eol);
    for (std::size_t at = line.find("Stream #"); at != std::string_view::npos; at = line.find("Stream #", at + 1)) {
      std::size_t i = at + 8;
      const std::size_t input = digit_run(line.substr(i));
      if (input == 0 || line.substr(i + input, 1) != ":") continue;
      i += input + 1;
      if (digit_run(line.substr(i)) == 0) continue;
      if (line.find(": Audio:", i + 1) != std::string_view::npos) visit(line);
      break;
    }
    if (eol == std::string_view::npos) break;
    description.remove_prefix(eol + 1);
  }
}

}  // namespace

std::size_t count_audio_streams(std::string_view description) {
  std::size_t count = 0;
  for_each_audio_stream(description, [&](std::string_view) { ++count; });
  return count;
}

std::optional<std::int64_t> count_audio_channels(std::string_view description) {
  std::optional<std::int64_t> total;
  bool unknown = false;
  for_each_audio_stream(description, [&](std::string_view line) {
    const std::optional<std::int64_t> channels = parse_audio_description(line).channels;
    if (!channels || *channels <= 0) {
      unknown = true;
      return;
    }
    total = total.value_or(0) + *channels;
  });
  if (unknown) return std::nullopt;
  return total;
}

}  // namespace essences_internal

namespace {

// One run of the converter with `args`, both outputs captured, within the
// probe's time; none without a converter or when the time ran out.
std::optional<process::Result> converter_run(const std::vector<std::string>& args, const ConverterLimits& limits) {
  const std::optional<fs::path> ffmpeg = find_ffmpeg();
  if (!ffmpeg) return std::nullopt;
  process::Options options = essences_internal::proc_kw();
  options.out = process::Output::capture;
  options.err = process::Output::capture;
  options.time_limit = limits.probe;
  std::vector<std::string> argv = {essences_internal::utf8(*ffmpeg)};
  argv.insert(argv.end(), args.begin(), args.end());
  process::Result run = process::run(argv, options);
  if (run.timed_out) return std::nullopt;
  return run;
}

// The converter's description of an input (its standard error).
std::optional<std::string> description_of(const fs::path& path, const ConverterLimits& limits) {
  std::optional<process::Result> run = converter_run({"-hide_banner", "-i", essences_internal::utf8(path)}, limits);
  if (!run) return std::nullopt;
  return std::move(run->err);
}

// The frames of the first audio stream of an MXF file at `rate`, as the
// converter counts them when it copies the stream's packets through: their
// end in microseconds ("out_time_us=" of its progress lines), a twentieth
// of a frame at 48 kHz, so the count is exact. MXF keeps its audio in whole
// packets that the stream's duration in the header need not match, and the
// description states that duration to a hundredth of a second only.
std::optional<std::int64_t> mxf_audio_frames(const fs::path& path, std::int64_t rate, const ConverterLimits& limits) {
  const std::optional<process::Result> run =
      converter_run({"-hide_banner", "-nostats", "-i", essences_internal::utf8(path), "-map", "0:a:0", "-c", "copy",
                     "-f", "null", "-progress", "pipe:1", "-"},
                    limits);
  if (!run || run->exit_code != 0) return std::nullopt;
  constexpr std::string_view key = "out_time_us=";
  const std::size_t at = run->out.rfind(key);
  if (at == std::string::npos || (at > 0 && run->out[at - 1] != '\n')) return std::nullopt;
  const std::string_view digits = std::string_view(run->out).substr(at + key.size());
  const std::size_t n = digit_run(digits);
  const std::optional<std::int64_t> us = n > 0 ? digits_value(digits.substr(0, n)) : std::nullopt;
  if (!us || *us <= 0) return std::nullopt;
  return to_int64((Rational(*us) * Rational(rate) / Rational(1'000'000)).round_half_even());
}

bool describes_mxf(std::string_view description) {
  return description.find("Input #0, mxf,") != std::string_view::npos;
}

// Runs a probe, which never fails: what cannot be learned stays absent.
template <class Facts, class Probe>
Facts never_failing(const fs::path& path, Probe probe) {
  try {
    std::error_code ec;
    if (path.empty() || !fs::is_regular_file(path, ec)) return {};
    return probe(essences_internal::sound_file_info(path));
  } catch (const process::Error&) {
    return {};
  } catch (const fs::filesystem_error&) {
    return {};
  }
}

}  // namespace

MediaFacts probe_media(const fs::path& path, const ConverterLimits& limits) {
  return never_failing<MediaFacts>(path, [&](const std::optional<SF_INFO>& header) -> MediaFacts {
    if (const std::optional<AudioFormat> format = header ? pcm_header_format(*header) : std::nullopt) {
      return {*format, header->frames >= 0 ? std::optional<std::int64_t>(header->frames) : std::nullopt};
    }
    MediaFacts facts;
    const std::optional<std::string> description = description_of(path, limits);
    if (description) facts.format = essences_internal::parse_audio_description(*description);
    if (const std::optional<std::int64_t> counted = header ? counted_frames(*header) : std::nullopt) {
      facts.frames = counted;
      facts.format.sample_rate = header->samplerate;
      return facts;
    }
    if (!description || !facts.format.sample_rate) return facts;
    if (describes_mxf(*description)) {
      facts.frames = mxf_audio_frames(path, *facts.format.sample_rate, limits);
      if (facts.frames) return facts;
    }
    // The converter states a duration in hundredths of a second; whole
    // frames at the stream's rate are as near as it tells.
    if (const std::optional<double> seconds = duration_of(*description)) {
      facts.frames = static_cast<std::int64_t>(std::llround(*seconds * static_cast<double>(*facts.format.sample_rate)));
      facts.frames_estimated = true;
    }
    return facts;
  });
}

AudioFormat probe_audio(const fs::path& path, const ConverterLimits& limits) {
  return never_failing<AudioFormat>(path, [&](const std::optional<SF_INFO>& header) -> AudioFormat {
    if (const std::optional<AudioFormat> format = header ? pcm_header_format(*header) : std::nullopt) return *format;
    const std::optional<std::string> description = description_of(path, limits);
    return description ? essences_internal::parse_audio_description(*description) : AudioFormat{};
  });
}

}  // namespace velmora
