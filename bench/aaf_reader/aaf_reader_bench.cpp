// Reading real timelines, and walking one long sequence.

#include <benchmark/benchmark.h>

#include <filesystem>

#include "velmora/aaf_reader/aaf_reader.hpp"
#include "velmora/aaf_reader/internal.hpp"

namespace velmora::aaf_reader_internal {
namespace {

// Times read_aaf_timeline on two corpus files, and walk_sequence on a synthetic in-memory Sequence
// of Part nodes that is built once, outside the timed loop.
const std::filesystem::path kReal = std::filesystem::path(VELMORA_CORPUS_DIR) / "aaf" / "real";

void BM_ReadTimeline(benchmark::State& state, const char* file) {
  for (auto _ : state) benchmark::DoNotOptimize(read_aaf_timeline(kReal / file));
}
BENCHMARK_CAPTURE(BM_ReadTimeline, pro_tools_fades, "PT_Fades.aaf")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadTimeline, media_composer_fades, "MC_Fades.aaf")->Unit(benchmark::kMillisecond);

// A component of a synthetic sequence: a clip, a filler or a transition.
struct Part final : Node {
  std::string cls;
  std::int64_t len;
  // Each part reports fixed values: a cut point of a third of its length (1600 for a 4800
  // transition) and a start time of 100.
  Part(std::string c, std::int64_t l) : cls(std::move(c)), len(l) {}
  std::string_view class_name() const override { return cls; }
  std::optional<std::int64_t> length() const override { return len; }
  std::optional<std::int64_t> cut_point() const override { return len / 3; }
  std::optional<std::int64_t> start_time() const override { return 100; }
};
struct Seq final : Node {
  // parts starts as an engaged empty list, so that push_back through -> is valid.
  std::optional<NodeList> parts = NodeList{};
  std::string_view class_name() const override { return "Sequence"; }
  const std::optional<NodeList>& components() const override { return parts; }
};

// Clips joined alternately by crossfades and gaps: 100,000 components.
void BM_WalkLongSequence(benchmark::State& state) {
  Seq seq;
  // 25,000 rounds of four components give 100,000; only the walk is timed.
  for (int i = 0; i < 25000; ++i) {
    seq.parts->push_back(std::make_shared<Part>("SourceClip", 480000));
    seq.parts->push_back(std::make_shared<Part>("Transition", 4800));
    seq.parts->push_back(std::make_shared<Part>("SourceClip", 96000));
    seq.parts->push_back(std::make_shared<Part>("Filler", 48000));
  }
  for (auto _ : state) benchmark::DoNotOptimize(walk_sequence(seq, Rational(48000)));
  // Items are components, so the rate reported is components walked per second.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(seq.parts->size()));
}
BENCHMARK(BM_WalkLongSequence)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora::aaf_reader_internal
