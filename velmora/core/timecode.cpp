// Timecode labels and the frames they name, drop-frame counting included.
//
// Drop-frame counting (SMPTE 12M) keeps every frame and skips frame numbers:
// at the start of each minute whose number is not a multiple of ten, the
// first timebase/15 numbers (";00" and ";01" at 29.97, ";00" to ";03" at
// 59.94) are not used. Ten minutes then hold timebase x 600 - 9 x that many
// frames (17982 at 29.97), and an hour 108 numbers fewer than non-drop (216 at
// 59.94).

#include <algorithm>
#include <cstdio>
#include <limits>
#include <ostream>

#include "velmora/core/core.hpp"

namespace velmora {
namespace {

using rational_detail::Wide;

struct Label {
  std::int64_t hours = 0;
  std::int64_t minutes = 0;
  std::int64_t seconds = 0;
  std::int64_t frames = 0;
};

// Frame numbers skipped at the start of a dropping minute.
std::int64_t skipped_per_minute(const TimecodeRate& rate) { return rate.drop ? rate.timebase / 15 : 0; }

bool skipped_label(const Label& l, const TimecodeRate& rate) {
  return l.seconds == 0 && l.minutes % 10 != 0 && l.frames < skipped_per_minute(rate);
}

Label label_of(std::int64_t frame, const TimecodeRate& rate) {
  const std::int64_t tb = rate.timebase;
  Wide number = frame;
  if (const std::int64_t d = skipped_per_minute(rate); d > 0) {
    // Each ten minutes: a first minute of tb x 60 numbers, then nine that
    // each start d numbers on.
    const std::int64_t per_ten = tb * 600 - 9 * d;
    const std::int64_t per_minute = tb * 60 - d;
    const std::int64_t tens = frame / per_ten;
    const std::int64_t rest = frame % per_ten;
    Wide skipped = static_cast<Wide>(9 * d) * tens;
    if (rest >= tb * 60) skipped += d * ((rest - tb * 60) / per_minute + 1);
    number += skipped;
  }
  const Wide per_hour = static_cast<Wide>(tb) * 3600;
  Label l;
  l.hours = static_cast<std::int64_t>(number / per_hour);
  const auto in_hour = static_cast<std::int64_t>(number % per_hour);
  l.minutes = in_hour / (tb * 60);
  l.seconds = in_hour % (tb * 60) / tb;
  l.frames = in_hour % tb;
  return l;
}

std::optional<std::int64_t> frame_of(const Label& l, const TimecodeRate& rate) {
  const std::int64_t tb = rate.timebase;
  if (l.hours < 0 || l.minutes < 0 || l.minutes >= 60 || l.seconds < 0 || l.seconds >= 60 || l.frames < 0 ||
      l.frames >= tb || skipped_label(l, rate)) {
    return std::nullopt;
  }
  const Wide minutes = static_cast<Wide>(l.hours) * 60 + l.minutes;
  if (minutes > std::numeric_limits<std::int64_t>::max() / (tb * 60)) return std::nullopt;
  const Wide number = (minutes * 60 + l.seconds) * tb + l.frames;
  const Wide frame = number - skipped_per_minute(rate) * (minutes - minutes / 10);
  if (frame > std::numeric_limits<std::int64_t>::max()) return std::nullopt;
  return static_cast<std::int64_t>(frame);
}

bool valid(const TimecodeRate& rate) {
  return rate.timebase >= 1 && rate.timebase <= MAX_TIMEBASE &&
         (!rate.drop || (rate.ntsc && rate.timebase % 30 == 0));
}

}  // namespace

Rational TimecodeRate::fps() const {
  return ntsc ? Rational::of(timebase * 1000, 1001) : Rational(timebase);
}

std::optional<TimecodeRate> timecode_rate(const Rational& fps, bool drop) {
  if (fps.sign() <= 0) return std::nullopt;
  TimecodeRate rate;
  if (fps.is_integer()) {
    rate.timebase = to_int64(fps.num()).value_or(0);
  } else {
    const Rational base = fps * Rational::of(1001, 1000);
    if (!base.is_integer()) return std::nullopt;
    rate.timebase = to_int64(base.num()).value_or(0);
    rate.ntsc = true;
  }
  rate.drop = drop;
  if (!valid(rate)) return std::nullopt;
  return rate;
}

std::string fps_text(const TimecodeRate& rate) {
  if (!rate.ntsc) return std::to_string(rate.timebase);
  // Thousandths of a frame a second, to the nearest.
  const std::int64_t milli =
      to_int64((Rational::of(rate.timebase * 1000000, 1001)).round_half_even()).value_or(0);
  std::string fraction = std::to_string(1000 + milli % 1000).substr(1);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  return std::to_string(milli / 1000) + (fraction.empty() ? "" : "." + fraction);
}

std::string rate_text(const TimecodeRate& rate) {
  return fps_text(rate) + " fps" + (rate.drop ? " drop frame" : "");
}

std::string fps_key(const TimecodeRate& rate) { return fps_text(rate) + (rate.drop ? "df" : ""); }

std::optional<TimecodeRate> rate_of_key(std::string_view key) {
  const bool drop = key.ends_with("df");
  if (drop) key.remove_suffix(2);
  const std::string_view whole = key.substr(0, key.find('.'));
  if (whole.empty() || whole.size() > 4 || whole.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  const std::int64_t number = std::stoll(std::string(whole));
  // A rate written with decimals is NTSC, a little under its timebase.
  const TimecodeRate rate{whole.size() == key.size() ? number : number + 1, whole.size() != key.size(), drop};
  if (fps_key(rate) != std::string(key) + (drop ? "df" : "")) return std::nullopt;
  if (!valid(rate)) return std::nullopt;
  return rate;
}

std::string timecode_text(std::int64_t frame, const TimecodeRate& rate) {
  if (frame < 0 || !valid(rate)) throw Error("A timecode needs a frame from 0 and a valid rate.");
  const Label l = label_of(frame, rate);
  char text[64];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld%c%0*lld", static_cast<long long>(l.hours),
                static_cast<long long>(l.minutes), static_cast<long long>(l.seconds), rate.drop ? ';' : ':',
                rate.timebase > 100 ? 3 : 2, static_cast<long long>(l.frames));
  return text;
}

std::optional<std::int64_t> timecode_frame(std::string_view label, const TimecodeRate& rate) {
  if (!valid(rate)) return std::nullopt;
  while (!label.empty() && (label.front() == ' ' || label.front() == '\t')) label.remove_prefix(1);
  while (!label.empty() && (label.back() == ' ' || label.back() == '\t')) label.remove_suffix(1);
  std::int64_t fields[4] = {};
  for (int i = 0; i < 4; ++i) {
    std::size_t digits = 0;
    std::int64_t value = 0;
    while (digits < label.size() && label[digits] >= '0' && label[digits] <= '9') {
      if (value > (std::numeric_limits<std::int64_t>::max() - 9) / 10) return std::nullopt;
      value = value * 10 + (label[digits] - '0');
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    fields[i] = value;
    label.remove_prefix(digits);
    if (i == 3) break;
    if (label.empty() || std::string_view(":;.,").find(label.front()) == std::string_view::npos) return std::nullopt;
    label.remove_prefix(1);
  }
  if (!label.empty()) return std::nullopt;
  return frame_of(Label{fields[0], fields[1], fields[2], fields[3]}, rate);
}

void PrintTo(const TimelineOrigin& origin, std::ostream* out) {
  if (origin.start_frame < 0 || !valid(origin.rate)) {
    *out << "frame " << origin.start_frame << " @ timebase " << origin.rate.timebase;
    return;
  }
  *out << timecode_text(origin.start_frame, origin.rate) << " @ " << rate_text(origin.rate);
}

std::int64_t start_frame_at(const TimelineOrigin& origin, const TimecodeRate& rate) {
  if (origin.rate == rate) return origin.start_frame;
  if (origin.start_frame < 0 || !valid(origin.rate) || !valid(rate)) {
    throw Error("A timeline start needs a frame from 0 and valid rates.");
  }
  Label l = label_of(origin.start_frame, origin.rate);
  const mpz_class scaled =
      (Rational(l.frames) * Rational(rate.timebase) / Rational(origin.rate.timebase)).round_half_even();
  l.frames = std::min(to_int64(scaled).value_or(0), rate.timebase - 1);
  if (skipped_label(l, rate)) l.frames = skipped_per_minute(rate);
  const std::optional<std::int64_t> frame = frame_of(l, rate);
  if (!frame) throw Error("A timeline start lies beyond the timecodes a frame count can hold.");
  return *frame;
}

}  // namespace velmora
