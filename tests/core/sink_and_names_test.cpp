#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "velmora/core/core.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

TEST(LineSink, RedirectCollectsAndRestores) {
  std::vector<std::string> outer, inner;
  {
    SinkRedirect a([&](std::string_view line) { outer.emplace_back(line); });
    emit("one");
    {
      SinkRedirect b([&](std::string_view line) { inner.emplace_back(line); });
      emit("two");
    }
    emit("three");
  }
  EXPECT_EQ(outer, (std::vector<std::string>{"one", "three"}));
  EXPECT_EQ(inner, (std::vector<std::string>{"two"}));
  testing::internal::CaptureStdout();
  emit("to stdout");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "to stdout\n");
}

TEST(Progress, ReachesItsSinkNeverTheLines) {
  std::vector<std::string> lines, seen;
  const auto record = [&seen](const Progress& p) {
    seen.push_back(std::string(p.stage) + "|" + std::string(p.item) + "|" + std::to_string(p.index) + "/" +
                   std::to_string(p.count));
  };
  testing::internal::CaptureStdout();
  emit_progress({"Nowhere"});  // no sink: neither printed nor kept
  {
    SinkRedirect a([&](std::string_view line) { lines.emplace_back(line); }, record);
    emit_progress({"Building tracks", "track", 2, 5});
    {
      // Lines taken elsewhere for a while: progress still goes where it went.
      SinkRedirect b([](std::string_view) {});
      emit_progress({"Saving the Live Set"});
    }
    emit("a line");
  }
  emit_progress({"Gone again"});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(seen, (std::vector<std::string>{"Building tracks|track|2/5", "Saving the Live Set||0/0"}));
  EXPECT_EQ(lines, (std::vector<std::string>{"a line"}));
}

TEST(Errors, CarryTheSentenceAndKind) {
  try {
    throw FatalInputError("No timeline (CompositionMob) found in the AAF.");
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "No timeline (CompositionMob) found in the AAF.");
  }
  EXPECT_THROW(throw ConversionCancelled(), Error);
}

TEST(FreePath, AppendsNumbersAndNeverReusesAName) {
  const fs::path dir = fs::path(testing::TempDir()) / "velmora_free_path";
  fs::remove_all(dir);
  fs::create_directories(dir);
  EXPECT_EQ(free_path(dir, "Mix", ".txt"), dir / "Mix.txt");
  std::ofstream(dir / "Mix.txt") << "x";
  EXPECT_EQ(free_path(dir, "Mix", ".txt"), dir / "Mix 2.txt");
  std::ofstream(dir / "Mix 2.txt") << "x";
  fs::create_directory(dir / "Mix 3.txt");  // a folder takes the name too
  EXPECT_EQ(free_path(dir, "Mix", ".txt"), dir / "Mix 4.txt");
  fs::create_directory(dir / "Song Project");
  EXPECT_EQ(free_path(dir, "Song Project", ""), dir / "Song Project 2");
#ifndef _WIN32
  // A dangling symbolic link is an existing name as well (Windows gives
  // symbolic links to administrators only).
  fs::create_symlink(dir / "nowhere", dir / "Link.als");
  EXPECT_EQ(free_path(dir, "Link", ".als"), dir / "Link 2.als");
#endif
  fs::remove_all(dir);
}

TEST(MediaPaths, PathsFromOtherMachinesStayAbsolute) {
  struct Case {
    std::string path;
    bool windows;
    std::string absolute;
  };
  const std::string here = fs::current_path().generic_string();
  const std::vector<Case> cases = {
      {"C:/Users/ana/Samples/kick.wav", true, "C:/Users/ana/Samples/kick.wav"},
      {"d:\\Audio\\Take 1.wav", true, "d:/Audio/Take 1.wav"},
      {"C:/Users/ana/../bob/./x.wav", true, "C:/Users/bob/x.wav"},
      {"C:\\..\\x.wav", true, "C:/x.wav"},
      {"\\\\nas\\share\\x.wav", true, "//nas/share/x.wav"},
      {"/Users/ana/x.wav", false, "/Users/ana/x.wav"},
      {"/a/b/../c.wav", false, "/a/c.wav"},
      {"Samples/x.wav", false, here + "/Samples/x.wav"},
      // Not a drive: a name that starts with a letter and a colon.
      {"C:x.wav", false, here + "/C:x.wav"},
      {"//nas/share/x.wav", false, "//nas/share/x.wav"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_windows_absolute(c.path), c.windows) << c.path;
    EXPECT_EQ(absolute_media_path(c.path), c.absolute) << c.path;
  }
}

