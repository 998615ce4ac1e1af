// The XML exports where the user's files are at stake: what stands at the
// output (a private file, a read-only one, a FIFO, a link, a link planted
// where a temporary file might go) and a disk that fills while the media
// are copied.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "tests/support/frame_rates.hpp"
#include "tests/xml_export/support.hpp"
#include "velmora/finalcut_xml/finalcut_xml.hpp"
#include "velmora/live_set/internal.hpp"
#include "velmora/premiere_xml/premiere_xml.hpp"
#include "velmora/set_export/set_export.hpp"

namespace velmora {
namespace {

using namespace testing;
using ::testing::HasSubstr;

// Permission bits, FIFOs and symbolic links at the output are POSIX
// matters, tested there only.
#ifndef _WIN32
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

// Both writers, as the export calls them, with nothing to write but the
// document itself.
struct Writer {
  const char* name;
  std::function<void(const fs::path&)> write;
};
const Writer WRITERS[] = {
    {"Premiere XML", [](const fs::path& out) { write_premiere_xml(out, "Cut", test_support::from_one_hour("24"), {}, {}, 48000, nullptr); }},
    {"FCPXML", [](const fs::path& out) { write_fcpxml(out, "Cut", test_support::from_one_hour("24"), {}, {}, 48000, {}); }},
};

TEST(XmlWriters, AnExistingOutputIsReplacedWholeKeepingItsPermissions) {
  for (const Writer& w : WRITERS) {
    TempDir dir;
    const fs::path out = dir / "Cut.xml";
    write_file(out, "an earlier export");
    ASSERT_EQ(::chmod(out.c_str(), 0600), 0);
    w.write(out);
    EXPECT_THAT(read_file(out), HasSubstr("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << w.name;
    EXPECT_EQ(mode_of(out) & 07777, 0600u) << w.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1) << w.name;
  }
}

// What is not a regular writable file at the output is refused before a
// byte is written, and stays as it was.
TEST(XmlWriters, WhatIsNotARegularWritableFileAtTheOutputIsRefused) {
  for (const Writer& w : WRITERS) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo.xml").c_str(), 0644), 0);
    write_file(dir / "read-only.xml", "keep me");
    ASSERT_EQ(::chmod((dir / "read-only.xml").c_str(), 0444), 0);
    for (const char* name : {"fifo.xml", "read-only.xml"}) {
      try {
        w.write(dir / name);
        ADD_FAILURE() << w.name << " " << name << ": written";
      } catch (const Error& e) {
        EXPECT_THAT(e.what(), HasSubstr((dir / name).string())) << w.name;
      }
    }
    EXPECT_TRUE(S_ISFIFO(mode_of(dir / "fifo.xml"))) << w.name;
    EXPECT_EQ(read_file(dir / "read-only.xml"), "keep me") << w.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 2) << w.name;
  }
}

// A link at the output is written through, as every save does: the link
// stays. A link planted under a name a temporary file might take leads
// nowhere the export writes.
TEST(XmlWriters, LinksAreNeverFollowedToAnUnrelatedFile) {
  for (const Writer& w : WRITERS) {
    TempDir dir;
    dir.write("elsewhere/Cut.xml", "old");
    fs::create_symlink(dir / "elsewhere" / "Cut.xml", dir / "Cut.xml");
    write_file(dir / "victim", "not to be touched");
    for (const std::string& planted : {".Cut.xml." + std::to_string(::getpid()) + ".tmp", std::string(".Cut.xml.tmp")}) {
      fs::create_symlink(dir / "victim", dir / planted);
    }
    w.write(dir / "Cut.xml");
    EXPECT_TRUE(fs::is_symlink(dir / "Cut.xml")) << w.name;
    EXPECT_THAT(read_file(dir / "elsewhere" / "Cut.xml"), HasSubstr("<?xml")) << w.name;
    EXPECT_EQ(read_file(dir / "victim"), "not to be touched") << w.name;
  }
}

#endif

// Media copies cut short by a full disk (here the file-size limit) end the
// export with a sentence naming the copy; no copy is left, whole or in
// part, and no document names one.
TEST(XmlExportFailure, ACopyCutShortByAFullDiskEndsTheExportAndLeavesNothing) {
  if (const auto why = test_support::FileSizeLimit::unavailable()) GTEST_SKIP() << *why;
  TempDir dir;
  fs::create_directories(dir / "src");
  write_file(dir / "src" / "small.wav", std::string("RIFF\x04\0\0\0WAVE", 12) + std::string(100, 'x'));
  write_file(dir / "src" / "large.wav", std::string("RIFF\x04\0\0\0WAVE", 12) + std::string(1 << 20, 'x'));
  SetFixture set{.tracks = {{.name = "A",
                             .clips = {{.start = 0, .end = 1, .path = (dir / "src/small.wav").string()},
                                       {.start = 2, .end = 3, .path = (dir / "src/large.wav").string()}}}}};
  write_set(dir / "set.als", set);
  struct Case {
    const char* out;
    const char* fmt;
    const char* media;
  };
  for (const Case& c : {Case{"Cut.xml", "premiere-xml", "Cut Media"}, Case{"Cut.fcpxml", "fcpxml", "Cut Media"},
                        Case{"Cut.fcpxmld", "fcpxml", "Cut.fcpxmld/Media"}}) {
    try {
      const test_support::FileSizeLimit limit(64 << 10);
      export_xml(dir / "set.als", dir / c.out, c.fmt, std::nullopt, std::nullopt, true);
      ADD_FAILURE() << c.out << ": no error";
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), HasSubstr((dir / c.media / "large.wav").string())) << c.out;
      EXPECT_THAT(e.what(), HasSubstr("File too large")) << c.out;
    }
    EXPECT_FALSE(fs::exists(dir / c.out)) << c.out;
    EXPECT_FALSE(fs::exists(dir / "Cut Media")) << c.out;
    EXPECT_FALSE(fs::exists(dir / "Cut Report.txt")) << c.out;
  }
}

