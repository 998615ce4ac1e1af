// The media URLs every export writes for paths a set made on Windows holds:
// a network share and a drive path, on whatever system the export runs.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/aaf/aaf.hpp"
#include "tests/xml_export/support.hpp"
#include "velmora/set_export/set_export.hpp"

namespace velmora {
namespace {

using namespace testing;

// Live names a Windows share's file "//server/share/..." and a drive's
// "D:/...", with "/" between the names.
SetFixture windows_set() {
  return SetFixture{.tracks = {TrackFixture{
                        .name = "A",
                        .clips = {ClipFixture{.start = 0, .end = 2, .path = "//fileserver/share/a.wav", .name = "a"},
                                  ClipFixture{.start = 2, .end = 4, .path = "D:/Perry/Audio/b c.wav", .name = "b"}}}}};
}

// RFC 8089: a network path's server is the URL's host (appendix E.3), a
// drive letter follows the first slash (appendix E.2), and each format
// percent-encodes the UTF-8 bytes it does not keep (Premiere and FCPXML
// also the drive's colon).
TEST(MediaUrls, NetworkAndDrivePathsInEveryFormat) {
  TempDir dir;
  const fs::path als = write_set(dir / "Win.als", windows_set());

  const fs::path aaf_path = dir / "Win.aaf";
  captured([&] { set_export(als, aaf_path); });
  std::set<std::string> aaf_urls;
  {
    const aaf::File f = aaf::File::open(aaf_path);
    for (const aaf::Object& mob : f.mobs()) {
      const aaf::Object descriptor = mob.object("EssenceDescription");
      if (!descriptor || !descriptor.has("Locator")) continue;
      for (const aaf::Object& locator : descriptor.objects("Locator")) {
        if (const auto url = locator.get<std::string>("URLString")) aaf_urls.insert(*url);
      }
    }
  }
  EXPECT_EQ(aaf_urls, (std::set<std::string>{"file://fileserver/share/a.wav", "file:///D:/Perry/Audio/b%20c.wav"}));

  const fs::path premiere = dir / "Win.xml";
  export_xml(als, premiere, "premiere-xml");
  pugi::xml_document xmeml;
  ASSERT_TRUE(xmeml.load_file(premiere.c_str()));
  std::set<std::string> pathurls;
  for (const pugi::xpath_node& n : xmeml.select_nodes("//file/pathurl")) pathurls.insert(n.node().text().get());
  EXPECT_EQ(pathurls,
            (std::set<std::string>{"file://fileserver/share/a.wav", "file://localhost/D%3A/Perry/Audio/b%20c.wav"}));

  const fs::path fcpxml = dir / "Win.fcpxml";
  export_xml(als, fcpxml, "fcpxml");
  pugi::xml_document fcp;
  ASSERT_TRUE(fcp.load_file(fcpxml.c_str()));
  std::set<std::string> srcs;
  for (const pugi::xpath_node& n : fcp.select_nodes("//media-rep/@src")) srcs.insert(n.attribute().value());
  EXPECT_EQ(srcs, (std::set<std::string>{"file://fileserver/share/a.wav", "file:///D%3A/Perry/Audio/b%20c.wav"}));
}

}  // namespace
}  // namespace velmora
