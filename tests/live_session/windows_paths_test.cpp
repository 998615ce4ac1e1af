// Timelines made on Windows, imported here: the media paths their URLs name
// keep their drive letters and servers, and no relative path is made to
// another drive or server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/aaf/aaf.hpp"
#include "platform/utf8/utf8.hpp"
#include "tests/live_session/test_util.hpp"
#include "tests/support/aaf_clip.hpp"
#include "velmora/aaf_dictionary/aaf_dictionary.hpp"
#include "velmora/live_session/internal.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// What a clip's file reference says.
struct FileRef {
  std::string path, type, relative;
  friend bool operator==(const FileRef&, const FileRef&) = default;
  friend std::ostream& operator<<(std::ostream& out, const FileRef& r) {
    return out << r.path << " (" << r.type << ") " << r.relative;
  }
};

std::vector<FileRef> file_refs(const fs::path& als) {
  const pugi::xml_document doc = load_als(als);
  std::vector<FileRef> refs;
  for (const auto& [name, track] : iter_audio_tracks(doc.document_element())) {
    for (const pugi::xml_node clip : iter_audio_clips(track)) {
      refs.push_back({get_val(clip, "SampleRef/FileRef/Path").value_or("?"),
                      get_val(clip, "SampleRef/FileRef/RelativePathType").value_or("?"),
                      get_val(clip, "SampleRef/FileRef/RelativePath").value_or("?")});
    }
  }
  return refs;
}

// The URLs as Windows editors write them: a drive after the URL's first
// slash (RFC 8089, appendix E.2), the server of a share as its host
// (appendix E.3), and names percent-encoded as UTF-8. Neither file is on
// the project's drive or server, so only the absolute path locates it.
const char* const kDriveUrl = "file:///D:/Perry/Audio/Take%201.wav";
const char* const kShareUrl = "file://Productions/Productions/M%C3%A9dia/a.wav";
const std::vector<FileRef> kWanted = {{"D:/Perry/Audio/Take 1.wav", "0", ""},
                                      {"//Productions/Productions/M\xC3\xA9" "dia/a.wav", "0", ""}};

fs::path aaf_timeline(const TempDir& dir) {
  const fs::path path = dir / "cut.aaf";
  aaf::File f = aaf::File::create(path);
  register_standard_defs(f);
  aaf::Object comp = f.make("CompositionMob");
  comp.set("Name", "cut");
  comp.set("UsageCode", "Usage_TopLevel");
  f.add_mob(comp);
  aaf::Object seq = f.make("Sequence");
  seq.set("DataDefinition", "Sound");
  for (const char* url : {kDriveUrl, kShareUrl}) {
    const SourceChain chain = add_external_source(f, "", "take", Rational(48000), Rational(48000));
    aaf::Object locator = f.make("NetworkLocator");
    locator.set("URLString", url);
    chain.file_mob.object("EssenceDescription").append("Locator", locator);
    seq.append("Components", test_support::sound_clip(f, chain, 48000));
  }
  aaf::Object slot = f.make("TimelineMobSlot");
  slot.set("EditRate", aaf::StoredRational{48000, 1});
  slot.set("Segment", seq);
  comp.append("Slots", slot);
  f.close();
  return path;
}

fs::path premiere_timeline(const TempDir& dir) {
  std::string items;
  int n = 0;
  for (const char* url : {kDriveUrl, kShareUrl}) {
    const std::string id = std::to_string(++n);
    items += "<clipitem id=\"c" + id + "\"><start>" + std::to_string((n - 1) * 25) + "</start><end>" +
             std::to_string(n * 25) + "</end><in>0</in><out>25</out><file id=\"f" + id + "\"><pathurl>" + url +
             "</pathurl></file></clipitem>";
  }
  return dir.write("cut.xml", "<xmeml version=\"4\"><sequence><rate><timebase>25</timebase></rate><media><audio><track>" +
                                  items + "</track></audio></media></sequence></xmeml>");
}

fs::path fcpxml_timeline(const TempDir& dir) {
  return dir.write("cut.fcpxml", std::string(R"(<fcpxml version="1.9"><resources>
      <asset id="a1" start="0s" hasAudio="1" src=")") + kDriveUrl + R"("/>
      <asset id="a2" start="0s" hasAudio="1" src=")" + kShareUrl + R"("/>
    </resources><library><event><project><sequence tcStart="0s"><spine>
      <asset-clip ref="a1" name="one" offset="0s" duration="1s"/>
      <asset-clip ref="a2" name="two" offset="1s" duration="1s"/>
    </spine></sequence></project></event></library></fcpxml>)");
}

TEST(WindowsPaths, DrivesAndSharesOfEveryFormatStayWhatTheyName) {
  using Make = fs::path (*)(const TempDir&);
  for (const auto& [format, make] : {std::pair<const char*, Make>{"AAF", aaf_timeline},
                                     std::pair<const char*, Make>{"Premiere XML", premiere_timeline},
                                     std::pair<const char*, Make>{"FCPXML", fcpxml_timeline}}) {
    TempDir dir;
    const fs::path timeline = make(dir);
    const CapturedLines lines;
    create_new_session(timeline, dir / "P" / "S.als", {.bpm = 120.0});
    EXPECT_EQ(file_refs(dir / "P" / "S.als"), kWanted) << format;
  }
}

TEST(WindowsPaths, NoRelativePathToAnotherDriveOrServer) {
  struct Case {
    const char *src, *project, *type, *rel;
  };
  for (const Case& c : {
           Case{"D:/Perry/a.wav", "C:/Users/a/Song Project", "0", ""},
           Case{"//nas/share/a.wav", "C:/Users/a/Song Project", "0", ""},
           Case{"//nas/share/a.wav", "//other/share/Song Project", "0", ""},
           Case{"D:/Perry/a.wav", "/Users/a/Song Project", "0", ""},
           Case{"d:\\Perry\\a.wav", "/Users/a/Song Project", "0", ""},
           Case{"//nas/share/a.wav", "/Users/a/Song Project", "0", ""}}) {
    EXPECT_EQ(live_session_internal::relative_file_ref(utf8::to_path(c.src), c.project),
              std::make_pair(std::string(c.type), std::string(c.rel)))
        << c.src << " from " << c.project;
  }
}

}  // namespace
}  // namespace velmora