// A set whose LiveSet holds 200,000 nested levels is refused by every
// export as the validator refuses it, in the loader's one sentence, before
// anything is written.
TEST(XmlExportEntry, ASetNestedTooDeepIsRefusedByEveryExport) {
  TempDir dir;
  std::string content = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ableton><LiveSet><Tracks /><MasterTrack />";
  for (int i = 0; i < 200000; ++i) content += "<D>";
  for (int i = 0; i < 200000; ++i) content += "</D>";
  content += "</LiveSet></Ableton>\n";
  const fs::path als = dir / "Deep.als";
  write_file(als, live_set_internal::compress_als(content, als));
  const std::string says = als.string() + " is not a Live Set: its elements nest more than 1000 levels deep.";
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"AAF", [&] { captured([&] { set_export(als, dir / "Deep.aaf", {.bpm = 120.0}); }); }},
      {"Premiere XML", [&] { export_xml(als, dir / "Deep.xml", "premiere-xml"); }},
      {"FCPXML", [&] { export_xml(als, dir / "Deep.fcpxml", "fcpxml"); }},
      {"FCPXML bundle", [&] { export_xml(als, dir / "Deep.fcpxmld", "fcpxml"); }},
  };
  for (const Case& c : cases) {
    try {
      c.run();
      ADD_FAILURE() << c.name << ": exported";
    } catch (const LiveSetXmlError& e) {
      EXPECT_EQ(e.what(), says) << c.name;
    }
  }
  // Nothing but the set.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
}

// A Mac alias record (version 2) as Live 8 to 10 keep it in a file
// reference's Data, in hex: a zero creator, the version at offset 6, a fixed
// part of 150 bytes, then tagged items, 0x12 the path below the volume and
// 0x13 the volume's mount point, each padded to an even length, and 0xFFFF.
std::string alias_hex(const std::string& below) {
  std::string bytes(150, '\0');
  bytes[7] = 2;
  const auto item = [&](unsigned tag, const std::string& text) {
    bytes += static_cast<char>(tag >> 8);
    bytes += static_cast<char>(tag & 0xFF);
    bytes += static_cast<char>(text.size() >> 8);
    bytes += static_cast<char>(text.size() & 0xFF);
    bytes += text;
    if (text.size() % 2 != 0) bytes += '\0';
  };
  item(0x12, below);
  item(0x13, "/");
  bytes += "\xFF\xFF\0\0";
  std::string hex;
  for (const char c : bytes) hex += fmt::format("{:02X}", static_cast<unsigned char>(c));
  return hex;
}

// A set from Live 10 whose clip names its file only through a Mac alias,
// whose bytes for the name are not UTF-8: every format, the bundle too, is
// a document an XML parser reads (libxml2: no "Input is not proper UTF-8"),
// with U+FFFD for each byte that is not UTF-8, and a NOTE names the clip.
TEST(XmlExportHostileText, AFileNameThatIsNotUtf8IsCarriedAsReplacementCharacters) {
  TempDir dir;
  SetFixture set{.tracks = {{.name = "A", .clips = {{.start = 0, .end = 4, .path = "@alias@", .name = "Take"}}}}};
  std::string xml = set_xml(set);
  const std::string path_el = "<Path Value=\"@alias@\" />";
  ASSERT_NE(xml.find(path_el), std::string::npos);
  xml.replace(xml.find(path_el), path_el.size(),
              "<Path Value=\"\" /><Data>" + alias_hex("Users/ana/bad\xFF\xFE.wav") + "</Data>");
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(xml.c_str()));
  save_als(doc, dir / "alias.als");

  const std::string replaced = "bad\xEF\xBF\xBD\xEF\xBF\xBD";  // "bad" and two U+FFFD
  struct Case {
    const char* out;
    const char* fmt;
    const char* document;
    const char* element;  // holds the file's name
    const char* attribute;
    std::string name;
  };
  const Case cases[] = {
      {"out.xml", "premiere-xml", "out.xml", "file", nullptr, replaced + ".wav"},
      {"out.fcpxml", "fcpxml", "out.fcpxml", "asset", "name", replaced},
      {"out.fcpxmld", "fcpxml", "out.fcpxmld/Info.fcpxml", "asset", "name", replaced},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    const Exported x = export_xml(dir / "alias.als", dir / c.out, c.fmt);
    const std::string text = read_file(dir / c.document);
    EXPECT_EQ(test_support::xml_problems(text), "");
    pugi::xml_document written;
    ASSERT_TRUE(written.load_string(text.c_str()));
    const pugi::xml_node el = written.select_node((std::string("//") + c.element + "[@id]").c_str()).node();
    ASSERT_TRUE(el);
    EXPECT_EQ(c.attribute ? el.attribute(c.attribute).value() : el.child_value("name"), c.name);
    EXPECT_TRUE(test_support::has_line_starting(x.lines, "NOTE: clip 'Take' on track 'A': its media file's name holds bytes that "
                                           "are not UTF-8 text or characters XML cannot carry; the document has "
                                           "\xEF\xBF\xBD (U+FFFD) in their place."));
  }
}

}  // namespace
}  // namespace velmora
