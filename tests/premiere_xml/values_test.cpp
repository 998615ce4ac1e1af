#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/utf8/utf8.hpp"
#include "support.hpp"

namespace velmora::testing {
namespace {

pugi::xml_document parse(const std::string& xml) {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_string(xml.c_str()));
  return doc;
}

TEST(PremiereValues, FrameRateFraction) {
  EXPECT_EQ(_fps_fraction(30, true), R(30000, 1001));
  EXPECT_EQ(_fps_fraction(25, false), R(25));
}

TEST(PremiereValues, SequenceRate) {
  struct Case {
    const char* rate;
    Rational want;
  };
  const Case cases[] = {
      {"<rate><timebase>24</timebase><ntsc>TRUE</ntsc></rate>", R(24000, 1001)},
      {"<rate><timebase>24</timebase><ntsc>true</ntsc></rate>", R(24000, 1001)},
      {"<rate><timebase>24</timebase><ntsc>FALSE</ntsc></rate>", R(24)},
      {"<rate><timebase>24</timebase></rate>", R(24)},
      // Re-indented files: the flag and the timebase with blanks around them.
      {"<rate><timebase>\n  30\n</timebase><ntsc>\n  TRUE\n</ntsc></rate>", R(30000, 1001)},
      {"<rate><timebase></timebase></rate>", R(25)},
      {"", R(25)},
      // A rate inside a clip is not the sequence's.
      {"<media><rate><timebase>30</timebase></rate></media>", R(25)},
  };
  for (const auto& c : cases) {
    const auto doc = parse(std::string("<sequence>") + c.rate + "</sequence>");
    EXPECT_EQ(_seq_fps(doc.document_element()), c.want) << c.rate;
  }
  for (const char* bad : {"29.97", "25.5", "0", "-25", "x"}) {
    const auto doc = parse(std::string("<sequence><rate><timebase>") + bad + "</timebase></rate></sequence>");
    EXPECT_THROW(_seq_fps(doc.document_element()), PremiereXmlNumberError) << bad;
  }
}

TEST(PremiereValues, FirstSequence) {
  auto doc = parse("<sequence id='root'/>");
  EXPECT_STREQ(_first_sequence(doc.document_element()).attribute("id").value(), "root");
  doc = parse("<xmeml><project><children><bin><sequence id='a'/></bin><sequence id='b'/></children></project></xmeml>");
  EXPECT_STREQ(_first_sequence(doc.document_element()).attribute("id").value(), "a");
  doc = parse("<xmeml><project><clip/></project></xmeml>");
  try {
    _first_sequence(doc.document_element());
    FAIL();
  } catch (const FatalInputError& e) {
    EXPECT_STREQ(e.what(), "No <sequence> found in the XML.");
  }
}

TEST(PremiereValues, PathFromUrl) {
  struct Case {
    std::optional<std::string> url;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"file://localhost/Volumes/Media/a%20b.wav", "/Volumes/Media/a b.wav"},
      {"file:///Users/me/a.wav", "/Users/me/a.wav"},
#ifdef _WIN32
      // Two slashes begin a network path on Windows.
      {"file://localhost//Volumes/x.wav", "//Volumes/x.wav"},
#else
      {"file://localhost//Volumes/x.wav", "/Volumes/x.wav"},
#endif
      {"file://localhost/Users/me/M%C3%BCsik/a.wav", "/Users/me/M\xC3\xBCsik/a.wav"},
      {"file://localhost/a%FFb.wav", "/a\xEF\xBF\xBD" "b.wav"},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
      {"file://localhost", "file://localhost"},
      // Surrounding blanks of a re-indented file are not part of the URL.
      {"\n\t\tfile://localhost/Volumes/Media/a.wav\n\t", "/Volumes/Media/a.wav"},
      {"  \n ", std::nullopt},
      // A host other than localhost names a network share.
      {"file://nas/share/a.wav", "//nas/share/a.wav"},
      {"file://Productions/Productions/M%C3%A9dia/a%20b.wav", "//Productions/Productions/M\xC3\xA9" "dia/a b.wav"},
      {"file://LOCALHOST/a.wav", "/a.wav"},
      {"/Volumes/Media/a%20b.wav", "/Volumes/Media/a b.wav"},
      // A Windows editor's drive letter, on every system: "/D:/..." names
      // nothing anywhere, and the importer relinks the file by name.
      {"file://localhost/C%3a/Media/a.wav", "C:/Media/a.wav"},
      {"file://localhost/D:/Projekt/Ton/a%20b.wav", "D:/Projekt/Ton/a b.wav"},
      {"file:///d:", "d:"},
      {"file://localhost/D:x.wav", "/D:x.wav"},
      {"file://localhost/DD:/a.wav", "/DD:/a.wav"},
  };
  for (const auto& c : cases) {
    const std::optional<std::string_view> arg = c.url ? std::optional<std::string_view>(*c.url) : std::nullopt;
    EXPECT_EQ(_path_from_url(arg), c.want) << c.url.value_or("<absent>");
  }
}

TEST(PremiereValues, UrlFromPath) {
  // A path from the root, as another machine wrote it, stays as written on
  // every system: on Windows it is not put on the current drive.
  const std::string root = "file://localhost";
  EXPECT_EQ(_url_from_path("/Users/me/a b.wav"), root + "/Users/me/a%20b.wav");
  EXPECT_EQ(_url_from_path(utf8::to_path("/Users/me/M\xC3\xBCsik/x:y.wav")), root + "/Users/me/M%C3%BCsik/x%3Ay.wav");
  EXPECT_EQ(_url_from_path("/a/./b/../c.wav"), root + "/a/c.wav");
  EXPECT_EQ(_url_from_path("C:/Users/me/a b.wav"), "file://localhost/C%3A/Users/me/a%20b.wav");
  EXPECT_EQ(_url_from_path("C:\\Users\\me\\a.wav"), "file://localhost/C%3A/Users/me/a.wav");
  // A network path's server is the host (RFC 8089, appendix E.3), not a
  // folder below localhost.
  EXPECT_EQ(_url_from_path("//fileserver/share/a.wav"), "file://fileserver/share/a.wav");
  EXPECT_EQ(_url_from_path(utf8::to_path("//nas/M\xC3\xA9" "dias/a b.wav")), "file://nas/M%C3%A9dias/a%20b.wav");
  EXPECT_EQ(_url_from_path("\\\\nas\\share\\a.wav"), "file://nas/share/a.wav");
  TempDir dir;
  std::string url;
  {
    const test_support::CurrentFolder here(dir / "");
    url = _url_from_path("a.wav");
  }
  EXPECT_EQ(_path_from_url(url), (fs::canonical(dir / "") / "a.wav").lexically_normal().generic_string());
  for (const char* path : {"/Volumes/Media/a b.wav", "/Users/me/M\xC3\xBCsik/#1 100%.wav", "/x/y?z.wav",
                           "C:/Media/a b.wav", "//fileserver/share/a.wav"}) {
    EXPECT_EQ(_path_from_url(_url_from_path(utf8::to_path(path))), path) << path;
  }
}

}  // namespace
}  // namespace velmora::testing
