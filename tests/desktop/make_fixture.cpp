// Writes the window test's inputs:
//   velmora-test-fixture FOLDER: the timeline whose media converter never
//     finishes on its own, Cut.aaf with one clip of "Take 1.mxf", a named
//     pipe that no one writes, so the converter waits on it until stopped;
//   velmora-test-fixture --channel FOLDER: the same, its clip playing the
//     second channel of a two-channel "Take 1.mxf" (a channel to extract);
//   velmora-test-fixture --large-set TRACKS CLIPS FILE: a Live Set of TRACKS
//     audio tracks of CLIPS one-second clips each, of four files that are
//     not there (an input that takes a while to read).

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include <pugixml.hpp>

#include "platform/aaf/aaf.hpp"
#include "tests/support/aaf_clip.hpp"
#include "velmora/aaf_dictionary/aaf_dictionary.hpp"
#include "velmora/live_set/live_set.hpp"

namespace {

int large_set(int tracks, int clips, const std::filesystem::path& out) {
  const auto val = [](const char* tag, const std::string& v) { return std::string("<") + tag + " Value=\"" + v + "\" />"; };
  std::string xml = "<Ableton MajorVersion=\"5\" MinorVersion=\"11.0_11300\"><LiveSet><Tracks>";
  int id = 0;
  for (int t = 0; t < tracks; ++t) {
    xml += "<AudioTrack Id=\"" + std::to_string(10 + t) + "\"><Name>" + val("EffectiveName", "Track " + std::to_string(t)) +
           "</Name><DeviceChain><MainSequencer><Sample><ArrangerAutomation><Events>";
    for (int i = 0; i < clips; ++i) {
      const std::string start = std::to_string(2 * i), end = std::to_string(2 * i + 2);
      xml += "<AudioClip Id=\"" + std::to_string(id++) + "\" Time=\"" + start + "\">" + val("CurrentStart", start) +
             val("CurrentEnd", end) + val("Name", "clip " + std::to_string(i)) + val("IsWarped", "false") +
             "<SampleRef><FileRef>" + val("Path", "/media/source " + std::to_string((t + i) % 4) + ".wav") +
             "</FileRef>" + val("DefaultDuration", "96000000") + val("DefaultSampleRate", "48000") +
             "</SampleRef></AudioClip>";
    }
    xml += "</Events></ArrangerAutomation></Sample></MainSequencer></DeviceChain></AudioTrack>";
  }
  xml += "</Tracks><MasterTrack><DeviceChain><Mixer><Tempo>" + val("Manual", "120") +
         "</Tempo></Mixer></DeviceChain></MasterTrack></LiveSet></Ableton>";
  pugi::xml_document doc;
  if (!doc.load_string(xml.c_str())) return 1;
  velmora::save_als(doc, out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace velmora;
  if (argc == 5 && std::string(argv[1]) == "--large-set") {
    return large_set(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
  }
  const bool second_channel = argc == 3 && std::string(argv[1]) == "--channel";
  if (argc != 2 && !second_channel) {
    std::cerr << "usage: velmora-test-fixture [--channel] FOLDER | --large-set TRACKS CLIPS FILE\n";
    return 2;
  }
  const fs::path dir = fs::absolute(argv[argc - 1]);
  fs::create_directories(dir);
  const fs::path pipe = dir / "Take 1.mxf";
  if (::mkfifo(pipe.c_str(), 0600) != 0) {
    std::cerr << "cannot make " << pipe << "\n";
    return 1;
  }
  aaf::File f = aaf::File::create(dir / "Cut.aaf");
  const SourceChain chain = add_external_source(f, pipe.string(), "Take 1", Rational(96000), Rational(48000),
                                                {.channels = second_channel ? 2 : 1});
  aaf::Object comp = f.make("CompositionMob");
  comp.set("Name", "Cut");
  aaf::Object clip = test_support::sound_clip(f, chain, 96000);
  // The master mob's slot 2 plays the file's channel 2.
  if (second_channel) clip.set("SourceMobSlotID", 2);
  aaf::Object slot = f.make("TimelineMobSlot");
  slot.set("SlotID", 1);
  slot.set("SlotName", "A1");
  slot.set("EditRate", aaf::StoredRational{48000, 1});
  slot.set("Segment", clip);
  comp.append("Slots", slot);
  f.add_mob(comp);
  f.close();
  return 0;
}
