// The tempo map: where each beat of the arrangement falls in time.
//
// Live does not follow a tempo ramp continuously: it reads the tempo at
// every sixteenth note and holds it until the next (measured by dawtool's
// author against Live's own playback). A ramp of automation is therefore a
// staircase of quarter-beat steps, each at the tempo the line has at the
// step's start, and a change between two grid points takes effect at the
// next one.

#include <algorithm>
#include <cmath>
#include <limits>

#include "velmora/live_set/live_set.hpp"

namespace velmora {

namespace {

constexpr double kGrid = 0.25;  // beats per sixteenth note
// Ramps over more beats than this (some fourteen hours at 120 BPM) are not
// a tempo a set plays; following them would take a step per sixteenth.
constexpr double kMaxRampBeats = 100'000.0;

double checked_bpm(double bpm) {
  if (!std::isfinite(bpm) || bpm <= 0.0) throw Error("The tempo must be a positive number.");
  return bpm;
}

// The automation as a line through its events, from the value before the
// song start at beat 0 (a step where two events share a beat).
struct TempoLine {
  double before = 120.0;                         // before beat 0
  std::vector<std::pair<double, double>> timed;  // (beats, bpm), in time order

  // The index of the last event at or before `beats`, or -1.
  std::ptrdiff_t last_at_or_before(double beats) const {
    const auto it = std::upper_bound(timed.begin(), timed.end(), beats,
                                     [](double b, const std::pair<double, double>& e) { return b < e.first; });
    return std::distance(timed.begin(), it) - 1;
  }

  // The line's value at `beats`, after a step there.
  double value_at(double beats) const {
    const std::ptrdiff_t i = last_at_or_before(beats);
    if (i < 0) return before;
    const auto [b0, v0] = timed[static_cast<std::size_t>(i)];
    if (static_cast<std::size_t>(i) + 1 == timed.size()) return v0;
    const auto [b1, v1] = timed[static_cast<std::size_t>(i) + 1];
    return v0 + (v1 - v0) * (beats - b0) / (b1 - b0);
  }

  // The next event's beat when the line is flat from `beats` up to it
  // (infinity after the last event), else `beats` itself (a ramp).
  double flat_until(double beats) const {
    const std::ptrdiff_t i = last_at_or_before(beats);
    const auto next = static_cast<std::size_t>(i + 1);
    if (next >= timed.size()) return std::numeric_limits<double>::infinity();
    const double here = i < 0 ? before : timed[static_cast<std::size_t>(i)].second;
    return here == timed[next].second ? timed[next].first : beats;
  }
};

}  // namespace

TempoMap::TempoMap(double bpm) {
  // Checked where a position is converted (beats_to_frames), as before.
  first_bpm_ = bpm;
  steps_.push_back({0.0, 0.0, 60.0 / bpm, bpm});
}

void TempoMap::add_step(double beats, double bpm) {
  const double seconds_per_beat = 60.0 / bpm;
  if (steps_.empty()) {
    first_bpm_ = bpm;
    steps_.push_back({beats, 0.0, seconds_per_beat, bpm});
    return;
  }
  const Step& last = steps_.back();
  if (bpm == last.bpm) return;
  steps_.push_back({beats, last.seconds + (beats - last.beats) * last.seconds_per_beat, seconds_per_beat, bpm});
}

TempoMap::TempoMap(double initial_bpm, const std::vector<TempoEvent>& automation) {
  TempoLine line;
  line.before = checked_bpm(initial_bpm);
  std::vector<std::pair<double, double>> timed;
  timed.reserve(automation.size());
  for (const TempoEvent& e : automation) {
    if (e.beats) {
      timed.emplace_back(*e.beats, checked_bpm(e.bpm));
    } else {
      line.before = checked_bpm(e.bpm);
    }
  }
  std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // The value before the song start holds at beat 0; a first event later
  // than that ramps from there.
  line.timed.reserve(timed.size() + 1);
  if (timed.empty() || timed.front().first > 0.0) line.timed.emplace_back(0.0, line.before);
  line.timed.insert(line.timed.end(), timed.begin(), timed.end());

  double ramp_beats = 0.0;
  for (std::size_t i = 0; i + 1 < line.timed.size(); ++i) {
    if (line.timed[i].second != line.timed[i + 1].second) ramp_beats += line.timed[i + 1].first - line.timed[i].first;
  }
  if (ramp_beats > kMaxRampBeats) {
    throw FatalInputError("The tempo automation of this set ramps the tempo over more than 100000 beats.");
  }

  // One step per sixteenth note that reads another tempo; a flat stretch
  // is passed in one go up to the first grid point at or after its end.
  for (double k = 0.0;;) {
    const double grid = k * kGrid;
    add_step(grid, line.value_at(grid));
    if (grid >= line.timed.back().first) break;
    const double flat_end = line.flat_until(grid);
    k = flat_end > grid ? std::max(k + 1.0, std::ceil(flat_end / kGrid)) : k + 1.0;
  }
}

std::optional<TempoMap> TempoMap::of(const TempoSettings& settings, std::optional<double> bpm) {
  if (bpm) return TempoMap(*bpm);
  if (settings.automated && !settings.automation.empty()) {
    return TempoMap(settings.tempo.value_or(settings.automation.front().bpm), settings.automation);
  }
  if (settings.tempo) return TempoMap(*settings.tempo);
  return std::nullopt;
}

std::size_t TempoMap::step_at(double beats) const {
  const auto it = std::upper_bound(steps_.begin() + 1, steps_.end(), beats,
                                   [](double b, const Step& s) { return b < s.beats; });
  return static_cast<std::size_t>(std::distance(steps_.begin(), it) - 1);
}

double TempoMap::seconds_at(double beats) const {
  const Step& s = steps_[step_at(beats)];
  return s.seconds + (beats - s.beats) * s.seconds_per_beat;
}

double TempoMap::beats_at(double seconds) const {
  const auto it = std::upper_bound(steps_.begin() + 1, steps_.end(), seconds,
                                   [](double t, const Step& s) { return t < s.seconds; });
  const Step& s = *(it - 1);
  return s.beats + (seconds - s.seconds) / s.seconds_per_beat;
}

double TempoMap::bpm_at(double beats) const { return steps_[step_at(beats)].bpm; }

bool TempoMap::constant_between(double b0, double b1) const {
  if (constant()) return true;
  const std::size_t first = step_at(b0);
  // A change exactly at b1 does not reach into the stretch.
  return first + 1 >= steps_.size() || steps_[first + 1].beats >= b1;
}

std::int64_t TempoMap::frames_at(double beats, std::int64_t fps) const {
  if (constant()) return beats_to_frames(beats, first_bpm_, fps);
  if (!std::isfinite(beats)) throw Error("A beat position is not a finite number.");
  const double frames = seconds_at(beats) * static_cast<double>(fps);
  if (!std::isfinite(frames)) throw Error("A beat position lies too far from the start of the set.");
  const auto whole = to_int64(Rational::from_double(frames).round_half_even());
  if (!whole) throw Error("A beat position lies too far from the start of the set.");
  return *whole;
}

}  // namespace velmora
