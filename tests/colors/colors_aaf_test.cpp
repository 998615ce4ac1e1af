// The colour record stored in AAF files and read back.
#include <gtest/gtest.h>

#include <string>

#include "platform/aaf/aaf.hpp"
#include "tests/live_set/test_util.hpp"
#include "velmora/colors/colors.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using aaf::Object;
using testing::TempDir;

// A new file with compositions, each (top-level?, record text or none).
struct Comp {
  // When set, the composition gets `UsageCode` `Usage_TopLevel`.
  bool top_level;
  // With no record, no `COLORS_KEY` entry is written at all; an empty string writes an empty one.
  std::optional<std::string> record;
};

fs::path file_with(const fs::path& path, const std::vector<Comp>& comps) {
  aaf::File f = aaf::File::create(path);
  for (const Comp& c : comps) {
    Object comp = f.make("CompositionMob");
    if (c.top_level) comp.set("UsageCode", "Usage_TopLevel");
    // Every composition also carries an unrelated comment, so the reader has to pick out
    // `COLORS_KEY` among several `UserComments`.
    comp.set_tagged_value("UserComments", "Comment", "cut 3");
    if (c.record) comp.set_tagged_value("UserComments", COLORS_KEY, *c.record);
    f.add_mob(comp);
  }
  // The file is closed before its path is returned, so readers open a finished file.
  f.close();
  return path;
}

TEST(ColorsComment, RoundTripsThroughAnAafFileWithAnyNames) {
  const TempDir dir;
  const fs::path path = dir.path() / "colors.aaf";
  // Non-ASCII text, an emoji, a quote and a backslash test that escaping survives, and an empty
  // clip list checks that empty rows are kept.
  const ColorData data{{"16", "0", "Grün – 赤", "🎨"}, {{"16", "0"}, {}, {"ß", "x\"y\\z"}, {"0"}}};
  {
    aaf::File f = aaf::File::create(path);
    Object comp = f.make("CompositionMob");
    comp.set("UsageCode", "Usage_TopLevel");
    f.add_mob(comp);
    // This first record exists so the checks below can show that the second write replaced it
    // rather than adding a second entry.
    write_colors_comment(comp, ColorData{{"1"}, {{}}});
    write_colors_comment(comp, data);  // replaces the earlier record
    f.close();
  }
  EXPECT_EQ(read_colors_comment(path), data);
  const aaf::File f = aaf::File::open(path);
  const Object comp = f.mobs().front();
  // Stored as the compact ASCII text, once.
  EXPECT_EQ(comp.tagged_value("UserComments", COLORS_KEY), aaf::Value(colors_to_json(data)));
  // A single `UserComments` object confirms that the replaced record and its key were not
  // duplicated.
  EXPECT_EQ(comp.objects("UserComments").size(), 1u);
}

TEST(ColorsComment, OnlyTheChosenCompositionCounts) {
  const TempDir dir;
  const std::string record = R"({"tracks":["5"],"clips":[["6"]]})";
  const ColorData table{{"5"}, {{"6"}}};
  // The record on a composition that is not top-level, a top-level one after it.
  EXPECT_EQ(read_colors_comment(file_with(dir.path() / "a.aaf", {{false, record}, {true, std::nullopt}})),
            std::nullopt);
  // A top-level composition is chosen even when another composition comes before it.
  EXPECT_EQ(read_colors_comment(file_with(dir.path() / "b.aaf", {{false, std::nullopt}, {true, record}})), table);
  // No top-level composition: the first one is read.
  EXPECT_EQ(read_colors_comment(file_with(dir.path() / "c.aaf", {{false, record}, {false, std::nullopt}})), table);
  // Without a top-level composition only the first one is read, so a record on the second is
  // ignored.
  EXPECT_EQ(read_colors_comment(file_with(dir.path() / "d.aaf", {{false, std::nullopt}, {false, record}})),
            std::nullopt);
}

TEST(ColorsComment, EveryFailureReadsAsNone) {
  const TempDir dir;
  testing::write_file(dir.path() / "text.aaf", "plain text");
  // Each case must come back as no record: a missing path, a non-AAF file, a folder, a broken
  // file, a file with other comments only, no record, an empty record, truncated JSON, and JSON
  // whose `tracks` is a string.
  const fs::path cases[] = {
      dir.path() / "missing.aaf",
      dir.path() / "text.aaf",
      dir.path(),  // a folder
      velmora::test_support::corpus_dir() / "aaf" / "real" / "broken" / "one_clip.aaf",
      velmora::test_support::corpus_dir() / "aaf" / "generated" / "full_4096.aaf",  // other comments only
      file_with(dir.path() / "none.aaf", {{true, std::nullopt}}),
      file_with(dir.path() / "empty.aaf", {{true, ""}}),
      file_with(dir.path() / "bad.aaf", {{true, "{\"tracks\":["}}),
      file_with(dir.path() / "shape.aaf", {{true, R"({"tracks":"16","clips":[]})"}}),
  };
  for (const fs::path& path : cases) EXPECT_EQ(read_colors_comment(path), std::nullopt) << path;
  // This file is built by hand because `file_with` only makes `CompositionMob` objects; here the
  // only mob is a `MasterMob`.
  aaf::File no_comp = aaf::File::create(dir.path() / "no_comp.aaf");
  no_comp.add_mob(no_comp.make("MasterMob"));
  no_comp.close();
  EXPECT_EQ(read_colors_comment(dir.path() / "no_comp.aaf"), std::nullopt);
}

}  // namespace
}  // namespace velmora
