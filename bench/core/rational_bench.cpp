// Exact time as the readers and the builder use it: clip positions summed
// at an edit rate, divided into seconds, compared, copied into records, and
// occasionally a value too large for 64-bit parts.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "velmora/core/core.hpp"

namespace velmora {
namespace {

// A sequence walk: positions in edit units, each clip's start and length in
// seconds at 48000/1001 edit units per second.
void BM_WalkPositions(benchmark::State& state) {
  const Rational rate = Rational::of(48000, 1001);
  for (auto _ : state) {
    Rational pos;
    Rational total;
    for (std::int64_t i = 0; i < 1000; ++i) {
      const Rational length(96000 + i % 7);
      total += pos / rate + length / rate;
      pos += length;
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_WalkPositions);

// Sorting clip starts: comparisons across denominators.
void BM_Compare(benchmark::State& state) {
  std::vector<Rational> values;
  for (std::int64_t i = 0; i < 1000; ++i) values.push_back(Rational::of(i * 7919 % 100003, 1 + i % 3 * 999));
  for (auto _ : state) {
    int less = 0;
    for (std::size_t i = 1; i < values.size(); ++i) less += values[i - 1] < values[i];
    benchmark::DoNotOptimize(less);
  }
  state.SetItemsProcessed(state.iterations() * 999);
}
BENCHMARK(BM_Compare);

// Copying records that hold several values.
void BM_CopyValues(benchmark::State& state) {
  const std::vector<Rational> values(1000, Rational::of(123456789, 48000));
  for (auto _ : state) {
    std::vector<Rational> copy = values;
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_CopyValues);

// Values beyond 64-bit parts: products of two large parts and back.
void BM_Large(benchmark::State& state) {
  const Rational big = Rational::of(INT64_MAX, 3);
  for (auto _ : state) {
    Rational r = big * big;
    r = r / big;
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Large);

}  // namespace
}  // namespace velmora
