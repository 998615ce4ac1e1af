// Every Live Set of the corpus plans and exports to a sound AAF file.
#include <gtest/gtest.h>

#include <iostream>

#include <string>
#include <vector>

#include "support.hpp"
#include "velmora/aaf_reader/aaf_reader.hpp"
#include "velmora/mixer/mixer.hpp"
#include "velmora/set_export/internal.hpp"
#include "velmora/set_export/set_export.hpp"

namespace velmora {
namespace {

using namespace testing;
using namespace set_export_internal;

TEST(CorpusExport, EverySetExportsToASoundFile) {
  // olefile runs as a host program, which some systems cannot use.
  const std::optional<std::string> no_olefile = test_support::host_tools_missing();
  if (no_olefile) std::cout << "Not compared with olefile: " << *no_olefile << "\n";
  const std::vector<fs::path> sets = corpus_sets();
  ASSERT_GE(sets.size(), 11u);
  TempDir dir;
  for (const fs::path& set : sets) {
    SCOPED_TRACE(set.filename().string());
    const fs::path out = dir / (set.stem().string() + ".aaf");
    // Live 8 keeps its tempo where no reader looks: it is given.
    const std::optional<double> bpm = set.filename().string().starts_with("L08") ? std::optional(120.0) : std::nullopt;
    ExportResult result;
    ASSERT_NO_THROW(result = set_export(set, out, {.bpm = bpm})) << set;
    EXPECT_EQ(check_sequences(out), std::vector<std::string>{});
    if (!no_olefile) {
      const RunResult ole = olefile_check(out);
      EXPECT_EQ(ole.status, 0) << ole.output;
    }
    // The composition reads back through our own reader with as many clips
    // as were written, crossfades folded.
    std::size_t clips = 0;
    for (const TimelineTrack& t : read_aaf_timeline(out)) clips += t.clips.size();
    EXPECT_EQ(static_cast<std::int64_t>(clips), result.n_out_clips);
  }
}

TEST(CorpusExport, PlanningPassOverEverySet) {
  for (const fs::path& set : corpus_sets()) {
    SCOPED_TRACE(set.filename().string());
    const pugi::xml_document doc = load_als(set);
    const pugi::xml_node root = doc.document_element();
    const double bpm = read_tempo(root).value_or(120.0);
    std::vector<SessionTrack> tracks = collect_session_clips(root, bpm, SR, true);
    const TrackIndex gidx = build_track_index(root);
    for (const Features& features : {Features{}, Features{.fades = false, .crossfades = false, .muted = true}}) {
      ExportCounters counters;
      PlanningPass pass;
      ASSERT_NO_THROW(pass = plan_set(tracks, features, true, gidx, counters));
      for (const SetTrackPlan& p : pass.plans) {
        for (std::size_t i = 0; i < p.plan.size(); ++i) {
          const PlanEntry& e = p.plan[i];
          EXPECT_GE(e.dur, 1);
          EXPECT_GE(e.src, 0);
          EXPECT_LE(e.fade_in + e.fade_out, e.dur);
          if (i + 1 < p.plan.size()) {
            EXPECT_LE(e.off + e.dur, p.plan[i + 1].off);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace velmora
