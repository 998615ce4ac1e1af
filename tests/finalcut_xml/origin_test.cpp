// Where an FCPXML sequence's timeline starts: its tcStart at its format's rate.
#include <gtest/gtest.h>

#include "support.hpp"
#include "velmora/finalcut_xml/finalcut_xml.hpp"

namespace velmora {
namespace {

using fcpxml_test::TempDir;

struct OriginCase {
  const char* file;
  std::optional<TimelineOrigin> origin;
};

// Each from the project's sequence in the file: tcStart and tcFormat, and
// the frameDuration of the format it names.
TEST(FcpxmlOrigin, TheSequencesTcStart) {
  const std::vector<OriginCase> cases = {
      // tcStart 0s, DF, 1001/30000s.
      {"pn_29.97d.fcpxml", TimelineOrigin{{30, true, true}, 0}},
      // 6918912000/1920000s = 3603.6 s, 1001/24000s: 86400 frames, 01:00:00:00.
      {"pn_MulticamMarkers.fcpxml", TimelineOrigin{{24, true, false}, 86400}},
      // 3600s at 100/2500s: 90000 frames.
      {"pn_CompoundClips.fcpxml", TimelineOrigin{{25, false, false}, 90000}},
      // An interlaced format: 200/5000s is a frame of 25.
      {"pn_25i.fcpxml", TimelineOrigin{{25, false, false}, 0}},
      // FCPXML 1.2 keeps its resources in the project.
      {"nrk_v1.2_BRENNER_DAGDROMMER.fcpxml", TimelineOrigin{{25, false, false}, 0}},
      // A bundle whose sequence names neither tcStart nor tcFormat.
      {"sonyfixer_Sample.fcpxmld", TimelineOrigin{{25, false, false}, 0}},
  };
  for (const OriginCase& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(read_fcpxml_origin(fcpxml_test::corpus(c.file)), c.origin);
  }
}

std::optional<TimelineOrigin> origin_of(const std::string& format, const std::string& sequence_attributes) {
  TempDir dir;
  const auto path = dir.write("t.fcpxml", R"(<fcpxml version="1.9"><resources>)" + format +
                                              R"(</resources><library><event><project><sequence format="r1" )" +
                                              sequence_attributes + R"(><spine/></sequence></project></event>)"
                                              R"(</library></fcpxml>)");
  return read_fcpxml_origin(path);
}

TEST(FcpxmlOrigin, OnTheFormatsFramesOrNone) {
  const std::string ntsc = R"(<format id="r1" frameDuration="1001/30000s"/>)";
  // 107892 frames of 1001/30000 s: 01:00:00;00.
  EXPECT_EQ(origin_of(ntsc, R"(tcStart="107999892/30000s" tcFormat="DF")"), (TimelineOrigin{{30, true, true}, 107892}));
  // Off the frame grid: the nearest frame.
  EXPECT_EQ(origin_of(R"(<format id="r1" frameDuration="1/25s"/>)", R"(tcStart="3600.01s")"),
            (TimelineOrigin{{25, false, false}, 90000}));
  EXPECT_EQ(origin_of(R"(<format id="r1"/>)", R"(tcStart="3600s")"), std::nullopt);
  EXPECT_EQ(origin_of(R"(<format id="r1" frameDuration="1/25s"/>)", R"(tcFormat="DF")"), std::nullopt);
  EXPECT_EQ(origin_of(R"(<format id="r1" frameDuration="1/29.5s"/>)", ""), std::nullopt);
}

}  // namespace
}  // namespace velmora
