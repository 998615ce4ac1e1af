// Every FCPXML document of the corpus (and its bundle) imports through the
// input dispatcher into a set that passes the validator, or ends with the
// reader's fixed sentence before anything is written.
#include <gtest/gtest.h>

#include <set>

#include "tests/live_session/test_util.hpp"
#include "tests/support/support.hpp"
#include "velmora/finalcut_xml/finalcut_xml.hpp"
#include "velmora/validate/validate.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

TEST(FcpxmlImport, EveryCorpusDocumentImportsOrEndsWithItsSentence) {
  std::vector<fs::path> inputs;
  for (const auto& e : fs::directory_iterator(velmora::test_support::corpus_dir() / "fcpxml")) {
    const std::string ext = e.path().extension().string();
    if (ext == ".fcpxml" || ext == ".fcpxmld") inputs.push_back(e.path());
  }
  std::sort(inputs.begin(), inputs.end());
  ASSERT_EQ(inputs.size(), 18u);
  int imported = 0;
  for (const fs::path& input : inputs) {
    SCOPED_TRACE(input.filename().string());
    EXPECT_EQ(readers::kind(input), "fcpxml");
    std::vector<TimelineTrack> tracks;
    std::string sentence;
    try {
      tracks = read_fcpxml_timeline(input);
    } catch (const FatalInputError& e) {
      sentence = e.what();
    }
    TempDir dir;
    const fs::path out = dir / "Project" / "Imported.als";
    if (!sentence.empty()) {
      CapturedLines lines;
      try {
        create_new_session(input, out, {.bpm = 120.0});
        ADD_FAILURE() << "imported";
      } catch (const FatalInputError& e) {
        EXPECT_EQ(e.what(), sentence);
      }
      EXPECT_FALSE(fs::exists(out));
      continue;
    }
    std::size_t clips = 0;
    for (const auto& t : tracks) clips += t.clips.size();
    std::size_t written = 0;
    bool picture = false;
    {
      CapturedLines lines;
      written = create_new_session(input, out, {.bpm = 120.0});
      for (const auto& line : lines.lines) EXPECT_FALSE(line.starts_with("WARNING: self-check")) << line;
      picture = lines.has_prefix("Video: picture reference track imported");
    }
    ++imported;
    const std::size_t picture_clips = picture ? read_fcpxml_video(input).size() : 0;
    EXPECT_EQ(validate_als(out, true, picture ? std::set<int>{0} : std::set<int>{}), std::vector<std::string>{});
    const pugi::xml_document doc = load_als(out);
    expect_no_overlapping_clips(doc.document_element());
    const auto set_tracks =
        collect_session_clips(doc.document_element(), *read_tempo(doc.document_element()), SR, true);
    ASSERT_EQ(set_tracks.size(), tracks.size() + (picture ? 1 : 0));
    // The count is the set's clips: a picture clip with others connected
    // above it is cut around them, into more clips of the set.
    std::size_t in_set = 0;
    for (const auto& t : set_tracks) in_set += t.clips.size();
    EXPECT_EQ(written, in_set);
    EXPECT_GE(in_set, clips + picture_clips);
    for (std::size_t t = 0; t < tracks.size(); ++t) {
      const auto& got = set_tracks[t + (picture ? 1 : 0)];
      EXPECT_EQ(got.name, tracks[t].name);
      EXPECT_EQ(got.clips.size(), tracks[t].clips.size()) << tracks[t].name;
    }
  }
  // pn_MulticamMarkers and pn_KeywordsWithinFolders hold their sound in
  // multicam and compound clips.
  EXPECT_EQ(imported, 12);
}

}  // namespace
}  // namespace velmora
