// Export of a generated set of 100 audio tracks with 500 arrangement clips
// each (butt cuts with Live crossfades and fade pairs, fades, clip gain,
// volume automation on every fourth track, eight locators, four real WAV
// files) to Premiere XML, an FCPXML document and an FCPXML bundle. The set
// is written once under $TMPDIR; each iteration exports it anew.
//
// Export to Premiere XML and to an FCPXML document of sets of one clip and
// 25,000 or 100,000 empty audio tracks, as the AAF export's benchmark
// times them, each run in a child of its own as there.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>

#include "bench/child_run.hpp"
#include "tests/set_export/support.hpp"
#include "velmora/xml_export/xml_export.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace testing;

const fs::path& work_dir() {
  static const fs::path dir = [] {
    const fs::path d = fs::temp_directory_path() / "velmora-xml-export-bench";
    fs::remove_all(d);
    fs::create_directories(d / "media");
    return d;
  }();
  return dir;
}

const fs::path& generated_set() {
  static const fs::path path = [] {
    for (int f = 0; f < 4; ++f) write_wav(work_dir() / "media" / ("source " + std::to_string(f) + ".wav"), 1);
    SetFixture set;
    for (int t = 0; t < 100; ++t) {
      TrackFixture track{.name = "Track " + std::to_string(t), .volume = 0.8};
      for (int i = 0; i < 500; ++i) {
        const bool live_xfade = i % 3 == 1;
        track.clips.push_back(ClipFixture{
            .start = 2.0 * i,
            .end = 2.0 * i + 2.0,
            .path = (work_dir() / "media" / ("source " + std::to_string((t + i) % 4) + ".wav")).string(),
            .name = "clip " + std::to_string(i),
            .fade_in = i % 3 == 2 ? 0.02 : 0.0,
            .fade_out = i % 3 == 1 ? 0.03 : 0.0,
            .loop_start = 0.5 + 0.001 * i,
            .start_relative = live_xfade ? 0.05 : 0.0,
            .crossfade_in = live_xfade,
            .gain = i % 5 == 0 ? 0.5 : 1.0,
        });
      }
      if (t % 4 == 0) {
        std::vector<std::pair<double, double>> points;
        for (int p = 1; p <= 50; ++p) points.emplace_back(20.0 * p, p % 2 ? 0.5 : 1.0);
        track.extra = envelope_xml(std::to_string(1001 + 10 * t), points, 1.0);
      }
      set.tracks.push_back(std::move(track));
    }
    for (int l = 0; l < 8; ++l) set.locators.emplace_back(100.0 * l, "L" + std::to_string(l));
    return write_set(work_dir() / "bench-100x500.als", set);
  }();
  return path;
}

void BM_XmlExport100x500(benchmark::State& state) {
  static const char* const outputs[] = {"Bench.xml", "Bench.fcpxml", "Bench.fcpxmld"};
  const fs::path set = generated_set();
  const fs::path out = work_dir() / outputs[state.range(0)];
  const char* fmt = state.range(0) == 0 ? "premiere-xml" : "fcpxml";
  SinkRedirect quiet([](std::string_view) {});
  std::int64_t clips = 0;
  for (auto _ : state) clips = set_export_to_xml(set, out, fmt);
  state.SetLabel(outputs[state.range(0)]);
  state.counters["clips"] = static_cast<double>(clips);
  const fs::path doc = state.range(0) == 2 ? out / "Info.fcpxml" : out;
  state.counters["doc_MB"] = static_cast<double>(fs::file_size(doc)) / 1e6;
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_RSS_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_XmlExport100x500)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(3);

// One track with one clip, then `empty` tracks without any; written when
// first asked for.
fs::path empty_tracks_set(int empty) {
  const fs::path path = work_dir() / ("empty-tracks-" + std::to_string(empty) + ".als");
  if (fs::exists(path)) return path;
  SetFixture set;
  set.tracks.resize(static_cast<std::size_t>(empty) + 1);
  for (std::size_t t = 0; t < set.tracks.size(); ++t) set.tracks[t].name = "Track " + std::to_string(t);
  set.tracks[0].clips.push_back(ClipFixture{.start = 0, .end = 8, .path = "/media/source.wav"});
  // Written by a child, so that this process, and every child forked from
  // it, stays small.
  if (!bench::in_child([&] { return !write_set(path, set).empty(); }).ok) std::abort();
  return path;
}

void BM_XmlExportEmptyTracks(benchmark::State& state) {
  const int empty = static_cast<int>(state.range(0));
  const bool premiere = state.range(1) == 0;
  const fs::path set = empty_tracks_set(empty);
  const fs::path out = work_dir() / (premiere ? "EmptyTracks.xml" : "EmptyTracks.fcpxml");
  const bool measured = bench::measure(state, [&] {
    return bench::in_child([&] {
      SinkRedirect quiet([](std::string_view) {});
      return set_export_to_xml(set, out, premiere ? "premiere-xml" : "fcpxml") == 1;
    });
  });
  if (!measured) return;
  state.SetLabel(out.filename().string());
  state.counters["tracks"] = empty + 1;
}
BENCHMARK(BM_XmlExportEmptyTracks)
    ->ArgsProduct({{25'000, 100'000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();

}  // namespace
}  // namespace velmora
