// Writes the window test's timeline whose media converter never finishes on
// its own: Cut.aaf with one clip of "Take 1.mxf", a named pipe that no one
// writes, so the converter waits on it until it is stopped.

#include <sys/stat.h>

#include <filesystem>
#include <iostream>

#include "platform/aaf/aaf.hpp"
#include "tests/support/aaf_clip.hpp"
#include "velmora/aaf_dictionary/aaf_dictionary.hpp"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace velmora;
  if (argc != 2) {
    std::cerr << "usage: velmora-test-fixture FOLDER\n";
    return 2;
  }
  const fs::path dir = fs::absolute(argv[1]);
  fs::create_directories(dir);
  const fs::path pipe = dir / "Take 1.mxf";
  if (::mkfifo(pipe.c_str(), 0600) != 0) {
    std::cerr << "cannot make " << pipe << "\n";
    return 1;
  }
  aaf::File f = aaf::File::create(dir / "Cut.aaf");
  const SourceChain chain = add_external_source(f, pipe.string(), "Take 1", Rational(96000), Rational(48000),
                                                {.channels = 1});
  aaf::Object comp = f.make("CompositionMob");
  comp.set("Name", "Cut");
  aaf::Object clip = test_support::sound_clip(f, chain, 96000);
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
