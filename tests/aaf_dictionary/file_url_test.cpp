/*
 * Checks, as a table of cases, that file_url percent-encodes POSIX and Windows paths into file
 * URLs and that timeline_internal::url_to_path reads each URL back to the expected path under the
 * same style. Where uriparser is built in, absolute paths must come out exactly as uriparser's own
 * filename conversions write them. The overload without a style is checked separately: a relative
 * path is first made absolute against the current folder, a drive letter stays on its drive, and a
 * network share keeps its server as the URL host with dot segments resolved.
 */
#include <gtest/gtest.h>

#include <filesystem>

#ifdef VELMORA_HAVE_URIPARSER
#include <uriparser/Uri.h>

#include <vector>
#endif

#include "tests/support/support.hpp"
#include "velmora/aaf_dictionary/internal.hpp"
#include "velmora/timeline/internal.hpp"
#include "velmora/timeline/timeline.hpp"

namespace velmora::aaf_dictionary_internal {
namespace {

// read_back differs from path where the reader normalises, as when Windows backslashes come back
// as forward slashes.
struct UrlCase {
  PathStyle style;
  const char* path;
  const char* url;
  const char* read_back;  // the path the reader makes of the URL
};

// Names the case in test listings.
void PrintTo(const UrlCase& c, std::ostream* out) {
  *out << (c.style == PathStyle::posix ? "posix " : "windows ") << c.path;
}

// Maps this module's PathStyle onto the timeline reader's own enum, so each case is encoded and
// decoded under the same style.
timeline_internal::PathStyle reader_style(PathStyle style) {
  return style == PathStyle::posix ? timeline_internal::PathStyle::posix : timeline_internal::PathStyle::windows;
}

class FileUrlTest : public testing::TestWithParam<UrlCase> {};

TEST_P(FileUrlTest, EncodesAndReadsBack) {
  const UrlCase& c = GetParam();
  const std::string url = file_url(c.path, c.style);
  EXPECT_EQ(url, c.url) << c.path;
  EXPECT_EQ(timeline_internal::url_to_path(url, reader_style(c.style)), c.read_back) << url;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileUrlTest,
    testing::Values(
        UrlCase{PathStyle::posix, "/Media/a.wav", "file:///Media/a.wav", "/Media/a.wav"},
        // "#" and "?" would end the URL's path, "%" would start an escape.
        UrlCase{PathStyle::posix, "/Media/Take #1?/50% mix.wav", "file:///Media/Take%20%231%3F/50%25%20mix.wav",
                "/Media/Take #1?/50% mix.wav"},
        UrlCase{PathStyle::posix, "/Médias/Ölmühle – 1.wav", "file:///M%C3%A9dias/%C3%96lm%C3%BChle%20%E2%80%93%201.wav",
                "/Médias/Ölmühle – 1.wav"},
        UrlCase{PathStyle::posix, "/a:b/c;d=e&f+g,h@i[j].wav", "file:///a%3Ab/c%3Bd%3De%26f%2Bg%2Ch%40i%5Bj%5D.wav",
                "/a:b/c;d=e&f+g,h@i[j].wav"},
        // A relative path keeps its first folder as a folder, not a host.
        UrlCase{PathStyle::posix, "Media/a b.wav", "file:Media/a%20b.wav", "Media/a b.wav"},
        UrlCase{PathStyle::windows, "C:\\Media\\a b.wav", "file:///C:/Media/a%20b.wav", "C:/Media/a b.wav"},
        UrlCase{PathStyle::windows, "C:/Media/#1.wav", "file:///C:/Media/%231.wav", "C:/Media/#1.wav"},
        // A network share keeps its host.
        UrlCase{PathStyle::windows, "\\\\server\\share\\a.wav", "file://server/share/a.wav", "//server/share/a.wav"},
        UrlCase{PathStyle::windows, "//server/share/Médias/a.wav", "file://server/share/M%C3%A9dias/a.wav",
                "//server/share/Médias/a.wav"},
        UrlCase{PathStyle::windows, "Media\\a.wav", "file:Media/a.wav", "Media/a.wav"}));

#ifdef VELMORA_HAVE_URIPARSER
// uriparser's filename conversions, which other programs use to write these
// URLs, give the same text for absolute paths.
TEST(FileUrl, AbsolutePathsAsUriparserWritesThem) {
  const auto uriparser = [](std::string path, int (*convert)(const char*, char*)) {
    std::vector<char> out(8 + 3 * path.size() + 1);
    EXPECT_EQ(convert(path.c_str(), out.data()), URI_SUCCESS) << path;
    return std::string(out.data());
  };
  for (const char* path : {"/Media/a.wav", "/Media/Take #1?/50% mix.wav", "/Médias/Ölmühle – 1.wav",
                           "/a:b/c;d=e&f+g,h@i[j]{k}|l^m`n'o\"p<q>r!s$t(u)v*w.wav", "/~user/x-y_z.wav", "//twice//a.wav",
                           "/", "/tail/"}) {
    // The list includes doubled slashes, the root alone and a trailing slash, so edge shapes must
    // match uriparser too.
    EXPECT_EQ(file_url(path, PathStyle::posix), uriparser(path, uriUnixFilenameToUriStringA)) << path;
  }
  for (const char* path : {"C:\\Media\\a b.wav", "c:\\Médias\\#1;x.wav", "D:\\", "\\\\server\\share\\a b.wav",
                           "\\\\srv\\Médias\\C:\\x.wav", "Z:\\a%b\\c+d.wav"}) {
    EXPECT_EQ(file_url(path, PathStyle::windows), uriparser(path, uriWindowsFilenameToUriStringA)) << path;
  }
}
#endif

// Without a style, file_url joins a relative path onto the current folder, so the URL equals the
// one for the joined absolute path.
TEST(FileUrl, RelativePathIsMadeAbsolute) {
  const std::filesystem::path cwd = std::filesystem::current_path();
  const std::string url = file_url("Media dir/a #1.wav");
  EXPECT_EQ(url, file_url((cwd / "Media dir/a #1.wav").string()));
  // rfind from position 0 tests only for a prefix.
  EXPECT_EQ(url.rfind("file:///", 0), 0U) << url;
  EXPECT_EQ(locator_url_to_path(url), test_support::absolute_generic("Media dir/a #1.wav"));
}

TEST(FileUrl, DrivePathsStayOnTheirDrive) {
  // Read on any machine, a Windows path keeps its drive; the current folder
  // plays no part.
  EXPECT_EQ(file_url("C:/Users/ana/Samples/kick drum.wav"), "file:///C:/Users/ana/Samples/kick%20drum.wav");
  // Backslashes become forward slashes and the drive letter stays first.
  EXPECT_EQ(file_url("D:\\Audio\\a.wav"), "file:///D:/Audio/a.wav");
}

TEST(FileUrl, NetworkPathsKeepTheirServerOnEverySystem) {
  // RFC 8089, appendix E.3: the server is the URL's host.
  const struct {
    const char* path;
    const char* url;
    const char* read_back;
  } cases[] = {
      {"//fileserver/share/a.wav", "file://fileserver/share/a.wav", "//fileserver/share/a.wav"},
      {"//nas/M\xC3\xA9" "dias/Take #1.wav", "file://nas/M%C3%A9dias/Take%20%231.wav", "//nas/M\xC3\xA9" "dias/Take #1.wav"},
      {"\\\\nas\\share\\a b.wav", "file://nas/share/a%20b.wav", "//nas/share/a b.wav"},
      {"//nas/share/x/../b/./a.wav", "file://nas/share/b/a.wav", "//nas/share/b/a.wav"},
  };
  // "x/../b/./a.wav" is resolved to "b/a.wav" both in the URL and on reading.
  for (const auto& c : cases) {
    const std::string url = file_url(c.path);
    EXPECT_EQ(url, c.url) << c.path;
    EXPECT_EQ(locator_url_to_path(url), c.read_back) << url;
  }
}

}  // namespace
}  // namespace velmora::aaf_dictionary_internal
