// The whole AAF import road on a large edit: a composition of 64 sound
// tracks x 1,500 clips, written with our own AAF writer, becomes a Live
// project. Each import runs in a child process, so that its peak resident
// memory is its own; wall time and peak memory are reported per import.
// Beside it the floor no import can go below: compressing the set's XML at
// level 9 (the level Live Sets are written with), alone.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "bench/live_session/edit_64x1500.hpp"
#include "platform/aaf/aaf.hpp"
#include "velmora/aaf_dictionary/aaf_dictionary.hpp"
#include "velmora/aaf_reader/aaf_reader.hpp"
#include "velmora/live_session/live_session.hpp"
#include "velmora/live_set/internal.hpp"
#include "velmora/live_set/live_set.hpp"

namespace fs = std::filesystem;
using namespace velmora;

namespace {

using bench::kTracks;
using bench::kClips;

fs::path work_dir() { return fs::temp_directory_path() / "velmora_bench_live_session"; }
fs::path aaf_path() { return work_dir() / "edit_64x1500.aaf"; }

struct Measured {
  double seconds = 0.0;
  double peak_mib = 0.0;
  int status = -1;
};

// One import in a child process; `keep` leaves the project in place.
Measured import_once(int run, bool keep = false) {
  std::string project = "Project ";
  project += std::to_string(run);
  const fs::path out = work_dir() / project / "Edit.als";
  std::error_code ec;
  fs::remove_all(out.parent_path(), ec);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    int code = 0;
    try {
      SinkRedirect quiet([](std::string_view) {});
      create_new_session(aaf_path(), out, {.bpm = 120.0});
    } catch (...) {
      code = 1;
    }
    ::_exit(code);
  }
  Measured m;
  struct rusage usage {};
  ::wait4(pid, &m.status, 0, &usage);
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
  if (!keep) fs::remove_all(out.parent_path(), ec);
  return m;
}

void ensure_edit() {
  fs::create_directories(work_dir());
  if (!fs::exists(aaf_path())) bench::write_edit_64x1500(aaf_path(), work_dir() / "media");
}

// Raw deflate at level 9 of `xml` into a buffer that is reused, as the set
// writer does; returns the compressed size.
std::size_t deflate_9(const std::string& xml, std::string& out) {
  z_stream zs{};
  if (deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
  out.resize(deflateBound(&zs, static_cast<uLong>(xml.size())));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(xml.data()));
  zs.avail_in = static_cast<uInt>(xml.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  const std::size_t size = zs.total_out;
  deflateEnd(&zs);
  return size;
}

void BM_Import64x1500(benchmark::State& state) {
  ensure_edit();
  double peak = 0.0;
  int run = 0;
  for (auto _ : state) {
    const Measured m = import_once(run++);
    if (!WIFEXITED(m.status) || WEXITSTATUS(m.status) != 0) {
      state.SkipWithError("the import failed");
      break;
    }
    state.SetIterationTime(m.seconds);
    peak = std::max(peak, m.peak_mib);
  }
  state.counters["peak_MiB"] = peak;
  state.counters["clips"] = kTracks * kClips;
  state.counters["aaf_MiB"] = static_cast<double>(fs::file_size(aaf_path())) / 1048576.0;
}
BENCHMARK(BM_Import64x1500)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The part of the import that is not the builder's: reading the timeline
// (in a child process too, for its peak memory).
void BM_ReadTimeline(benchmark::State& state) {
  ensure_edit();
  double peak = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(read_aaf_timeline(aaf_path()).size() == kTracks ? 0 : 1);
    int status = -1;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the timeline could not be read");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    peak = std::max(peak, static_cast<double>(usage.ru_maxrss) / 1024.0);
  }
  state.counters["peak_MiB"] = peak;
}
BENCHMARK(BM_ReadTimeline)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The floor: the XML of the set the import writes, compressed at level 9 in
// one stream on one core; beside it the set writer's compression of the same
// XML (blocks on several threads).
void BM_Gzip9Floor(benchmark::State& state) {
  ensure_edit();
  const Measured m = import_once(-1, true);
  const fs::path set = work_dir() / "Project -1" / "Edit.als";
  if (!WIFEXITED(m.status) || WEXITSTATUS(m.status) != 0) {
    state.SkipWithError("the import failed");
    return;
  }
  const std::string xml = read_als_bytes(set);
  std::error_code ec;
  fs::remove_all(set.parent_path(), ec);
  std::string out;
  std::size_t size = 0;
  for (auto _ : state) size = deflate_9(xml, out);
  state.counters["xml_MiB"] = static_cast<double>(xml.size()) / 1048576.0;
  state.counters["gz_MiB"] = static_cast<double>(size) / 1048576.0;
  // The set writer's own compression of the same text.
  const auto start = std::chrono::steady_clock::now();
  const std::string blocks = live_set_internal::compress_als(xml, set);
  state.counters["blocks_ms"] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  state.counters["blocks_gz_MiB"] = static_cast<double>(blocks.size()) / 1048576.0;
}
BENCHMARK(BM_Gzip9Floor)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
