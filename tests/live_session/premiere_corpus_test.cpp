// Every interchange XML file of the corpus imports into a set that passes the
// validator, or is refused with the Premiere XML reader's own sentence; the
// set holds the clips the reader found (the reader's test checks those
// against the files' own values).
#include <gtest/gtest.h>

#include <set>

#include "tests/live_session/test_util.hpp"
#include "velmora/premiere_xml/premiere_xml.hpp"
#include "velmora/validate/validate.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

TEST(PremiereCorpusImport, EveryXmemlFileImportsOrEndsWithItsSentence) {
  const std::vector<fs::path> files = test_support::corpus_files("xmeml", ".xml");
  int imported = 0;
  for (const fs::path& xml : files) {
    SCOPED_TRACE(xml.filename().string());
    std::string refusal;
    std::size_t clip_count = 0;
    Fcp7Timeline timeline;
    try {
      timeline = read_fcp7_timeline(xml);
      // Tracks the sequence switches off stay out of a plain import.
      std::erase_if(timeline.tracks, [](const TimelineTrack& t) { return t.muted; });
      for (const auto& t : timeline.tracks) clip_count += t.clips.size();
    } catch (const FatalInputError& e) {
      refusal = e.what();
    }
    TempDir dir;
    const fs::path out = dir / "Project" / "Imported.als";
    if (!refusal.empty()) {
      try {
        CapturedLines lines;
        create_new_session(xml, out, {.bpm = 120.0});
        ADD_FAILURE() << "imported";
      } catch (const FatalInputError& e) {
        EXPECT_EQ(e.what(), refusal);
      }
      continue;
    }
    std::vector<std::string> printed;
    std::size_t written = 0;
    {
      CapturedLines lines;
      written = create_new_session(xml, out, {.bpm = 120.0});
      printed = lines.lines;
    }
    ++imported;
    // A muted picture reference track comes first when the file has picture.
    const bool picture = std::any_of(printed.begin(), printed.end(), [](const std::string& l) {
      return l.starts_with("Video: picture reference track imported");
    });
    std::vector<std::size_t> want_counts;
    if (picture) {
      want_counts.push_back(read_fcp7_video(xml).size());
      clip_count += want_counts.back();
    }
    for (const auto& t : timeline.tracks) want_counts.push_back(t.clips.size());
    EXPECT_EQ(written, clip_count);
    // The reader's notes reach the report.
    for (const auto& note : timeline.notes) {
      EXPECT_NE(std::find(printed.begin(), printed.end(), note), printed.end()) << note;
    }
    EXPECT_EQ(validate_als(out, true, picture ? std::set<int>{0} : std::set<int>{}), std::vector<std::string>{});
    const pugi::xml_document doc = load_als(out);
    expect_no_overlapping_clips(doc.document_element());
    const auto tracks = collect_session_clips(doc.document_element(), *read_tempo(doc.document_element()), SR, true);
    ASSERT_EQ(tracks.size(), want_counts.size());
    for (std::size_t t = 0; t < tracks.size(); ++t) EXPECT_EQ(tracks[t].clips.size(), want_counts[t]) << t;
  }
  EXPECT_EQ(imported, 13);
}

}  // namespace
}  // namespace velmora
