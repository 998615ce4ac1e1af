#include <gtest/gtest.h>

#include "velmora/timeline/internal.hpp"
#include "velmora/timeline/timeline.hpp"

namespace velmora::timeline_internal {
namespace {

struct Case {
  const char* url;
  const char* posix;
  const char* windows;
};

// Locator URLs as producers write them (several from the real files), and
// the path each gives.
const Case kCases[] = {
    {"file:///Volumes/Media/Take%201.wav", "/Volumes/Media/Take 1.wav", "/Volumes/Media/Take 1.wav"},
    // A timeline made on Windows keeps its drive letters wherever it is read.
    {"file:///C:/Media/a.wav", "C:/Media/a.wav", "C:/Media/a.wav"},
    {"file://localhost/Users/x.wav", "/Users/x.wav", "/Users/x.wav"},
    {"file://LocalHost/C:/Users/x.wav", "C:/Users/x.wav", "C:/Users/x.wav"},
    {"file:///d:", "d:", "d:"},
    {"file:///D:x.wav", "/D:x.wav", "/D:x.wav"},
    // Four slashes write a share with an empty host on Windows; Media
    // Composer on a Mac writes its own paths so ("file:////Users/...").
    {"file:////server/share/a.wav", "/server/share/a.wav", "//server/share/a.wav"},
    {"file://///server/share/a.wav", "/server/share/a.wav", "//server/share/a.wav"},
    // A host names the server of a network share, on every system.
    {"file://Nexis/WORKFLOW_TESTING/Avid%20MediaFiles/a.mxf", "//Nexis/WORKFLOW_TESTING/Avid MediaFiles/a.mxf",
     "//Nexis/WORKFLOW_TESTING/Avid MediaFiles/a.mxf"},
    {"file://Productions/Productions/M%C3%A9dia/a.wav", "//Productions/Productions/Média/a.wav",
     "//Productions/Productions/Média/a.wav"},
    {"file://fileserver//share/a.wav", "//fileserver/share/a.wav", "//fileserver/share/a.wav"},
    {"file://server", "", ""},
    {"file:///c%3a/Users/user/res/1000hz.wav", "c:/Users/user/res/1000hz.wav", "c:/Users/user/res/1000hz.wav"},
    {"file:///G%3a/subdir1/M%c3%a9dia%20AAF/%e8%8a%b1/bb6d.wav", "G:/subdir1/Média AAF/花/bb6d.wav",
     "G:/subdir1/Média AAF/花/bb6d.wav"},
    // Query and fragment are not part of the path; "#" and "?" only escaped.
    {"file:///m/a.wav?x=1#frag", "/m/a.wav", "/m/a.wav"},
    {"file:///m/a%23b%3F.wav", "/m/a#b?.wav", "/m/a#b?.wav"},
    // Loose text that a strict parser would refuse is still read.
    {"file:///xx/XXXX X⁸xx/y z.wav", "/xx/XXXX X⁸xx/y z.wav", "/xx/XXXX X⁸xx/y z.wav"},
    // No scheme test: a bare path or another scheme gives its path.
    {"/media/a.wav", "/media/a.wav", "/media/a.wav"},
    {"smb://host/share/a.wav", "//host/share/a.wav", "//host/share/a.wav"},
    {"", "", ""},
};

TEST(FileUrl, PathsByPlatformStyle) {
  for (const auto& c : kCases) {
    EXPECT_EQ(url_to_path(c.url, PathStyle::posix), c.posix) << c.url;
    EXPECT_EQ(url_to_path(c.url, PathStyle::windows), c.windows) << c.url;
  }
  EXPECT_EQ(locator_url_to_path("file:///C:/Media/a.wav"), "C:/Media/a.wav");
  EXPECT_EQ(locator_url_to_path("file://nas/share/a.wav"), "//nas/share/a.wav");
}

TEST(FileUrl, PercentDecodingAsUtf8) {
  struct D {
    const char* in;
    const char* out;
  };
  const D cases[] = {
      {"a%20b", "a b"},
      {"%e8%8a%b1", "花"},
      {"%E8%8A%B1", "花"},
      {"100%", "100%"},          // not an escape: kept
      {"%zz%4", "%zz%4"},        // nor these
      {"%ff", "\xEF\xBF\xBD"},   // not UTF-8: the replacement character
      {"a%c3b", "a\xEF\xBF\xBD" "b"},
      {"%e8%8a", "\xEF\xBF\xBD"},  // a cut-short sequence is one replacement
      {"%ed%a0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is no character
      {"%f0%9f%8e%b5", "\xF0\x9F\x8E\xB5"},
  };
  for (const auto& d : cases) EXPECT_EQ(percent_decode_utf8(d.in), d.out) << d.in;
}

TEST(FileUrl, SplitsByTheGenericSyntax) {
  const auto p = split_url("file://host:1/a/b?q#f");
  EXPECT_EQ(p.scheme, "file");
  EXPECT_EQ(p.authority, "host:1");
  EXPECT_EQ(p.path, "/a/b");
  const auto q = split_url(":no/scheme");
  EXPECT_EQ(q.scheme, "");
  EXPECT_EQ(q.path, ":no/scheme");
}

}  // namespace
}  // namespace velmora::timeline_internal
