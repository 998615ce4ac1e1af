// A large Live Set at the speed of reading it: the set the import makes of
// the 64 x 1,500-clip AAF edit (96,000 clips, about 300 MB of XML) is
// exported to AAF, FCPXML and Premiere XML, checked by velmora-validate and
// analysed as the desktop window does before an export. Each run is a whole
// process: the programs as they are installed, the analysis in a child of
// its own. Each is run pair by pair with the floor, reading the same set with
// `gzip -dc SET | xmllint --stream --noout -`, so that the load of a busy
// machine weighs on both alike; `ratio` is the program's time over the
// floor's, summed over the pairs, and `load1` the load average at the end.
//
// Targets: AAF and FCPXML exports and the validator at most 1.0 x the floor
// and under 600 MB; the Premiere XML export at most 2.0 x and under 1 GB;
// the analysis under 1 s and 200 MB. The import of the edit the set is made
// of runs beside the same floor, so that its time and memory (2.9 s and
// 76 MB on this machine class before) are read at the same load.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/page_api.hpp"
#include "app/page_internal.hpp"
#include "bench/child_run.hpp"
#include "bench/live_session/edit_64x1500.hpp"
#include "velmora/core/core.hpp"
#include "velmora/live_session/live_session.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// The folder of this run with the edit and the set made of it, made afresh
// and removed at its end.
struct Folder {
  bench::RunFolder run{"velmora-bench-large-set"};
  fs::path set = run.dir / "Large Project" / "Large.als";
  fs::path aaf = run.dir / "edit_64x1500.aaf";
  Folder() {
    // Made by children, so that this process, and every child forked from
    // it, stays small.
    const bool made = bench::in_child([&] {
                        bench::write_edit_64x1500(aaf, run.dir / "media");
                        return true;
                      }).ok &&
                      bench::in_child([&] {
                        SinkRedirect quiet([](std::string_view) {});
                        create_new_session(aaf, set, {.bpm = 120.0});
                        return true;
                      }).ok;
    if (!made) std::abort();
  }
};

const Folder& folder() {
  static const Folder f;
  return f;
}

// The programs of this build, or of the build that VELMORA_BENCH_BIN_DIR
// names (to measure two builds on one machine).
std::string program(const char* name) {
  const char* other = std::getenv("VELMORA_BENCH_BIN_DIR");
  return std::string(other && *other ? other : VELMORA_BIN_DIR) + "/" + name;
}

bench::Run floor_run() {
  return bench::run_program(
      {"/bin/sh", "-c", "gzip -dc \"$0\" | xmllint --stream --noout -", folder().set.string()});
}

enum Subject { kAaf, kFcpxml, kPremiere, kValidate, kAnalysis, kImport };

bench::Run subject_run(Subject subject, const fs::path& out, const std::vector<std::string>& switches = {}) {
  const std::string set = folder().set.string();
  const std::vector<std::string> features = {"--markers", "--clip-gain", "--fades", "--crossfades",
                                             "--pan", "--volume-automation", "--colors"};
  std::vector<std::string> argv = {program("velmora")};
  switch (subject) {
    case kAaf:
    case kFcpxml:
    case kPremiere:
      argv.insert(argv.end(), features.begin(), features.end());
      argv.insert(argv.end(), {"export", set, out.string()});
      return bench::run_program(argv, switches);
    case kValidate:
      return bench::run_program({program("velmora-validate"), set}, switches);
    case kAnalysis:
      return bench::in_child([&] {
        const desktop::InputSummary summary = desktop::analyze_als(folder().set);
        return !summary.meta.empty();
      });
    case kImport:
      return bench::run_program({program("velmora"), "import", folder().aaf.string(), out.string()}, switches);
  }
  return {};
}

std::uint64_t tree_size(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return fs::file_size(path, ec);
  std::uint64_t size = 0;
  for (const auto& entry : fs::recursive_directory_iterator(path, ec)) {
    if (entry.is_regular_file(ec)) size += entry.file_size(ec);
  }
  return size;
}

