// Where a composition's timeline starts: its timecode track.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/aaf/aaf.hpp"
#include "tests/support/support.hpp"
#include "velmora/aaf_reader/aaf_reader.hpp"

namespace velmora {
namespace {

struct CorpusCase {
  const char* file;
  std::optional<TimelineOrigin> origin;
};

// Each value from the composition's timecode slot in the independent
// reader's dump beside the file ("SLOT ... rate=" and "Timecode ... start=
// fps= drop="); the label is the frame read by the drop-frame rule.
TEST(AafOrigin, TheCompositionsTimecodeTrack) {
  const std::vector<CorpusCase> cases = {
      // rate=30000/1001, start=107892 fps=30 drop=True: 01:00:00;00.
      {"real/MC_TC_29.97_DF.aaf", TimelineOrigin{{30, true, true}, 107892}},
      // rate=24000/1001 start=86400 fps=24; the pulldown's 25 fps timecode
      // on track 3 is not the sequence's.
      {"real/MC_TC_23.976.aaf", TimelineOrigin{{24, true, false}, 86400}},
      // A source mob's 30 fps timecode comes first in the file; the
      // composition's own is 25 fps from 01:00:00:00.
      {"real/MC_Audio_Warp.aaf", TimelineOrigin{{25, false, false}, 90000}},
      {"real/MC_Audio_Levels.aaf", TimelineOrigin{{30, true, false}, 108000}},
      // Pro Tools: slot 1002 "Timecode" without a physical track, 30/1 from 0.
      {"real/PT_Fades.aaf", TimelineOrigin{{30, false, false}, 0}},
      // Premiere: "TC1" at 30000/1001 drop-frame from 00:00:00;00.
      {"real/PR_Fades.aaf", TimelineOrigin{{30, true, true}, 0}},
      {"real/PR_Audio_Pan-noBTM.aaf", TimelineOrigin{{25, false, false}, 0}},
      {"real/DR_Audio_Levels.aaf", TimelineOrigin{{24, false, false}, 86400}},
      // start=87162 fps=24: 01:00:31:18.
      {"real/essence_group.aaf", TimelineOrigin{{24, false, false}, 87162}},
      // No timecode slot at all.
      {"generated/minimal.aaf", std::nullopt},
  };
  for (const CorpusCase& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(read_aaf_origin(test_support::corpus_path("aaf") / c.file), c.origin);
  }
  EXPECT_EQ(timecode_text(87162, {24, false, false}), "01:00:31:18");
}

struct Slot {
  std::int64_t start;
  std::int64_t fps;
  bool drop;
  aaf::StoredRational rate;
  std::optional<std::int64_t> track = 1;
  bool in_sequence = false;
};

std::optional<TimelineOrigin> origin_of_written(const std::vector<Slot>& slots) {
  const test_support::TempDir dir;
  const auto path = dir / "tc.aaf";
  {
    aaf::File f = aaf::File::create(path);
    aaf::Object comp = f.make("CompositionMob");
    comp.set("Name", "tc");
    comp.set("UsageCode", "Usage_TopLevel");
    f.add_mob(comp);
    for (const Slot& s : slots) {
      aaf::Object slot = f.make("TimelineMobSlot");
      slot.set("EditRate", s.rate);
      comp.append("Slots", slot);
      aaf::Object tc = f.make("Timecode");
      tc.set("Length", s.fps * 60);
      tc.set("Start", s.start);
      tc.set("FPS", s.fps);
      tc.set("Drop", s.drop);
      if (s.in_sequence) {
        aaf::Object seq = f.make("Sequence");
        seq.set("DataDefinition", "Timecode");
        seq.append("Components", tc);
        slot.set("Segment", seq);
      } else {
        slot.set("Segment", tc);
      }
      if (s.track) slot.set("PhysicalTrackNumber", *s.track);
    }
    f.close();
  }
  return read_aaf_origin(path);
}

TEST(AafOrigin, ReadsTheRateFromTheSlotAndRefusesWhatIsNoTimecode) {
  // 2997/100 is an NTSC rate written as a decimal.
  EXPECT_EQ(origin_of_written({{Slot{108000, 30, false, {2997, 100}}}}), (TimelineOrigin{{30, true, false}, 108000}));
  EXPECT_EQ(origin_of_written({{Slot{90000, 25, false, {25, 1}, 1, true}}}), (TimelineOrigin{{25, false, false}, 90000}));
  // The slot on track 1 wins over one before it.
  EXPECT_EQ(origin_of_written({Slot{0, 24, false, {24, 1}, 2}, Slot{215784, 60, true, {60000, 1001}}}),
            (TimelineOrigin{{60, true, true}, 215784}));
  EXPECT_EQ(origin_of_written({Slot{0, 24, false, {24, 1}, std::nullopt}, Slot{90000, 25, false, {25, 1}, 3}}),
            (TimelineOrigin{{24, false, false}, 0}));
  // Drop-frame counting at 25 fps does not exist; a start before 0 is none.
  EXPECT_EQ(origin_of_written({{Slot{90000, 25, true, {25, 1}}}}), std::nullopt);
  EXPECT_EQ(origin_of_written({{Slot{-1, 30, false, {30, 1}}}}), std::nullopt);
  EXPECT_EQ(origin_of_written({{Slot{0, 0, false, {30, 1}}}}), std::nullopt);
}

}  // namespace
}  // namespace velmora
