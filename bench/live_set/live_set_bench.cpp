// Loading and saving Live Sets: the largest set of the corpus, a
// generated set of 100 audio tracks with 500 arrangement clips each (copies
// of a clip that Live 10 wrote), and sets whose one clip name is many
// megabytes long, at growing lengths. Each of our runs is followed in the same
// process by the floor it is measured against, on the same file: for
// loading, decompressing and checking the XML (gzip -dc | xmllint --noout),
// for saving, compressing the XML (gzip -9).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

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

// Starts `argv` with its standard input and output on the given descriptors.
pid_t start(std::vector<std::string> argv, int in, int out) {
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
  pid_t pid = 0;
  const int failed = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed ? -1 : pid;
}

bool finished_well(pid_t pid) {
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The floor of loading: gzip -dc | xmllint --noout, without a shell.
void floor_load(benchmark::State& state, const fs::path& path) {
  for (auto _ : state) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
      state.SkipWithError("no pipe");
      return;
    }
    const auto begin = std::chrono::steady_clock::now();
    const pid_t gzip = start({"gzip", "-dc", path.string()}, -1, pipe_fds[1]);
    ::close(pipe_fds[1]);
    const pid_t lint = start({"xmllint", "--noout", "--huge", "-"}, pipe_fds[0], -1);
    ::close(pipe_fds[0]);
    const bool ok = finished_well(gzip) & finished_well(lint);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    if (!ok) {
      state.SkipWithError("gzip or xmllint failed");
      return;
    }
  }
}

// The floor of saving: gzip -9 of the set's XML.
void floor_save(benchmark::State& state, const fs::path& path) {
  const fs::path body = scratch("velmora-bench-floor-body.xml");
  const fs::path out = scratch("velmora-bench-floor-body.xml.gz");
  {
    const std::string xml = read_als_bytes(path);
    std::ofstream(body, std::ios::binary).write(xml.data(), static_cast<std::streamsize>(xml.size()));
  }
  for (auto _ : state) {
    const int in = ::open(body.c_str(), O_RDONLY | O_CLOEXEC);
    const int to = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const auto begin = std::chrono::steady_clock::now();
    const bool ok = finished_well(start({"gzip", "-9", "-c"}, in, to));
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    ::close(in);
    ::close(to);
    if (!ok) {
      state.SkipWithError("gzip failed");
      break;
    }
  }
  fs::remove(body);
  fs::remove(out);
}

// A set whose one clip name is `mib` MiB long, as a hostile or broken file
// may carry (highly compressible: a few tens of kilobytes on disk).
fs::path long_name_set(std::int64_t mib) {
  const fs::path out = scratch("velmora-bench-long-name-" + std::to_string(mib) + ".als");
  if (!fs::exists(out)) {
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("Ableton");
    pugi::xml_node clip = root.append_child("LiveSet").append_child("AudioClip");
    clip.append_child("Name").append_attribute("Value").set_value(
        std::string(static_cast<std::size_t>(mib) << 20, 'a').c_str());
    save_als(root, out);
  }
  return out;
}

// Loading such a set for reading, as velmora-validate and the exports do:
// its time must grow with the name's length, not with its square. `s_per_MiB`
// is the time per MiB of the name, the same at every length when the growth
// is linear; Google Benchmark prints the fitted growth after the sizes.
void BM_LoadLongClipName(benchmark::State& state) {
  const fs::path path = long_name_set(state.range(0));
  for (auto _ : state) {
    pugi::xml_document doc = load_als(path, nullptr, AlsTree::for_reading);
    benchmark::DoNotOptimize(doc.document_element());
  }
  state.SetComplexityN(state.range(0));
  state.counters["s_per_MiB"] =
      benchmark::Counter(static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate |
                                                                    benchmark::Counter::kInvert);
}

// The floor of the same loads, at the same lengths.
void BM_FloorLoadLongClipName(benchmark::State& state) { floor_load(state, long_name_set(state.range(0))); }

void BM_LoadLargestCorpusSet(benchmark::State& s) { load(s, kLargest); }
void BM_FloorLoadLargestCorpusSet(benchmark::State& s) { floor_load(s, kLargest); }
void BM_FloorSaveLargestCorpusSet(benchmark::State& s) { floor_save(s, kLargest); }
void BM_FloorLoad100Tracks500Clips(benchmark::State& s) { floor_load(s, generated_set()); }
void BM_FloorSave100Tracks500Clips(benchmark::State& s) { floor_save(s, generated_set()); }
void BM_SaveLargestCorpusSet(benchmark::State& s) { save(s, kLargest, "velmora-bench-largest.als"); }
void BM_GunzipLargestCorpusSet(benchmark::State& s) { gunzip_only(s, kLargest); }
void BM_SerializeLargestCorpusSet(benchmark::State& s) { serialize(s, kLargest); }
void BM_Load100Tracks500Clips(benchmark::State& s) { load(s, generated_set()); }
void BM_Save100Tracks500Clips(benchmark::State& s) { save(s, generated_set(), "velmora-bench-100x500-saved.als"); }
void BM_Gunzip100Tracks500Clips(benchmark::State& s) { gunzip_only(s, generated_set()); }
void BM_Serialize100Tracks500Clips(benchmark::State& s) { serialize(s, generated_set()); }

// Ours, then the floor, in turn.
BENCHMARK(BM_LoadLargestCorpusSet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorLoadLargestCorpusSet)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveLargestCorpusSet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorSaveLargestCorpusSet)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GunzipLargestCorpusSet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SerializeLargestCorpusSet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadLargestCorpusSet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorLoadLargestCorpusSet)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load100Tracks500Clips)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FloorLoad100Tracks500Clips)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Save100Tracks500Clips)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_FloorSave100Tracks500Clips)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Gunzip100Tracks500Clips)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Serialize100Tracks500Clips)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Load100Tracks500Clips)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FloorLoad100Tracks500Clips)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadLongClipName)
    ->Arg(12)->Arg(24)->Arg(48)->Arg(96)
    ->Complexity(benchmark::oN)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_FloorLoadLongClipName)
    ->Arg(12)->Arg(24)->Arg(48)->Arg(96)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace velmora
