// Export of a generated set of 100 audio tracks with 500 arrangement clips
// each: butt cuts with Live crossfades and fade pairs, fades, clip gain, a
// static pan on every other track and volume automation on every fourth,
// eight locators; and of sets of one clip and 25,000 or 100,000 empty audio
// tracks, whose time per track should not grow with their number (the XML
// export's benchmark times sets of that shape). The sets are written by a child
// process into a fresh folder at the start of the run and removed at its
// end; each export runs in a child of its own, so that its wall time, CPU
// time and peak resident memory are its alone.

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "bench/child_run.hpp"
#include "velmora/core/core.hpp"
#include "velmora/live_set/live_set.hpp"
#include "velmora/set_export/set_export.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

std::string val(const char* tag, const std::string& v) { return std::string("<") + tag + " Value=\"" + v + "\" />"; }

std::string clip(int id, int index, int track) {
  const double start = 2.0 * index, end = start + 2.0;  // 1 s at 120 BPM
  const bool live_xfade = index % 3 == 1;
  std::string xml = "<AudioClip Id=\"" + std::to_string(id) + "\" Time=\"" + fmt_g10(start) + "\">";
  xml += val("CurrentStart", fmt_g10(start)) + val("CurrentEnd", fmt_g10(end)) + val("Name", "clip " + std::to_string(index));
  xml += val("Disabled", "false") + "<Loop>" + val("LoopStart", fmt_g10(0.5 + 0.001 * index)) + val("LoopEnd", "1000") +
         val("StartRelative", live_xfade ? "0.05" : "0") + val("LoopOn", "false") + "</Loop>";
  xml += val("IsWarped", "false") + val("SampleVolume", index % 5 == 0 ? "0.5" : "1");
  xml += "<Fades>" + val("FadeInLength", index % 3 == 2 ? "0.02" : "0") + val("FadeOutLength", index % 3 == 1 ? "0.03" : "0") +
         val("CrossfadeInState", live_xfade ? "1" : "0") + "</Fades>";
  xml += "<SampleRef><FileRef>" + val("Path", "/media/source " + std::to_string((track + index) % 4) + ".wav") +
         "</FileRef>" + val("DefaultDuration", "96000000") + val("DefaultSampleRate", "48000") + "</SampleRef>";
  return xml + "</AudioClip>";
}

// An audio track with these arrangement clips and automation envelopes.
std::string audio_track(int t, const std::string& clips, const std::string& envelopes) {
  std::string xml = "<AudioTrack Id=\"" + std::to_string(10 + t) + "\"><Name>" +
                    val("EffectiveName", "Track " + std::to_string(t)) + "</Name>" + val("TrackGroupId", "-1") +
                    val("Color", std::to_string(t % 70));
  xml += "<DeviceChain><Mixer><Pan>" + val("Manual", t % 2 ? "0.25" : "0") + "<AutomationTarget Id=\"" +
         std::to_string(1000 + 2 * t) + "\" /></Pan><Speaker>" + val("Manual", "true") + "</Speaker><Volume>" +
         val("Manual", "0.8") + "<AutomationTarget Id=\"" + std::to_string(1001 + 2 * t) + "\" /></Volume></Mixer>";
  xml += "<MainSequencer><Sample><ArrangerAutomation><Events>" + clips;
  xml += "</Events></ArrangerAutomation></Sample></MainSequencer></DeviceChain><AutomationEnvelopes><Envelopes>" +
         envelopes + "</Envelopes></AutomationEnvelopes></AudioTrack>";
  return xml;
}

// Saves the set of these tracks at 120 BPM, with these locators.
void save_set(const std::string& tracks, const std::string& locators, const fs::path& out) {
  const std::string xml = "<Ableton MajorVersion=\"5\" MinorVersion=\"11.0_11300\"><LiveSet><Tracks>" + tracks +
                          "</Tracks><MasterTrack><DeviceChain><Mixer><Tempo>" + val("Manual", "120") +
                          "<AutomationTarget Id=\"8\" /></Tempo></Mixer></DeviceChain></MasterTrack><Locators>"
                          "<Locators>" +
                          locators + "</Locators></Locators></LiveSet></Ableton>";
  pugi::xml_document doc;
  doc.load_string(xml.c_str());
  save_als(doc, out);
}

