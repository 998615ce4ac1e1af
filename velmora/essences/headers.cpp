// Headers for raw sample data: the 44-byte PCM WAV header and an AIFF-C
// header, and the sample format stated by a descriptor's Summary.
#include <fmt/format.h>

#include <limits>
#include <optional>
#include <string>

#include "velmora/essences/essences.hpp"
#include "velmora/essences/internal.hpp"

namespace velmora::essences_internal {

namespace {

constexpr std::uint64_t U32_MAX = std::numeric_limits<std::uint32_t>::max();

template <std::size_t N>
class HeaderWriter {
 public:
  explicit HeaderWriter(std::array<std::uint8_t, N>& out) : out_(out) {}
  void tag(std::string_view four) {
    for (char c : four) out_[at_++] = static_cast<std::uint8_t>(c);
  }
  void le(std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out_[at_++] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  void be(std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out_[at_++] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  std::size_t at() const { return at_; }

 private:
  std::array<std::uint8_t, N>& out_;
  std::size_t at_ = 0;
};

// The sentence for a value outside a header field's 0 to `max`, or nullopt.
std::optional<std::string> field_error(std::int64_t value, std::uint64_t max, std::string_view what,
                                       std::string_view format) {
  if (value >= 0 && static_cast<std::uint64_t>(value) <= max) return std::nullopt;
  return fmt::format("The audio cannot be given a {} header: {} {} is outside 0 to {}.", format, what, value, max);
}

std::optional<std::string> wav_format_error(std::int64_t sample_rate, std::int64_t channels, std::int64_t bits) {
  if (auto e = field_error(channels, 0xFFFF, "a channel count of", "WAV")) return e;
  if (auto e = field_error(bits, 0xFFFF, "a sample size of", "WAV")) return e;
  if (auto e = field_error(sample_rate, U32_MAX, "a sample rate of", "WAV")) return e;
  const std::int64_t block = channels * ((bits + 7) / 8);
  if (auto e = field_error(block, 0xFFFF, "a frame size of", "WAV")) return e;
  return field_error(sample_rate * block, U32_MAX, "a byte rate of", "WAV");
}

std::optional<std::string> aifc_format_error(std::int64_t sample_rate, std::int64_t channels, std::int64_t bits) {
  // Channels and sample size are signed 16-bit fields in AIFF.
  if (auto e = field_error(channels, 0x7FFF, "a channel count of", "AIFF")) return e;
  if (auto e = field_error(bits, 0x7FFF, "a sample size of", "AIFF")) return e;
  return field_error(sample_rate, U32_MAX, "a sample rate of", "AIFF");
}

std::uint64_t read_le(std::span<const std::uint8_t> b, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

std::uint64_t read_be(std::span<const std::uint8_t> b, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

bool tag_at(std::span<const std::uint8_t> b, std::size_t at, std::string_view four) {
  if (at + 4 > b.size()) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    if (b[at + i] != static_cast<std::uint8_t>(four[i])) return false;
  }
  return true;
}

// The whole part of an 80-bit IEEE extended number (AIFF's sample rate);
// nullopt for a negative, huge or non-finite one.
std::optional<std::int64_t> extended_to_int(std::span<const std::uint8_t> b) {
  const std::uint64_t sign_exp = read_be(b, 0, 2);
  const std::uint64_t mantissa = read_be(b, 2, 8);
  if (mantissa == 0) return 0;
  if (sign_exp & 0x8000) return std::nullopt;
  const int exponent = static_cast<int>(sign_exp) - 16383;
  if (exponent < 0) return 0;
  if (exponent > 62) return std::nullopt;
  return static_cast<std::int64_t>(mantissa >> (63 - exponent));
}

void write_extended(HeaderWriter<72>& w, std::uint64_t value) {
  if (value == 0) {
    w.be(0, 2);
    w.be(0, 8);
    return;
  }
  int top = 63;
  while (!(value >> top)) --top;
  w.be(static_cast<std::uint64_t>(16383 + top), 2);
  w.be(value << (63 - top), 8);
}

// The chunks of a RIFF or FORM header: calls `visit(id offset, body offset,
// body size)` for each chunk that starts within `b`.
template <class Visit>
void walk_chunks(std::span<const std::uint8_t> b, bool big_endian, Visit visit) {
  std::size_t at = 12;
  while (at + 8 <= b.size()) {
    const std::uint64_t size = big_endian ? read_be(b, at + 4, 4) : read_le(b, at + 4, 4);
    visit(at, at + 8, size);
    at += 8 + size + (size & 1);
  }
}

}  // namespace

}  // namespace velmora::essences_internal

namespace velmora {

using namespace essences_internal;

std::array<std::uint8_t, 44> wav_header(std::uint64_t data_size, std::int64_t sample_rate, std::int64_t channels,
                                        std::int64_t bits) {
  if (const auto e = wav_format_error(sample_rate, channels, bits)) throw Error(*e);
  const std::int64_t block = channels * ((bits + 7) / 8);
  if (data_size > U32_MAX - 36) {
    throw Error(fmt::format("The audio cannot be given a WAV header: its {} bytes of samples exceed the {} bytes a "
                            "WAV file can hold.",
                            data_size, U32_MAX - 36));
  }
  std::array<std::uint8_t, 44> out{};
  HeaderWriter w(out);
  w.tag("RIFF");
  w.le(36 + data_size, 4);
  w.tag("WAVE");
  w.tag("fmt ");
  w.le(16, 4);
  w.le(1, 2);  // PCM
  w.le(static_cast<std::uint64_t>(channels), 2);
  w.le(static_cast<std::uint64_t>(sample_rate), 4);
  w.le(static_cast<std::uint64_t>(sample_rate * block), 4);
  w.le(static_cast<std::uint64_t>(block), 2);
  w.le(static_cast<std::uint64_t>(bits), 2);
  w.tag("data");
  w.le(data_size, 4);
  return out;
}

std::array<std::uint8_t, 72> aifc_header(std::uint64_t data_size, std::int64_t sample_rate, std::int64_t channels,
                                         std::int64_t bits, std::array<char, 4> compression) {
  if (const auto e = aifc_format_error(sample_rate, channels, bits)) throw Error(*e);
  constexpr std::uint64_t form_overhead = 72 - 8;
  if (data_size > U32_MAX - form_overhead) {
    throw Error(fmt::format("The audio cannot be given an AIFF header: its {} bytes of samples exceed the {} bytes "
                            "an AIFF file can hold.",
                            data_size, U32_MAX - form_overhead));
  }
  const std::uint64_t block = static_cast<std::uint64_t>(channels) * ((static_cast<std::uint64_t>(bits) + 7) / 8);
  const std::uint64_t frames = block ? data_size / block : 0;

  std::array<std::uint8_t, 72> out{};
  HeaderWriter w(out);
  w.tag("FORM");
  w.be(form_overhead + data_size, 4);
  w.tag("AIFC");
  w.tag("FVER");
  w.be(4, 4);
  w.be(0xA2805140, 4);  // AIFF-C version 1
  w.tag("COMM");
  w.be(24, 4);
  w.be(static_cast<std::uint64_t>(channels), 2);
  w.be(frames, 4);
  w.be(static_cast<std::uint64_t>(bits), 2);
  write_extended(w, static_cast<std::uint64_t>(sample_rate));
  w.tag(std::string_view(compression.data(), 4));
  w.be(0, 2);  // empty compression name, padded to even length
  w.tag("SSND");
  w.be(8 + data_size, 4);
  w.be(0, 4);  // offset
  w.be(0, 4);  // block size
  return out;
}

}  // namespace velmora

namespace velmora::essences_internal {

bool header_holds(const PcmParams& p, bool aifc) {
  return !(aifc ? aifc_format_error(p.sample_rate, p.channels, p.bits)
                : wav_format_error(p.sample_rate, p.channels, p.bits));
}

SummaryFormat parse_summary(std::span<const std::uint8_t> b) {
  SummaryFormat out;
  if (tag_at(b, 0, "RIFF") && tag_at(b, 8, "WAVE")) {
    walk_chunks(b, false, [&](std::size_t id, std::size_t body, std::uint64_t size) {
      if (out.channels || !tag_at(b, id, "fmt ") || size < 16 || body + 16 > b.size()) return;
      out.channels = static_cast<std::int64_t>(read_le(b, body + 2, 2));
      out.sample_rate = static_cast<std::int64_t>(read_le(b, body + 4, 4));
      out.block = static_cast<std::int64_t>(read_le(b, body + 12, 2));
      out.bits = static_cast<std::int64_t>(read_le(b, body + 14, 2));
    });
  } else if (tag_at(b, 0, "FORM") && (tag_at(b, 8, "AIFF") || tag_at(b, 8, "AIFC"))) {
    const bool aifc = tag_at(b, 8, "AIFC");
    walk_chunks(b, true, [&](std::size_t id, std::size_t body, std::uint64_t size) {
      if (out.compression || !tag_at(b, id, "COMM") || size < 18 || body + 18 > b.size()) return;
      // Signed fields; a negative count states nothing.
      if (const auto channels = static_cast<std::int16_t>(read_be(b, body, 2)); channels >= 0) out.channels = channels;
      if (const auto bits = static_cast<std::int16_t>(read_be(b, body + 6, 2)); bits >= 0) out.bits = bits;
      out.sample_rate = extended_to_int(b.subspan(body + 8, 10));
      std::array<char, 4> type = {'N', 'O', 'N', 'E'};
      if (aifc && size >= 22 && body + 22 <= b.size()) {
        for (std::size_t i = 0; i < 4; ++i) type[i] = static_cast<char>(b[body + 18 + i]);
      }
      out.compression = type;
    });
  }
  return out;
}

}  // namespace velmora::essences_internal