void BM_LargeSet(benchmark::State& state) {
  static const char* const labels[kImport + 1] = {"AAF export", "FCPXML export", "Premiere XML export", "velmora-validate",
                                       "window analysis", "AAF import"};
  static const char* const outputs[kImport + 1] = {"Large.aaf", "Large.fcpxml", "Large.xml", "", "", "Imported Project/Imported.als"};
  const auto subject = static_cast<Subject>(state.range(0));
  const fs::path out = folder().run.dir / outputs[subject];
  double seconds = 0, floor_seconds = 0, cpu = 0;
  std::uint64_t peak = 0, floor_peak = 0, written = 0;
  for (auto _ : state) {
    const bench::Run base = floor_run();
    const bench::Run r = subject_run(subject, out);
    if (!base.ok || !r.ok) {
      state.SkipWithError(base.ok ? "the run failed" : "the floor failed (gzip and xmllint are needed)");
      return;
    }
    state.SetIterationTime(r.seconds);
    seconds += r.seconds;
    floor_seconds += base.seconds;
    cpu += r.cpu_seconds;
    peak = std::max(peak, r.peak_bytes);
    floor_peak = std::max(floor_peak, base.peak_bytes);
    if (!outputs[subject][0]) continue;
    // The import writes a project folder around its set.
    const fs::path made = subject == kImport ? out.parent_path() : out;
    written = tree_size(made);
    std::error_code ec;
    fs::remove_all(made, ec);
    fs::remove(folder().run.dir / (out.stem().string() + " Report.txt"), ec);
  }
  const auto n = static_cast<double>(state.iterations());
  state.SetLabel(labels[subject]);
  state.counters["floor_s"] = floor_seconds / n;
  state.counters["ratio"] = seconds / floor_seconds;
  state.counters["child_cpu_s"] = cpu / n;
  state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["floor_peak_MB"] = static_cast<double>(floor_peak) / 1e6;
  if (written) state.counters["out_MB"] = static_cast<double>(written) / 1e6;
  double load[1] = {0};
  if (::getloadavg(load, 1) == 1) state.counters["load1"] = load[0];
}
BENCHMARK(BM_LargeSet)->DenseRange(kAaf, kImport)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

// What a memory trick gains: the same run with and without it, in pairs
// whose order alternates, so that a machine's changing load weighs on both
// alike. `on_s` and `off_s` are the mean wall times with the trick and
// without it (the trick switched off by the environment variable), `off_over_on`
// their ratio summed over the pairs; the CPU times and peaks likewise.
const char* const kSwitches[] = {"VELMORA_BENCH_TREES_ON_HEAP"};

void BM_MemoryTrick(benchmark::State& state) {
  static const char* const labels[kImport + 1] = {"AAF export", "FCPXML export", "Premiere XML export",
                                                  "velmora-validate", "", "AAF import"};
  static const char* const outputs[kImport + 1] = {"Large.aaf", "Large.fcpxml", "Large.xml", "", "",
                                                   "Imported Project/Imported.als"};
  const auto subject = static_cast<Subject>(state.range(0));
  const std::string name = kSwitches[state.range(1)];
  const fs::path out = folder().run.dir / outputs[subject];
  double on = 0, off = 0, on_cpu = 0, off_cpu = 0;
  std::uint64_t on_peak = 0, off_peak = 0;
  const auto clean = [&] {
    if (!outputs[subject][0]) return;
    std::error_code ec;
    fs::remove_all(subject == kImport ? out.parent_path() : out, ec);
    fs::remove(folder().run.dir / (out.stem().string() + " Report.txt"), ec);
  };
  bool off_first = false;
  for (auto _ : state) {
    bench::Run with, without;
    for (int turn = 0; turn < 2; ++turn) {
      const bool switched_off = (turn == 0) == off_first;
      bench::Run& r = switched_off ? without : with;
      r = subject_run(subject, out, switched_off ? std::vector<std::string>{name} : std::vector<std::string>{});
      clean();
    }
    off_first = !off_first;
    if (!with.ok || !without.ok) {
      state.SkipWithError("the run failed");
      return;
    }
    state.SetIterationTime(with.seconds + without.seconds);
    on += with.seconds;
    off += without.seconds;
    on_cpu += with.cpu_seconds;
    off_cpu += without.cpu_seconds;
    on_peak = std::max(on_peak, with.peak_bytes);
    off_peak = std::max(off_peak, without.peak_bytes);
  }
  const auto n = static_cast<double>(state.iterations());
  state.SetLabel(std::string(labels[subject]) + ", " + name);
  state.counters["on_s"] = on / n;
  state.counters["off_s"] = off / n;
  state.counters["off_over_on"] = off / on;
  state.counters["on_cpu_s"] = on_cpu / n;
  state.counters["off_cpu_s"] = off_cpu / n;
  state.counters["on_peak_MB"] = static_cast<double>(on_peak) / 1e6;
  state.counters["off_peak_MB"] = static_cast<double>(off_peak) / 1e6;
  double load[1] = {0};
  if (::getloadavg(load, 1) == 1) state.counters["load1"] = load[0];
}
BENCHMARK(BM_MemoryTrick)
    ->ArgsProduct({{kAaf, kValidate, kImport}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();

}  // namespace
}  // namespace velmora