// A file URL's host is the server of a network path (RFC 8089, appendix E.3:
// "//server/share/a.wav" is "file://server/share/a.wav"), and a drive path
// follows the URL's first slash ("file:///C:/a.wav", appendix E.2), the same
// on every system.
TEST(MediaPaths, FileUrlPartsBothWays) {
  struct Case {
    const char* path;
    const char* host;
    const char* url_path;
  };
  const Case cases[] = {
      {"//fileserver/share/a.wav", "fileserver", "/share/a.wav"},
      {"\\\\fileserver\\share\\Take 1.wav", "fileserver", "/share/Take 1.wav"},
      {"//Productions/Productions/M\xC3\xA9" "dia/a.wav", "Productions", "/Productions/M\xC3\xA9" "dia/a.wav"},
      {"//nas", "nas", ""},
      {"C:/Users/ana/a.wav", "", "/C:/Users/ana/a.wav"},
      {"d:\\Audio\\a.wav", "", "/d:/Audio/a.wav"},
      {"/Users/ana/a.wav", "", "/Users/ana/a.wav"},
      // Not a drive, not a server: a name with a colon, three slashes.
      {"C:x.wav", "", "C:x.wav"},
      {"///Volumes/a.wav", "", "///Volumes/a.wav"},
  };
  for (const Case& c : cases) {
    const FileUrlParts parts = file_url_parts(c.path);
    EXPECT_EQ(parts.host, c.host) << c.path;
    EXPECT_EQ(parts.path, c.url_path) << c.path;
  }

  struct Back {
    const char* host;
    const char* url_path;
    const char* path;
  };
  const Back backs[] = {
      {"fileserver", "/share/a.wav", "//fileserver/share/a.wav"},
      {"Productions", "//Productions/a.wav", "//Productions/Productions/a.wav"},
      {"nas", "", "//nas"},
      {"localhost", "/Users/a.wav", "/Users/a.wav"},
      {"LocalHost", "/C:/Users/a.wav", "C:/Users/a.wav"},
      {"", "/C:/Users/a.wav", "C:/Users/a.wav"},
      {"", "/d:", "d:"},
      {"", "/D:x.wav", "/D:x.wav"},
      {"", "/DD:/a.wav", "/DD:/a.wav"},
      {"", "/Volumes/a.wav", "/Volumes/a.wav"},
  };
  for (const Back& b : backs) EXPECT_EQ(path_from_file_url(b.host, b.url_path), b.path) << b.host << b.url_path;
}

TEST(MediaPaths, NetworkPathsKeepBothSlashes) {
  EXPECT_TRUE(is_network_path("//nas/share/a.wav"));
  EXPECT_TRUE(is_network_path("\\\\nas\\share"));
  EXPECT_FALSE(is_network_path("///nas/a.wav"));
  EXPECT_FALSE(is_network_path("/nas/a.wav"));
  EXPECT_FALSE(is_network_path("//"));
  EXPECT_EQ(generic_media_path(fs::path("//fileserver/share/a.wav")), "//fileserver/share/a.wav");
  EXPECT_EQ(generic_media_path(fs::path("/Users/ana//a.wav")), "/Users/ana/a.wav");
  EXPECT_EQ(generic_media_path(fs::path("C:/Users/a.wav")), "C:/Users/a.wav");
}

}  // namespace
}  // namespace velmora
