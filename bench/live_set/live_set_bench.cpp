// Loading and saving Live Sets: the largest set of the corpus and a
// generated set of 100 audio tracks with 500 arrangement clips each (copies
// of a clip that Live 10 wrote). The generated set is left at
// $TMPDIR/velmora-bench-100x500.als for floor.sh.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "velmora/live_set/live_set.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

const fs::path kLargest = fs::path(VELMORA_CORPUS_DIR) / "als" / "L12.2_owenbush_Broom_Bap.als";

fs::path scratch(const std::string& name) { return fs::temp_directory_path() / name; }

// 100 tracks x 500 clips, built once from the corpus set with one audio
// track of four clips.
const fs::path& generated_set() {
  static const fs::path path = [] {
    const fs::path out = scratch("velmora-bench-100x500.als");
    pugi::xml_document doc = load_als(fs::path(VELMORA_CORPUS_DIR) / "als" / "L10.1.7_dawtool_example-120.als");
    const auto root = doc.document_element();
    pugi::xml_node tracks = find_path(root, ".//Tracks");
    const pugi::xml_node donor = iter_audio_tracks(root).at(0).second;
    const pugi::xml_node clip = iter_audio_clips(donor).at(0);
    pugi::xml_node events = track_events(donor);
    while (pugi::xml_node c = events.child("AudioClip")) events.remove_child(c);
    for (int i = 0; i < 500; ++i) {
      pugi::xml_node copy = events.append_copy(clip);
      copy.attribute("Id").set_value(i);
      copy.attribute("Time").set_value(fmt_beats(i * 4.0).c_str());
      events.append_child(pugi::node_pcdata).set_value("\n\t\t\t\t\t\t\t\t\t\t");
    }
    for (int t = 1; t < 100; ++t) {
      pugi::xml_node copy = tracks.insert_copy_after(donor, donor);
      copy.attribute("Id").set_value(1000 + t);
    }
    save_als(root, out);
    return out;
  }();
  return path;
}

void load(benchmark::State& state, const fs::path& path) {
  const auto bytes = static_cast<std::int64_t>(read_als_bytes(path).size());
  for (auto _ : state) {
    pugi::xml_document doc = load_als(path);
    benchmark::DoNotOptimize(doc.document_element());
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

void save(benchmark::State& state, const fs::path& path, const std::string& out_name) {
  const pugi::xml_document doc = load_als(path);
  const fs::path out = scratch(out_name);
  const auto bytes = static_cast<std::int64_t>(serialize_als(doc).size());
  for (auto _ : state) save_als(doc.document_element(), out);
  state.SetBytesProcessed(state.iterations() * bytes);
  fs::remove(out);
}

void serialize(benchmark::State& state, const fs::path& path) {
  const pugi::xml_document doc = load_als(path);
  std::int64_t bytes = 0;
  for (auto _ : state) {
    const std::string body = serialize_als(doc);
    bytes = static_cast<std::int64_t>(body.size());
    benchmark::DoNotOptimize(body.data());
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

void gunzip_only(benchmark::State& state, const fs::path& path) {
  std::int64_t bytes = 0;
  for (auto _ : state) {
    const std::string body = read_als_bytes(path);
    bytes = static_cast<std::int64_t>(body.size());
    benchmark::DoNotOptimize(body.data());
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_LoadLargestCorpusSet(benchmark::State& s) { load(s, kLargest); }
void BM_SaveLargestCorpusSet(benchmark::State& s) { save(s, kLargest, "velmora-bench-largest.als"); }
void BM_GunzipLargestCorpusSet(benchmark::State& s) { gunzip_only(s, kLargest); }
void BM_SerializeLargestCorpusSet(benchmark::State& s) { serialize(s, kLargest); }
void BM_Load100Tracks500Clips(benchmark::State& s) { load(s, generated_set()); }
void BM_Save100Tracks500Clips(benchmark::State& s) { save(s, generated_set(), "velmora-bench-100x500-saved.als"); }
void BM_Gunzip100Tracks500Clips(benchmark::State& s) { gunzip_only(s, generated_set()); }
void BM_Serialize100Tracks500Clips(benchmark::State& s) { serialize(s, generated_set()); }

BENCHMARK(BM_LoadLargestCorpusSet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveLargestCorpusSet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GunzipLargestCorpusSet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SerializeLargestCorpusSet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load100Tracks500Clips)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Save100Tracks500Clips)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Gunzip100Tracks500Clips)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Serialize100Tracks500Clips)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace velmora
