// Where a sequence's timeline starts: its own timecode.
#include <gtest/gtest.h>

#include "support.hpp"

namespace velmora::testing {
namespace {

struct OriginCase {
  std::string file;
  std::optional<TimelineOrigin> origin;
};

// Each from the sequence's <timecode> in the file: its rate, <frame>,
// <string> and <displayformat>.
TEST(PremiereOrigin, TheSequencesTimecode) {
  const std::vector<OriginCase> cases = {
      // 30 NTSC, "01:00:00;00", frame 107892, DF.
      {"xmeml_Conecta_Test.xml", TimelineOrigin{{30, true, true}, 107892}},
      {"xmeml_Mark_P.xml", TimelineOrigin{{30, true, true}, 107892}},
      // 24, "01:00:00:00", frame 86400, NDF (a picture-only sequence).
      {"otio_hiero_xml_export.xml", TimelineOrigin{{24, false, false}, 86400}},
      // 25, "00:00:00:00", frame 0.
      {"nrk_60_sek_Jokulhlup.xml", TimelineOrigin{{25, false, false}, 0}},
      // A timecode rate of timebase 50 without an ntsc flag.
      {"nrk_premiere_cs6_soundtest.xml", TimelineOrigin{{50, false, false}, 0}},
      {"otio_premiere_example.xml", TimelineOrigin{{30, false, false}, 0}},
  };
  for (const OriginCase& c : cases) {
    SCOPED_TRACE(c.file);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(xmeml_corpus(c.file).c_str()));
    EXPECT_EQ(_seq_origin(_first_sequence(doc.document_element())), c.origin);
  }
}

std::optional<TimelineOrigin> origin_of(const std::string& timecode,
                                        const std::string& rate = "<rate><timebase>25</timebase></rate>") {
  const pugi::xml_document doc = xml("<sequence>" + rate + timecode + "</sequence>");
  return _seq_origin(doc.document_element());
}

TEST(PremiereOrigin, FrameFirstThenLabelElseNone) {
  // The label is read when the frame is missing; the sequence's rate stands
  // in for the timecode's own.
  EXPECT_EQ(origin_of("<timecode><string>10:00:00:00</string></timecode>"), (TimelineOrigin{{25, false, false}, 900000}));
  EXPECT_EQ(origin_of("<timecode><rate><timebase>30</timebase><ntsc>TRUE</ntsc></rate><string>01;00;00;00</string>"
                      "<displayformat> DF </displayformat></timecode>"),
            (TimelineOrigin{{30, true, true}, 107892}));
  EXPECT_EQ(origin_of("<timecode><frame>90025</frame><string>garbled</string></timecode>"),
            (TimelineOrigin{{25, false, false}, 90025}));
  EXPECT_EQ(origin_of("<timecode><string>01:00:00:30</string></timecode>"), std::nullopt);
  EXPECT_EQ(origin_of("<timecode><frame>0</frame><displayformat>DF</displayformat></timecode>"), std::nullopt);
  EXPECT_EQ(origin_of("<timecode><frame>0</frame></timecode>", "<rate><timebase>0</timebase></rate>"), std::nullopt);
}

// Without a timecode a sequence's timeline counts from 00:00:00:00 at the
// sequence's own rate (25 fps when it states none, as it is read).
TEST(PremiereOrigin, WithoutATimecodeTheSequencesRateFromZero) {
  EXPECT_EQ(origin_of(""), (TimelineOrigin{{25, false, false}, 0}));
  EXPECT_EQ(origin_of("", "<rate><timebase>24</timebase><ntsc>TRUE</ntsc></rate>"),
            (TimelineOrigin{{24, true, false}, 0}));
  EXPECT_EQ(origin_of("", "<rate><timebase>30</timebase><ntsc>TRUE</ntsc></rate>"),
            (TimelineOrigin{{30, true, false}, 0}));
  EXPECT_EQ(origin_of("", ""), (TimelineOrigin{{25, false, false}, 0}));
  // A rate no timecode counts in gives none.
  EXPECT_EQ(origin_of("", "<rate><timebase>5000</timebase></rate>"), std::nullopt);
}

}  // namespace
}  // namespace velmora::testing
