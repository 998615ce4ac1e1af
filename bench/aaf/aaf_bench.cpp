// The AAF object layer on real and large files: open and walk every object
// of the largest corpus file, and write and walk a composition of 100,000
// components.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "platform/aaf/aaf.hpp"
#include "tests/aaf/walk.hpp"

namespace fs = std::filesystem;
using namespace velmora;

namespace {

const fs::path kLargest = fs::path(VELMORA_CORPUS_DIR) / "aaf" / "real" / "linear_speed_effects.aaf";

fs::path generated_path() { return fs::temp_directory_path() / "velmora_bench_aaf_100k.aaf"; }

// One composition: 10 sound slots of 10,000 components each, clips and
// fillers in turn, every clip referencing the one master mob.
void write_composition(const fs::path& path, int components) {
  aaf::File f = aaf::File::create(path);
  aaf::Object master = f.make("MasterMob");
  master.set("Name", "source");
  aaf::Object source_slot = f.make("TimelineMobSlot");
  source_slot.set("EditRate", aaf::Rational{48000, 1});
  aaf::Object source_clip = f.make("SourceClip");
  source_clip.set("DataDefinition", "Sound");
  source_clip.set("Length", 48000 * 3600);
  source_slot.set("Segment", source_clip);
  master.append("Slots", source_slot);
  f.add_mob(master);
  const aaf::MobId master_id = *master.get<aaf::MobId>("MobID");

  aaf::Object comp = f.make("CompositionMob");
  comp.set("Name", "100k");
  comp.set("UsageCode", "Usage_TopLevel");
  f.add_mob(comp);
  const int slots = 10;
  for (int s = 0; s < slots; ++s) {
    aaf::Object slot = f.make("TimelineMobSlot");
    slot.set("EditRate", aaf::Rational{48000, 1});
    std::string name = "A";
    name += std::to_string(s + 1);
    slot.set("SlotName", name);
    aaf::Object seq = f.make("Sequence");
    seq.set("DataDefinition", "Sound");
    slot.set("Segment", seq);
    comp.append("Slots", slot);
    for (int i = 0; i < components / slots; ++i) {
      if (i % 2) {
        aaf::Object clip = f.make("SourceClip");
        clip.set("Length", 4800);
        clip.set("StartTime", i * 10);
        clip.set("SourceID", master_id);
        clip.set("SourceMobSlotID", 1);
        seq.append("Components", clip);
      } else {
        aaf::Object filler = f.make("Filler");
        filler.set("Length", 480);
        seq.append("Components", filler);
      }
    }
  }
  f.close();
}

void BM_OpenWalkLargestCorpusFile(benchmark::State& state) {
  aaf_walk::Counts counts;
  for (auto _ : state) {
    const aaf::File f = aaf::File::open(kLargest);
    counts = aaf_walk::walk(f);
  }
  state.counters["objects"] = static_cast<double>(counts.objects);
  state.counters["values"] = static_cast<double>(counts.values);
}
BENCHMARK(BM_OpenWalkLargestCorpusFile)->Unit(benchmark::kMillisecond);

void BM_Write100kComponents(benchmark::State& state) {
  for (auto _ : state) write_composition(generated_path(), 100000);
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(generated_path()));
}
BENCHMARK(BM_Write100kComponents)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OpenWalk100kComponents(benchmark::State& state) {
  if (!fs::exists(generated_path())) write_composition(generated_path(), 100000);
  aaf_walk::Counts counts;
  for (auto _ : state) {
    const aaf::File f = aaf::File::open(generated_path());
    counts = aaf_walk::walk(f);
  }
  state.counters["objects"] = static_cast<double>(counts.objects);
}
BENCHMARK(BM_OpenWalk100kComponents)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