void write_generated_set(const fs::path& out) {
  std::string tracks;
  int id = 0;
  for (int t = 0; t < 100; ++t) {
    std::string clips;
    for (int i = 0; i < 500; ++i) clips += clip(id++, i, t);
    std::string envelopes;
    if (t % 4 == 0) {
      envelopes = "<AutomationEnvelope Id=\"0\"><EnvelopeTarget>" + val("PointeeId", std::to_string(1001 + 2 * t)) +
                  "</EnvelopeTarget><Automation><Events><FloatEvent Id=\"0\" Time=\"-63072000\" Value=\"1\" />";
      for (int p = 1; p <= 50; ++p) {
        envelopes += "<FloatEvent Id=\"" + std::to_string(p) + "\" Time=\"" + std::to_string(20 * p) + "\" Value=\"" +
                     (p % 2 ? "0.5" : "1") + "\" />";
      }
      envelopes += "</Events></Automation></AutomationEnvelope>";
    }
    tracks += audio_track(t, clips, envelopes);
  }
  std::string locators;
  for (int l = 0; l < 8; ++l) {
    std::string name = "L";  // appended, not "L" + ...: GCC 12 warns of a false overlap there
    name += std::to_string(l);
    locators += "<Locator Id=\"" + std::to_string(l) + "\">" + val("Time", std::to_string(100 * l)) +
                val("Name", name) + "</Locator>";
  }
  save_set(tracks, locators, out);
}

// One track with one clip, then `empty` tracks without any.
void write_empty_tracks_set(const fs::path& out, int empty) {
  std::string tracks = audio_track(0, clip(0, 0, 0), "");
  for (int t = 1; t <= empty; ++t) tracks += audio_track(t, "", "");
  save_set(tracks, "", out);
}

// Writes a set in a child, so that this process, and every child forked
// from it, stays small.
void write_in_child(const std::function<void()>& write) {
  if (!bench::in_child([&] {
         write();
         return true;
       }).ok)
    std::abort();
}

// The folder of this run, with the sets, made afresh and removed at its end.
struct Folder {
  bench::RunFolder run{"velmora-bench-export"};
  fs::path dir = run.dir;
  fs::path set = dir / "generated_100x500.als";
  Folder() {
    write_in_child([&] { write_generated_set(set); });
  }
  // The set of one clip and `empty` empty tracks, written when first asked for.
  fs::path empty_tracks(int empty) const {
    const fs::path path = dir / ("empty_tracks_" + std::to_string(empty) + ".als");
    if (!fs::exists(path)) write_in_child([&] { write_empty_tracks_set(path, empty); });
    return path;
  }
};

const Folder& folder() {
  static const Folder f;
  return f;
}

void BM_ExportGenerated100x500(benchmark::State& state) {
  const fs::path aaf = folder().dir / "Bench.aaf";
  const bool premiere = state.range(0) != 0;
  const bool measured = bench::measure(state, [&] {
    return bench::in_child([&] {
      SinkRedirect quiet([](std::string_view) {});
      return set_export(folder().set, aaf,
                        {.frame_rate = frame_rate_choice(premiere ? "25" : "24").value(),
                         .target = std::string(premiere ? "premiere" : "resolve")})
                 .n_out_clips > 0;
    });
  });
  if (!measured) return;
  state.counters["aaf_MB"] = static_cast<double>(fs::file_size(aaf)) / 1e6;
  state.counters["set_MB"] = static_cast<double>(fs::file_size(folder().set)) / 1e6;
}
BENCHMARK(BM_ExportGenerated100x500)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();

void BM_ExportEmptyTracks(benchmark::State& state) {
  const int empty = static_cast<int>(state.range(0));
  const fs::path set = folder().empty_tracks(empty);
  const fs::path aaf = folder().dir / "EmptyTracks.aaf";
  const bool measured = bench::measure(state, [&] {
    return bench::in_child([&] {
      SinkRedirect quiet([](std::string_view) {});
      return set_export(set, aaf).n_out_clips == 1;
    });
  });
  if (!measured) return;
  state.counters["tracks"] = empty + 1;
  state.counters["aaf_MB"] = static_cast<double>(fs::file_size(aaf)) / 1e6;
}
BENCHMARK(BM_ExportEmptyTracks)->Arg(25'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace
}  // namespace velmora
