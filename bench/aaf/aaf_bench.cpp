// The AAF layer at the size of a film reel. A composition of 64 tracks x
// 1,500 clips is written by our writer in the editors' layout (4096-byte
// sectors, small streams in the mini stream) into a fresh folder at the
// start of every run, and removed at its end. Every measured run is a child
// process, so that its peak resident memory can be read; `cat` of the same
// file runs between ours as the floor. A peer reader may be timed on the
// same file in the same run: VELMORA_BENCH_PEER holds its command (words
// split at blanks; the file's path is appended).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>

#include "bench/aaf/composition.hpp"
#include "bench/child_run.hpp"
#include "platform/aaf/aaf.hpp"
#include "tests/aaf/walk.hpp"
#include "velmora/aaf_reader/aaf_reader.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace velmora;

namespace {

constexpr int kTracks = 64, kClips = 1500;  // the reel read
constexpr int kWriteTracks = 100, kWriteClips = 500;  // what the exporter writes
// Clips per source file: a reel cut from long takes; a set of shorter files.
constexpr int kClipsPerSource = 50, kWriteClipsPerSource = 10;

using bench::Run;
using bench::finish;
using bench::in_child;

Run spawn(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const int failed = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed) return {};
  return finish(pid, start);
}

// The folder of this run, made afresh and removed when the run ends.
struct Folder {
  bench::RunFolder run{"velmora-bench-aaf"};
  fs::path dir = run.dir;
  fs::path reel = dir / "reel_64x1500.aaf";
  Folder() {
    // Written by a child, so that this process stays small and its children
    // start from a small image.
    if (!in_child([&] { return bench_aaf::write_composition(reel, kTracks, kClips, kClipsPerSource).clips == kTracks * kClips; }).ok)
      std::abort();
  }
};

const Folder& folder() {
  static const Folder f;
  return f;
}

void measure(benchmark::State& state, const std::function<Run()>& start) {
  // The reel is written here, once: a child that met it unwritten would
  // write it in its own measured run, into a folder nothing removes.
  (void)folder();
  if (bench::measure(state, start))
    state.counters["file_MB"] = static_cast<double>(fs::file_size(folder().reel)) / 1e6;
}

std::uint64_t clip_count(const std::vector<TimelineTrack>& tracks) {
  std::uint64_t n = 0;
  for (const TimelineTrack& t : tracks) n += t.clips.size();
  return n;
}

void BM_Cat(benchmark::State& state) {
  measure(state, [] { return spawn({"cat", folder().reel.string()}); });
}

void BM_Open(benchmark::State& state) {
  measure(state, [] {
    return in_child([] {
      const aaf::File f = aaf::File::open(folder().reel);
      return static_cast<bool>(f.header());
    });
  });
}

void BM_OpenWalk(benchmark::State& state) {
  measure(state, [] {
    return in_child([] {
      const aaf::File f = aaf::File::open(folder().reel);
      return aaf_walk::walk(f).objects > std::uint64_t{kTracks} * kClips;
    });
  });
}

void BM_ReadTimeline(benchmark::State& state) {
  measure(state, [] { return in_child([] { return clip_count(read_aaf_timeline(folder().reel)) == kTracks * kClips; }); });
}

void BM_Write100x500(benchmark::State& state) {
  const fs::path out = folder().dir / "written_100x500.aaf";
  measure(state, [&] {
    return in_child([&] { return bench_aaf::write_composition(out, kWriteTracks, kWriteClips, kWriteClipsPerSource).clips > 0; });
  });
}

void BM_ReadTimelineOfOurs100x500(benchmark::State& state) {
  const fs::path out = folder().dir / "written_100x500.aaf";
  if (!fs::exists(out) && !in_child([&] { return bench_aaf::write_composition(out, kWriteTracks, kWriteClips, kWriteClipsPerSource).clips > 0; }).ok) {
    state.SkipWithError("the composition could not be written");
    return;
  }
  measure(state, [&] {
    return in_child([&] { return clip_count(read_aaf_timeline(out)) == kWriteTracks * kWriteClips; });
  });
}

void BM_Peer(benchmark::State& state) {
  const char* command = std::getenv("VELMORA_BENCH_PEER");
  if (!command || !*command) {
    state.SkipWithError("VELMORA_BENCH_PEER is not set");
    return;
  }
  std::vector<std::string> words;
  std::istringstream in(command);
  for (std::string w; in >> w;) words.push_back(w);
  words.push_back(folder().reel.string());
  measure(state, [&] { return spawn(words); });
}

// Ours and the floor in turn, so that both see the same page cache.
#define VELMORA_TIMED(fn, n) BENCHMARK(fn)->Iterations(n)->UseManualTime()->Unit(benchmark::kMillisecond)
VELMORA_TIMED(BM_Cat, 3);
VELMORA_TIMED(BM_Open, 3);
VELMORA_TIMED(BM_Cat, 3);
VELMORA_TIMED(BM_OpenWalk, 3);
VELMORA_TIMED(BM_Cat, 3);
VELMORA_TIMED(BM_ReadTimeline, 3);
VELMORA_TIMED(BM_Write100x500, 3);
VELMORA_TIMED(BM_ReadTimelineOfOurs100x500, 3);
VELMORA_TIMED(BM_Peer, 1);

}  // namespace
