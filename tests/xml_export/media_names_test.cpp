// Media, folders and outputs whose names hold letters beyond ASCII, exported
// to every format: each name reaches the file system and the document as the
// UTF-8 it is (Windows' narrow code page, taken by mistake, would encode the
// name's bytes twice and find no file at the name).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/aaf/aaf.hpp"
#include "platform/utf8/utf8.hpp"
#include "tests/xml_export/support.hpp"
#include "velmora/aaf_reader/aaf_reader.hpp"
#include "velmora/set_export/set_export.hpp"

namespace velmora {
namespace {

using namespace testing;

// The channel count a source's descriptor states: its Channels property, or
// for a WAVE descriptor the channel field of the "fmt " chunk its Summary
// holds (two bytes, little-endian, 10 bytes into the chunk's body).
std::int64_t descriptor_channels(const aaf::Object& d) {
  if (const auto n = d.get<std::int64_t>("Channels")) return *n;
  const aaf::Bytes summary = d.get<aaf::Bytes>("Summary").value_or(aaf::Bytes{});
  const std::string text(summary.begin(), summary.end());
  const std::size_t fmt = text.find("fmt ");
  if (fmt == std::string::npos || fmt + 8 + 12 > summary.size()) return 0;
  return summary[fmt + 8 + 2] | (summary[fmt + 8 + 3] << 8);
}
using ::testing::HasSubstr;
using ::testing::Not;

// "Média/Süß.wav" in UTF-8, and as a file URL writes it: each byte beyond
// ASCII percent-encoded (é = C3 A9, ü = C3 BC, ß = C3 9F).
const std::string FOLDER = "M\xc3\xa9" "dia";
const std::string NAME = "S\xc3\xbc\xc3\x9f.wav";
const std::string ENCODED = "M%C3%A9dia/S%C3%BC%C3%9F.wav";
// What the encoding of a code-page reading of those bytes begins with
// (U+00C3 as UTF-8).
const std::string TWICE = "%C3%83";
// The outputs' stem, "Café".
const std::string STEM = "Caf\xc3\xa9";

bool has_line_with(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

class NonAsciiMediaNames : public ::testing::Test {
 protected:
  void SetUp() override {
    media_ = dir_ / utf8::to_path(FOLDER) / utf8::to_path(NAME);
    fs::create_directories(media_.parent_path());
    write_wav(media_, 2, 1);  // mono
    const SetFixture set{
        .tracks = {{.name = "One", .clips = {{.start = 0, .end = 1, .path = utf8::from_path(media_)}}}}};
    write_set(dir_ / "set.als", set);
  }
  fs::path out(const std::string& ext) const { return dir_ / utf8::to_path(STEM + ext); }

  TempDir dir_;
  fs::path media_;
};

TEST_F(NonAsciiMediaNames, PremiereXmlNamesTheFileAndItsOneChannel) {
  const Exported e = export_xml(dir_ / "set.als", out(".xml"), "premiere-xml");
  const std::string doc = read_file(out(".xml"));
  EXPECT_THAT(doc, HasSubstr("<name>" + STEM + "</name>"));
  EXPECT_THAT(doc, HasSubstr("<name>" + NAME + "</name>"));
  EXPECT_THAT(doc, HasSubstr("/" + ENCODED + "</pathurl>"));
  EXPECT_THAT(doc, HasSubstr("<pathurl>file://localhost/"));
  EXPECT_THAT(doc, Not(HasSubstr(TWICE)));
  EXPECT_THAT(doc, HasSubstr("<channelcount>1</channelcount>"));
  EXPECT_THAT(doc, Not(HasSubstr("<channelcount>2</channelcount>")));
  EXPECT_TRUE(has_line_with(e.lines, "1 mono source(s) are delivered as a duplicated stereo pair")) << e.lines.size();
}

TEST_F(NonAsciiMediaNames, FcpxmlAndItsBundleNameTheFileAndItsOneChannel) {
  {
    const Exported e = export_xml(dir_ / "set.als", out(".fcpxml"), "fcpxml");
    const std::string doc = read_file(out(".fcpxml"));
    EXPECT_THAT(doc, HasSubstr("src=\"file:///"));
    EXPECT_THAT(doc, HasSubstr("/" + ENCODED + "\""));
    EXPECT_THAT(doc, Not(HasSubstr(TWICE)));
    EXPECT_THAT(doc, HasSubstr("audioChannels=\"1\""));
    EXPECT_TRUE(has_line_with(e.lines, "1 mono source(s) exported as mono (audioChannels=1)"));
    EXPECT_FALSE(has_line_with(e.lines, "could not be detected"));
  }
  // The bundle, with the media collected into it under their own names.
  const Exported e = export_xml(dir_ / "set.als", out(".fcpxmld"), "fcpxml", std::nullopt, std::nullopt, true);
  const fs::path copy = out(".fcpxmld") / "Media" / utf8::to_path(NAME);
  EXPECT_TRUE(fs::is_regular_file(copy));
  EXPECT_EQ(fs::file_size(copy), fs::file_size(media_));
  const std::string doc = read_file(out(".fcpxmld") / "Info.fcpxml");
  EXPECT_THAT(doc, HasSubstr("src=\"Media/S%C3%BC%C3%9F.wav\""));
  EXPECT_THAT(doc, HasSubstr("audioChannels=\"1\""));
  EXPECT_FALSE(has_line_with(e.lines, "could not be detected"));
}

TEST_F(NonAsciiMediaNames, AafLocatesTheFileAndDescribesItsOneChannel) {
  std::vector<std::string> lines = captured([&] { set_export(dir_ / "set.als", out(".aaf"), {}); });
  EXPECT_FALSE(has_line_with(lines, "could not be detected"));
  std::vector<std::string> urls;
  std::vector<std::int64_t> channels;
  {
    const aaf::File f = aaf::File::open(out(".aaf"));
    for (const aaf::Object& mob : f.mobs()) {
      const aaf::Object d = mob.object("EssenceDescription");
      if (!d || d.class_name() == "TapeDescriptor") continue;
      for (const aaf::Object& loc : d.objects("Locator")) {
        urls.push_back(loc.get<std::string>("URLString").value_or(""));
        channels.push_back(descriptor_channels(d));
      }
    }
  }
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_THAT(urls[0], ::testing::StartsWith("file://"));
  EXPECT_THAT(urls[0], ::testing::EndsWith("/" + ENCODED));
  EXPECT_THAT(urls[0], Not(HasSubstr(TWICE)));
  EXPECT_EQ(channels, std::vector<std::int64_t>{1});
  // Read back, the clip names the file as it is on this system.
  const std::vector<TimelineTrack> tracks = read_aaf_timeline(out(".aaf"));
  ASSERT_EQ(tracks.size(), 1u);
  ASSERT_EQ(tracks[0].clips.size(), 1u);
  ASSERT_TRUE(tracks[0].clips[0].path);
  EXPECT_TRUE(fs::equivalent(utf8::to_path(*tracks[0].clips[0].path), media_));
}

}  // namespace
}  // namespace velmora
