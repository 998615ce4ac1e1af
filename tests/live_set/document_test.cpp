#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#endif
#include <zlib.h>

#include <gmock/gmock.h>

#include <csignal>
#include <functional>
#include <set>

#include "platform/process/process.hpp"
#include "velmora/live_set/internal.hpp"
#include "test_util.hpp"

namespace velmora {
namespace {

using namespace velmora::testing;

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Parts of a gzip file, read by hand from the bytes (RFC 1952).
struct GzipFile {
  unsigned flags = 0;
  std::uint32_t mtime = 0;
  unsigned xfl = 0;
  std::string name;
  std::string deflated;  // the raw deflate data
  std::uint32_t crc = 0;
  std::uint32_t isize = 0;
  size_t trailing = 0;  // bytes after the first member's trailer
};

std::uint32_t le32(const std::string& s, size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
  return v;
}

GzipFile split_gzip(const std::string& bytes) {
  GzipFile g;
  EXPECT_GE(bytes.size(), 18u);
  EXPECT_EQ(bytes.substr(0, 3), std::string("\x1f\x8b\x08", 3));
  g.flags = static_cast<unsigned char>(bytes[3]);
  g.mtime = le32(bytes, 4);
  g.xfl = static_cast<unsigned char>(bytes[8]);
  size_t at = 10;
  if (g.flags & 0x08) {
    const size_t end = bytes.find('\0', at);
    g.name = bytes.substr(at, end - at);
    at = end + 1;
  }
  // Find where the deflate stream ends by inflating it.
  z_stream zs{};
  inflateInit2(&zs, -MAX_WBITS);
  std::string sink(1 << 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + at));
  zs.avail_in = static_cast<uInt>(bytes.size() - at);
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(sink.data());
    zs.avail_out = static_cast<uInt>(sink.size());
    rc = inflate(&zs, Z_NO_FLUSH);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  const size_t end = at + zs.total_in;
  inflateEnd(&zs);
  g.deflated = bytes.substr(at, end - at);
  g.crc = le32(bytes, end);
  g.isize = le32(bytes, end + 4);
  g.trailing = bytes.size() - end - 8;
  return g;
}

std::string inflate_raw(const std::string& deflated) {
  z_stream zs{};
  inflateInit2(&zs, -MAX_WBITS);
  std::string out;
  std::string chunk(1 << 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
  zs.avail_in = static_cast<uInt>(deflated.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk.data());
    zs.avail_out = static_cast<uInt>(chunk.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(chunk.data(), chunk.size() - zs.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  inflateEnd(&zs);
  return out;
}

// Structural equality of two trees: names, attributes in order, text.
void expect_same_tree(pugi::xml_node a, pugi::xml_node b, const std::string& where) {
  ASSERT_EQ(a.type(), b.type()) << where;
  ASSERT_STREQ(a.name(), b.name()) << where;
  ASSERT_STREQ(a.value(), b.value()) << where;
  auto aa = a.first_attribute();
  auto ba = b.first_attribute();
  for (; aa && ba; aa = aa.next_attribute(), ba = ba.next_attribute()) {
    ASSERT_STREQ(aa.name(), ba.name()) << where;
    ASSERT_STREQ(aa.value(), ba.value()) << where << " @" << aa.name();
  }
  ASSERT_EQ(!aa, !ba) << where;
  auto ac = a.first_child();
  auto bc = b.first_child();
  for (; ac && bc; ac = ac.next_sibling(), bc = bc.next_sibling()) {
    expect_same_tree(ac, bc, where + "/" + a.name());
    if (::testing::Test::HasFatalFailure()) return;
  }
  ASSERT_EQ(!ac, !bc) << where;
}

// ---------------------------------------------------------------------------
// Corpus round trip.

// Sets that Live 10 and later wrote are already in the saved form: loading
// and saving them gives the very same bytes. Live 8 and 9 wrote empty
// elements as "<A></A>" and line feeds as "&#xA;", and one Live 12 set holds
// a single-quoted attribute; those come back in the saved form, with the
// same tree.
TEST(LiveSetCorpus, LoadThenSaveKeepsEveryDocument) {
  const std::set<std::string> rewritten = {"L08.1.4_dawtool_live8-patch-markers-noauto.als",
                                           "L09.7.1_dawtool_live9-patch-markers-noauto.als",
                                           "L12.2_owenbush_Broom_Bap.als"};
  TempDir dir;
  const auto sets = corpus_sets();
  ASSERT_GE(sets.size(), 11u);
  for (const auto& set : sets) {
    SCOPED_TRACE(set.filename().string());
    const std::string original = read_als_bytes(set);
    const pugi::xml_document doc = load_als(set);
    const fs::path saved = dir / set.filename().string();
    save_als(doc.document_element(), saved);
    const std::string body = read_als_bytes(saved);
    EXPECT_EQ(body.substr(0, kDecl.size()), kDecl);
    EXPECT_EQ(body.back(), '\n');
    if (rewritten.count(set.filename().string())) {
      EXPECT_NE(body, original);
      const pugi::xml_document again = load_als(saved);
      expect_same_tree(doc, again, "");
      // The saved form is a fixed point.
      save_als(again.document_element(), saved);
      EXPECT_EQ(read_als_bytes(saved), body);
    } else {
      EXPECT_TRUE(body == original) << "first difference at byte "
                                    << std::mismatch(body.begin(), body.end(), original.begin(), original.end()).first -
                                           body.begin();
    }
  }
}

TEST(LiveSetCorpus, SavedFileIsOneGzipMemberAtLevelNineWithNameAndNoTime) {
  TempDir dir;
  const pugi::xml_document doc = load_als(corpus_set("L10.1.7_ununu_a.als"));
  const fs::path saved = dir / fs::path(u8"Mix \u00e9.als");  // made from UTF-8 on every system
  save_als(doc.document_element(), saved);
  const std::string first = read_file(saved);
  const GzipFile g = split_gzip(first);
  EXPECT_EQ(g.flags, 0x08u);  // only FNAME
  EXPECT_EQ(g.name, "Mix \xe9.als");  // ISO 8859-1, as the format wants
  // MTIME (bytes 4-7) is 0, "no time stamp": the same set saves as the same
  // bytes whenever it is saved.
  EXPECT_EQ(first.substr(4, 4), std::string(4, '\0'));
  EXPECT_EQ(g.mtime, 0u);
  save_als(doc.document_element(), saved);
  EXPECT_TRUE(read_file(saved) == first);
  EXPECT_EQ(g.xfl, 2u);
  EXPECT_EQ(g.trailing, 0u);
  const std::string body = serialize_als(doc.document_element());
  EXPECT_EQ(g.deflated, deflate_bytes(body, 9, -MAX_WBITS));
  EXPECT_EQ(g.crc, crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  EXPECT_EQ(g.isize, body.size());
}

// A set of many megabytes is serialised and compressed piece by piece at
// the same time: the file is one member holding the whole text, and a value
// that cannot be written near the end still fails the save with the old file
// kept.
TEST(LiveSetSave, LargeSetIsOneStreamOfTheWholeTextAndFailsLateCleanly) {
  TempDir dir;
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("Ableton");
  for (int i = 0; i < 200000; ++i) {
    pugi::xml_node clip = root.append_child("AudioClip");
    clip.append_attribute("Id").set_value(i);
    clip.append_child("Name").append_attribute("Value").set_value(("clip " + std::to_string(i * 7919)).c_str());
  }
  const std::string body = serialize_als(root);
  ASSERT_GT(body.size(), 8u << 20);  // several pieces
  const fs::path path = dir / "Large.als";
  save_als(root, path);
  const GzipFile g = split_gzip(read_file(path));
  EXPECT_EQ(g.trailing, 0u);
  EXPECT_TRUE(inflate_raw(g.deflated) == body);
  EXPECT_EQ(g.crc, crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  EXPECT_EQ(g.isize, body.size());

  const std::string saved = read_file(path);
  set_val(root.last_child(), "Name", "\x01");
  EXPECT_THROW(save_als(root, path), Error);
  EXPECT_TRUE(read_file(path) == saved);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
}

TEST(LiveSetSave, NameOutsideLatin1IsLeftOutOfTheHeader) {
  TempDir dir;
  const auto doc = xml("<a/>");
  const fs::path saved = dir / fs::path(u8"\u97f3.als");  // a CJK character
  save_als(doc.document_element(), saved);
  const GzipFile g = split_gzip(read_file(saved));
  EXPECT_EQ(g.flags, 0u);
  EXPECT_EQ(read_als_bytes(saved), kDecl + "<a />\n");
}

// ---------------------------------------------------------------------------
// Serialisation rules.

TEST(LiveSetSerialize, WritesTheSavedForm) {
  struct Case {
    const char* in;
    const char* body;  // after the declaration line
  };
  const Case cases[] = {
      // Empty elements carry a blank before "/>"; "<a></a>" is empty too.
      {"<a><b/><c></c><d x=\"1\"/></a>", "<a><b /><c /><d x=\"1\" /></a>\n"},
      // Attribute values escape & < > " and line feed, carriage return, tab.
      {"<a v=\"&amp;&lt;&gt;&quot;'&#10;&#13;&#9;\"/>", "<a v=\"&amp;&lt;&gt;&quot;'&#10;&#13;&#09;\" />\n"},
      // Text escapes only & < >.
      {"<a>x &gt; y &amp; z \"q\" 'a' &#9;</a>", "<a>x &gt; y &amp; z \"q\" 'a' \t</a>\n"},
      // Layout whitespace stays as it was.
      {"<a>\n\t<b />\n\t<c>t</c>\n</a>", "<a>\n\t<b />\n\t<c>t</c>\n</a>\n"},
      // Characters beyond ASCII are written as UTF-8, never as references.
      {"<a n=\"&#233;\">&#x1F3B5;\xc3\xbc</a>", "<a n=\"\xc3\xa9\">\xf0\x9f\x8e\xb5\xc3\xbc</a>\n"},
      // CDATA is text like any other.
      {"<a><![CDATA[1 < 2 & 3]]></a>", "<a>1 &lt; 2 &amp; 3</a>\n"},
      // The reader normalises line ends in text and literal blanks in values.
      {"<a v=\"1\t2\n3\">x\r\ny</a>", "<a v=\"1 2 3\">x\ny</a>\n"},
      // Attribute order is kept.
      {"<a z=\"1\" a=\"2\" m=\"3\"/>", "<a z=\"1\" a=\"2\" m=\"3\" />\n"},
      // Another declaration, a byte-order mark and blanks around the root go.
      {"\xef\xbb\xbf<?xml version='1.0' encoding='utf-8'?>\r\n  <a/>\n\n", "<a />\n"},
  };
  for (const auto& c : cases) {
    const auto doc = xml(c.in);
    EXPECT_EQ(serialize_als(doc.document_element()), kDecl + c.body) << c.in;
    EXPECT_EQ(serialize_als(doc), kDecl + c.body) << "document node: " << c.in;
  }
}

TEST(LiveSetSerialize, AddsTheFinalLineFeedOnlyWhenMissing) {
  auto doc = xml("<a/>");
  EXPECT_EQ(serialize_als(doc.document_element()), kDecl + "<a />\n");
  // A root with a tail of one line feed gets no second one.
  doc.append_child(pugi::node_pcdata).set_value("\n");
  EXPECT_EQ(serialize_als(doc.document_element()), kDecl + "<a />\n");
  doc.last_child().set_value("\n\n");
  EXPECT_EQ(serialize_als(doc.document_element()), kDecl + "<a />\n\n");
  doc.last_child().set_value(" ");
  EXPECT_EQ(serialize_als(doc.document_element()), kDecl + "<a /> \n");
}

TEST(LiveSetSerialize, EditedTreesFollowTheSameRules) {
  auto doc = xml("<a><b/></a>");
  auto b = doc.document_element().child("b");
  b.append_child(pugi::node_pcdata).set_value("");  // empty text: still empty
  EXPECT_EQ(serialize_als(doc), kDecl + "<a><b /></a>\n");
  b.first_child().set_value("<&>");
  EXPECT_EQ(serialize_als(doc), kDecl + "<a><b>&lt;&amp;&gt;</b></a>\n");
  // A deeply nested tree does not exhaust the stack.
  pugi::xml_node n = doc.document_element();
  for (int i = 0; i < 200000; ++i) n = n.append_child("d");
  const std::string deep = serialize_als(doc);
  EXPECT_EQ(deep.size(), kDecl.size() + std::string("<a><b>&lt;&amp;&gt;</b></a>\n").size() + 199999 * 7 + 5);
  EXPECT_TRUE(deep.ends_with("</d></d></a>\n"));
}

TEST(LiveSetSerialize, RefusesWhatXmlCannotCarry) {
  const std::pair<const char*, const char*> cases[] = {
      {"\x01", "U+0001"},
      {"a\x1f", "U+001F"},
      {"\xff", "not UTF-8"},
      {"\xc3", "not UTF-8"},
      {"\xed\xa0\x80", "not UTF-8"},  // an encoded surrogate
      {"\xef\xbf\xbe", "U+FFFE"},
  };
  for (const auto& [value, says] : cases) {
    auto doc = xml("<a><Name Value=\"x\"/></a>");
    set_val(doc.document_element(), "Name", value);
    try {
      serialize_als(doc);
      ADD_FAILURE() << "no error for " << says;
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr(says));
    }
  }
}

// ---------------------------------------------------------------------------
// Saving over existing files.

#ifndef _WIN32
TEST(LiveSetSave, ReplacesTheFileAndKeepsItsPermissions) {
  TempDir dir;
  const fs::path path = dir / "Set.als";
  write_file(path, "old");
  ::chmod(path.c_str(), 0640);
  save_als(xml("<a/>").document_element(), path);
  EXPECT_EQ(read_als_bytes(path), kDecl + "<a />\n");
  struct stat st {};
  ::stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
}
#endif

#ifndef _WIN32
TEST(LiveSetSave, FailureLeavesTheOldFileAsItWas) {
  TempDir dir;
  const fs::path path = dir / "Set.als";
  write_file(path, "old set");
  // A value XML cannot carry fails before anything is written.
  auto bad = xml("<a><Name Value=\"x\"/></a>");
  set_val(bad.document_element(), "Name", "\x02");
  EXPECT_THROW(save_als(bad.document_element(), path), Error);
  EXPECT_EQ(read_file(path), "old set");
  // A folder that cannot be written to: the old file stays, no temporary
  // file is left behind.
  if (::geteuid() != 0) {
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    try {
      save_als(xml("<a/>").document_element(), path);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr(path.string()));
    }
    fs::permissions(dir.path(), fs::perms::owner_all);
    EXPECT_EQ(read_file(path), "old set");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
  }
  // A write that fails half-way (here: the file size limit, which holds for
  // root too): the old file stays, no temporary file is left behind.
  {
    struct rlimit old_limit {};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    small.rlim_cur = 64;
    ::setrlimit(RLIMIT_FSIZE, &small);
    EXPECT_THROW(save_als(load_als(corpus_set("L10.1.7_ununu_a.als")).document_element(), path), Error);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(read_file(path), "old set");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
  }
  // A name at the length limit still saves.
  const std::string long_name(251, 'n');
  save_als(xml("<a/>").document_element(), dir / (long_name + ".als"));
  EXPECT_EQ(read_als_bytes(dir / (long_name + ".als")), kDecl + "<a />\n");
  fs::remove(dir / (long_name + ".als"));
  // A folder in the way of the file.
  fs::create_directory(dir / "Folder.als");
  EXPECT_THROW(save_als(xml("<a/>").document_element(), dir / "Folder.als"), Error);
  EXPECT_THROW(save_als(xml("<a/>").document_element(), dir / "missing" / "Set.als"), Error);
  EXPECT_THROW(save_als(pugi::xml_node(), path), Error);
}
#endif

#ifndef _WIN32
TEST(LiveSetSave, WritesThroughASymbolicLink) {
  TempDir dir;
  write_file(dir / "real.als", "old");
  fs::create_symlink("real.als", dir / "link.als");
  save_als(xml("<a/>").document_element(), dir / "link.als");
  EXPECT_TRUE(fs::is_symlink(dir / "link.als"));
  EXPECT_EQ(read_als_bytes(dir / "real.als"), kDecl + "<a />\n");
}
#endif

// ---------------------------------------------------------------------------
// Reading damaged or foreign files.

TEST(LiveSetLoad, DamagedFilesGiveTypedErrorsWithSentences) {
  TempDir dir;
  const std::string good_xml = kDecl + "<Ableton><LiveSet/></Ableton>\n";
  const std::string gz = gzip_bytes(good_xml);
  std::string flipped = gz;
  flipped[12] = static_cast<char>(flipped[12] ^ 0x55);
  std::string bad_crc = gz;
  bad_crc[gz.size() - 6] = static_cast<char>(bad_crc[gz.size() - 6] ^ 1);

  using Check = std::function<void(const LiveSetReadError&)>;
  const auto is = [](auto* tag) {
    using T = std::remove_pointer_t<decltype(tag)>;
    return Check([](const LiveSetReadError& e) { EXPECT_NE(dynamic_cast<const T*>(&e), nullptr) << e.what(); });
  };
  struct Case {
    const char* name;
    std::string bytes;
    Check type;
    const char* says;
  };
  const Case cases[] = {
      // A Live Set kept as plain XML (for version control) is named as such,
      // with what to do; other files that are not gzip data are no Live Set.
      {"plain.als", good_xml, is(static_cast<LiveSetNotGzipError*>(nullptr)),
       "plain.als is a Live Set stored uncompressed (plain XML): compress it with gzip, keeping its .als name, or "
       "open it in Live and save it."},
      {"plain-bom-crlf.als", "\xEF\xBB\xBF" + kDecl.substr(0, kDecl.size() - 1) + "\r\n<Ableton MajorVersion=\"5\">\r\n<LiveSet/></Ableton>",
       is(static_cast<LiveSetNotGzipError*>(nullptr)), "is a Live Set stored uncompressed (plain XML)"},
      {"premiere.als", kDecl + "<xmeml version=\"4\"/>\n", is(static_cast<LiveSetNotGzipError*>(nullptr)),
       "premiere.als is not a Live Set: it is not a gzipped file."},
      {"text.als", "Ableton", is(static_cast<LiveSetNotGzipError*>(nullptr)), "is not a Live Set: it is not a gzipped file."},
      {"short.als", std::string("\x1f", 1), is(static_cast<LiveSetTruncatedError*>(nullptr)), "ended before"},
      {"cut.als", gz.substr(0, gz.size() / 2), is(static_cast<LiveSetTruncatedError*>(nullptr)),
       "ended before the end-of-stream"},
      {"flipped.als", flipped, is(static_cast<LiveSetDamagedError*>(nullptr)), "damaged"},
      {"crc.als", bad_crc, is(static_cast<LiveSetDamagedError*>(nullptr)), "damaged"},
      {"junk-after.als", gz + "junk", is(static_cast<LiveSetDamagedError*>(nullptr)), "damaged"},
      {"empty-file.als", "", is(static_cast<LiveSetXmlError*>(nullptr)), "empty"},
      {"empty-content.als", gzip_bytes(""), is(static_cast<LiveSetXmlError*>(nullptr)), "empty"},
      {"blank.als", gzip_bytes(kDecl + "\n"), is(static_cast<LiveSetXmlError*>(nullptr)), "no element found"},
      {"malformed.als", gzip_bytes(kDecl + "<a><b></a>"), is(static_cast<LiveSetXmlError*>(nullptr)),
       "not well-formed XML: Opening and ending tag mismatch: b line 2 and a at line 2"},
      {"unclosed.als", gzip_bytes("<a>"), is(static_cast<LiveSetXmlError*>(nullptr)), "not well-formed"},
      {"two-roots.als", gzip_bytes("<a/><b/>"), is(static_cast<LiveSetXmlError*>(nullptr)), "more than one root"},
      {"text-after.als", gzip_bytes("<a/>junk"), is(static_cast<LiveSetXmlError*>(nullptr)), "outside its root"},
      {"text-before.als", gzip_bytes("junk<a/>"), is(static_cast<LiveSetXmlError*>(nullptr)), "outside its root"},
  };
  for (const auto& c : cases) {
    const fs::path path = dir / c.name;
    write_file(path, c.bytes);
    try {
      load_als(path);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const LiveSetReadError& e) {
      c.type(e);
      EXPECT_THAT(e.what(), ::testing::HasSubstr(c.says)) << c.name;
      EXPECT_THAT(e.what(), ::testing::HasSubstr(path.string())) << c.name;
      EXPECT_NE(dynamic_cast<const FatalInputError*>(&e), nullptr);
    }
  }
  EXPECT_THROW(load_als(dir / "missing.als"), LiveSetReadError);
  EXPECT_THROW(load_als(dir.path()), LiveSetReadError);
}

TEST(LiveSetLoad, AcceptsWhatGzipAccepts) {
  TempDir dir;
  const std::string body = kDecl + "<Ableton><LiveSet/></Ableton>\n";
  // Several members, as `cat a.gz b.gz` gives, and zero padding after them.
  const std::string two = gzip_bytes(body.substr(0, 20)) + gzip_bytes(body.substr(20)) + std::string(7, '\0');
  write_file(dir / "two.als", two);
  EXPECT_EQ(read_als_bytes(dir / "two.als"), body);
  EXPECT_STREQ(load_als(dir / "two.als").document_element().first_child().name(), "LiveSet");
}

TEST(LiveSetLoad, RefusesContentBeyondTheSizeBound) {
  const std::string gz = gzip_bytes(std::string(3 << 20, 'a'), 9);
  EXPECT_EQ(gunzip(gz, "big", 4 << 20).size(), size_t{3} << 20);
  try {
    gunzip(gz, "The template", 2 << 20);
    ADD_FAILURE() << "no error";
  } catch (const LiveSetReadError& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("The template unpacks to more than 2 MiB"));
  }
}

// ---------------------------------------------------------------------------
// Settings.

TEST(Settings, GetAndSetValue) {
  auto doc = xml("<r><A Value=\"1\"/><B/><C Value=\"\"/><D><E Value=\"e\"/></D><A Value=\"2\"/></r>");
  const auto r = doc.document_element();
  EXPECT_EQ(get_val(r, "A"), "1");
  EXPECT_EQ(get_val(r, "B"), std::nullopt);  // no Value
  EXPECT_EQ(get_val(r, "C"), "");            // empty Value is text
  EXPECT_EQ(get_val(r, "Z"), std::nullopt);
  EXPECT_EQ(get_val(r, "D/E"), "e");
  EXPECT_EQ(get_val(r, ".//E"), "e");

  EXPECT_TRUE(set_val(r, "A", "3.5"));
  EXPECT_EQ(get_val(r, "A"), "3.5");
  EXPECT_STREQ(r.last_child().attribute("Value").value(), "2");  // only the first
  EXPECT_TRUE(set_val(r, "B", "true"));  // adds the missing attribute
  EXPECT_FALSE(set_val(r, "Z", "x"));    // creates nothing
  EXPECT_FALSE(set_val(r, ".//Nowhere/Z", "x"));
  EXPECT_EQ(serialize_als(doc), kDecl +
                                    "<r><A Value=\"3.5\" /><B Value=\"true\" /><C Value=\"\" /><D><E Value=\"e\" "
                                    "/></D><A Value=\"2\" /></r>\n");
  // The value replaces the old one in its place among the attributes.
  auto two = xml("<r><A x=\"1\" Value=\"v\" y=\"2\"/></r>");
  set_val(two.document_element(), "A", "w");
  EXPECT_EQ(serialize_als(two), kDecl + "<r><A x=\"1\" Value=\"w\" y=\"2\" /></r>\n");
}

TEST(FmtBeats, GeneralFormatWithTenDigits) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "0"},
      {4.0, "4"},
      {0.25, "0.25"},
      {1.0 / 3.0, "0.3333333333"},
      {0.00001, "1e-05"},
      {0.0001, "0.0001"},
      {1234567890.0, "1234567890"},
      {12345678901.0, "1.23456789e+10"},
      {9999999999.6, "1e+10"},
      {-0.0, "-0"},
      {-2.5, "-2.5"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(fmt_beats(value), text) << value;
  EXPECT_EQ(fmt_beats(Rational::of(1, 3)), "0.3333333333");
  EXPECT_EQ(fmt_beats(Rational::of(-7, 2)), "-3.5");
  EXPECT_EQ(fmt_beats(4), "4");
}

// ---------------------------------------------------------------------------
// Set-level questions.

TEST(ReadTempo, FirstReadablePositiveTempoWins) {
  struct Case {
    const char* xml;
    std::optional<double> tempo;
  };
  const Case cases[] = {
      {"<r><Tempo><Manual Value=\"abc\"/></Tempo><Tempo><Manual Value=\"98.5\"/></Tempo></r>", 98.5},
      {"<r><Tempo><Manual Value=\" 120 \"/></Tempo><Tempo><Manual Value=\"90\"/></Tempo></r>", 120.0},
      {"<r><Tempo><Manual/></Tempo><Tempo><Manual Value=\"\"/></Tempo></r>", std::nullopt},
      {"<r><Tempo><X><Manual Value=\"99\"/></X></Tempo></r>", std::nullopt},  // Manual must be a child
      {"<r><Tempo><Manual Value=\"inf\"/></Tempo><Tempo><Manual Value=\"1e400\"/></Tempo></r>", std::nullopt},
      {"<r><Tempo><Manual Value=\"nan\"/></Tempo><Tempo><Manual Value=\"0\"/></Tempo>"
       "<Tempo><Manual Value=\"-5\"/></Tempo><Tempo><Manual Value=\"1.2e2\"/></Tempo></r>",
       120.0},
      {"<Tempo><Manual Value=\"77\"/></Tempo>", 77.0},  // the root itself counts
      {"<r/>", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_tempo(xml(c.xml).document_element()), c.tempo) << c.xml;
    EXPECT_EQ(read_tempo_settings(xml(c.xml).document_element()).tempo, c.tempo) << c.xml;
  }
}

TEST(IsUnopenedImport, EverySampleRefMustCarryThePlaceholders) {
  const std::string good = "<SampleRef><FileRef><OriginalCrc Value=\"0\"/></FileRef><DefaultDuration "
                           "Value=\"3208192\"/></SampleRef>";
  const std::pair<std::string, bool> cases[] = {
      {"<r/>", false},
      {"<r>" + good + "</r>", true},
      {"<r>" + good + good + good + "</r>", true},
      {"<r>" + good +
           "<SampleRef><FileRef><OriginalCrc Value=\"0\"/></FileRef><DefaultDuration Value=\"96000\"/></SampleRef>" +
           good + "</r>",
       false},
      {"<r><SampleRef><FileRef/><DefaultDuration Value=\"3208192\"/></SampleRef></r>", false},
      {"<r><SampleRef><FileRef><OriginalCrc Value=\"0\"/></FileRef><DefaultDuration "
       "Value=\"3208192.0\"/></SampleRef></r>",
       false},
      {"<r><SampleRef><FileRef><OriginalCrc Value=\"12\"/></FileRef><DefaultDuration "
       "Value=\"3208192\"/></SampleRef></r>",
       false},
      {"<r><SampleRef><FileRef><OriginalCrc Value=\"0\"/></FileRef></SampleRef></r>", false},
      // The import writes a file's own length where it can read the file,
      // with a size and checksum of 0; Live writes the real size.
      {"<r>" + good +
           "<SampleRef><FileRef><OriginalFileSize Value=\"0\"/><OriginalCrc Value=\"0\"/></FileRef>"
           "<DefaultDuration Value=\"96000\"/></SampleRef></r>",
       true},
      {"<r><SampleRef><FileRef><OriginalFileSize Value=\"12700844\"/><OriginalCrc Value=\"0\"/></FileRef>"
       "<DefaultDuration Value=\"96000\"/></SampleRef></r>",
       false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_unopened_import(xml(text).document_element()), expected) << text;
  EXPECT_STREQ(VELMORA_SKELETON_DUR, "3208192");
}

TEST(HasTempoAutomation, NeedsTwoDistinctValueTextsOnTheTempoTarget) {
  const auto set = [](const std::string& tempo_target, const std::string& envelopes) {
    return "<r><Tempo><Manual Value=\"120\"/>" + tempo_target + "</Tempo><Envs>" + envelopes + "</Envs></r>";
  };
  const auto env = [](const std::string& id, const std::vector<std::string>& values) {
    std::string e = "<AutomationEnvelope><EnvelopeTarget><PointeeId Value=\"" + id +
                    "\"/></EnvelopeTarget><Automation><Events>";
    for (const auto& v : values) e += "<FloatEvent Time=\"0\" Value=\"" + v + "\"/>";
    return e + "<FloatEvent Time=\"1\"/></Events></Automation></AutomationEnvelope>";
  };
  const std::string target = "<AutomationTarget Id=\"8\"/>";
  const std::pair<std::string, bool> cases[] = {
      {set(target, env("8", {"120", "120", "120"})), false},
      {set(target, env("8", {"120", "90"})), true},
      {set(target, env("8", {"120", "120.0"})), true},  // compared as text
      {set(target, env("9", {"120", "90"}) + env("8", {"120"})), false},
      {set(target, env("8", {"120"}) + env("8", {"60", "70"})), true},
      {set("<AutomationTarget Id=\"\"/>", env("", {"120", "90"})), false},
      {set("", env("8", {"120", "90"})), false},
      // The envelope may come before the tempo it automates.
      {"<r><Envs>" + env("8", {"120", "90"}) + "</Envs><Tempo>" + target + "</Tempo></r>", true},
      // The first Tempo that names a target is the tempo's.
      {"<r><Tempo><AutomationTarget Id=\"\"/></Tempo><Tempo><AutomationTarget Id=\"9\"/></Tempo><Envs>" +
           env("9", {"1", "2"}) + "</Envs></r>",
       true},
      {"<r><Tempo>" + target + "</Tempo><Tempo><AutomationTarget Id=\"9\"/></Tempo><Envs>" + env("9", {"1", "2"}) +
           "</Envs></r>",
       false},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(has_tempo_automation(xml(text).document_element()), expected) << text;
    const TempoSettings both = read_tempo_settings(xml(text).document_element());
    EXPECT_EQ(both.automated, expected) << text;
    // The first Tempo has a readable Manual in every case that has one.
    EXPECT_EQ(both.tempo, text.find("Manual") == std::string::npos ? std::nullopt : std::optional<double>(120.0))
        << text;
  }
}

TEST(LiveSetCorpus, SetLevelQuestions) {
  struct Case {
    const char* file;
    std::optional<double> tempo;
    bool tempo_automation;
  };
  // Tempi and tempo event counts as the corpus index lists them. Live 8
  // keeps no Tempo/Manual: its tempo is the Tempo's own event before the
  // song start (95.3, as dawtool reads it too); Live 9 automates inside the
  // parameter, without an AutomationEnvelope.
  const Case cases[] = {
      {"L08.1.4_dawtool_live8-patch-markers-noauto.als", 95.3, false},
      {"L09.7.1_dawtool_live9-patch-markers-noauto.als", 135.0, false},
      {"L10.1.3_abletoolz_skeleton.als", 174.0, false},
      {"L10.1.7_dawtool_automation-intense.als", 120.0, true},
      {"L10.1.7_dawtool_example-120.als", 119.999992, false},
      {"L10.1.7_ununu_a.als", 120.0, false},
      {"L11.2.10b3_abletoolz_skeleton.als", 172.0, false},
      {"L11.3.21_alex7kom_Project.als", 120.0, false},
      {"L12.0b16_dawtool_L12-automation.als", 120.0, true},
      {"L12.2_owenbush_Broom_Bap.als", 88.0, false},
      {"L12.4.5b10_abletoolz_skeleton.als", 172.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto doc = load_als(corpus_set(c.file));
    const auto root = doc.document_element();
    EXPECT_EQ(read_tempo(root), c.tempo);
    EXPECT_EQ(has_tempo_automation(root), c.tempo_automation);
    const TempoSettings both = read_tempo_settings(root);
    EXPECT_EQ(both.tempo, c.tempo);
    EXPECT_EQ(both.automated, c.tempo_automation);
    EXPECT_FALSE(is_unopened_import(root));  // Live saved every one of them
  }
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

using namespace velmora::testing;

// Text that compresses like a set: words repeating at distances up to a few
// tens of kilobytes, so blocks refer back across their cuts.
std::string set_like_text(size_t size) {
  static const char* const words[] = {"<AudioClip Id=\"", "\" Time=\"", "<Name Value=\"", "Dialog ", "Music ",
                                      "<LoopStart Value=\"", "/>", "</AudioClip>", "\t", "\n"};
  std::string text;
  text.reserve(size + 32);
  std::uint64_t state = 7919;
  while (text.size() < size) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const auto pick = static_cast<size_t>(state >> 60) % std::size(words);
    text += words[pick];
    if (pick < 3) text += std::to_string((state >> 20) % 100000);
  }
  text.resize(size);
  return text;
}

// The member is read back by zlib and by gzip(1) for content sizes around the
// block size: nothing, one byte, one block less or more a byte, exactly one
// and exactly two blocks, and many blocks.
TEST(LiveSetGzip, BlocksJoinIntoOneMemberThatZlibAndGzipRead) {
  if (const auto why = test_support::host_tools_missing()) GTEST_SKIP() << *why;
  constexpr size_t B = LIVE_SET_GZIP_BLOCK;
  const auto gzip = process::find_in_search_path("gzip");
  ASSERT_TRUE(gzip);
  TempDir dir;
  for (const size_t size : {size_t{0}, size_t{1}, B - 1, B, B + 1, 2 * B, 5 * B + 12345}) {
    SCOPED_TRACE(size);
    const std::string content = set_like_text(size);
    const std::string file = live_set_internal::compress_als(content, "Set.als");
    const GzipFile g = split_gzip(file);
    EXPECT_EQ(g.name, "Set.als");
    EXPECT_EQ(g.xfl, 2u);
    EXPECT_EQ(g.trailing, 0u);
    EXPECT_TRUE(inflate_raw(g.deflated) == content);
    EXPECT_EQ(g.crc, crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
    EXPECT_EQ(g.isize, size);
    // Up to one block the member is zlib's single level-9 stream.
    if (size <= B) {
      EXPECT_TRUE(g.deflated == deflate_bytes(content, 9, -MAX_WBITS));
    }
    // Each block refers back into the one before: as small as one stream.
    if (size > B) {
      EXPECT_LT(g.deflated.size(), deflate_bytes(content, 9, -MAX_WBITS).size() * 101 / 100);
    }

    const fs::path path = dir / "Set.als";
    write_file(path, file);
    const auto test = process::run({gzip->string(), "-t", path.string()}, {});
    EXPECT_EQ(test.exit_code, 0);
    const auto out = process::run({gzip->string(), "-dc", path.string()},
                                    {.out = process::Output::capture, .err = process::Output::discard, .time_limit = {}});
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_TRUE(out.out == content);
  }
}

// A pattern element and the values its copies change, as a table: each copy
// saved as text equals the same copy made in the tree.
TEST(LiveSetSerialize, CopiesAreWrittenAsCopiesInTheTreeWouldBe) {
  const auto doc = xml(
      "<Set><Events><Old Id=\"x\"/></Events><Empty/>"
      "<Clip Id=\"0\" Time=\"0\"><Name Value=\"donor &amp; co\"/><Loop><Start Value=\"0\"/><End Value=\"4\"/></Loop>"
      "<Note>text &lt;kept&gt;</Note><Flag Value=\"true\" Other=\"1\"/></Clip></Set>");
  const pugi::xml_node set = doc.document_element();
  const pugi::xml_node pattern = set.child("Clip");
  struct Change {
    const char* path;  // element below the pattern ("" for itself)
    const char* attribute;
    std::string value;
  };
  const std::vector<std::vector<Change>> copies = {
      {{"", "Id", "0"}, {"", "Time", "1.5"}, {"Name", "Value", "a \"quoted\" <name> & \t\n\r"}},
      {{"", "Id", "1"}, {"Loop/End", "Value", "8"}, {"Loop/End", "Value", "9"}, {"Flag", "Other", "2"}},
      {},  // the pattern as it is
      {{"", "Time", "3"}, {"", "Time", "0"}, {"Name", "Value", "donor & co"}},  // set back to its own values
  };
  for (const char* parent_tag : {"Events", "Empty"}) {
    SCOPED_TRACE(parent_tag);
    const pugi::xml_node parent = set.child(parent_tag);
    ElementCopies as_text(pattern);
    pugi::xml_document tree;
    tree.append_copy(set);
    pugi::xml_node tree_parent = tree.document_element().child(parent_tag);
    for (const auto& changes : copies) {
      as_text.add_copy();
      pugi::xml_node copy = tree_parent.append_copy(pattern);
      for (const Change& c : changes) {
        const pugi::xml_node at = *c.path ? find_path(pattern, c.path) : pattern;
        as_text.set(at.attribute(c.attribute), c.value);
        (*c.path ? find_path(copy, c.path) : copy).attribute(c.attribute).set_value(c.value.c_str());
      }
    }
    EXPECT_EQ(as_text.size(), copies.size());
    EXPECT_EQ(as_text.value(0, pattern.attribute("Time")), "1.5");
    EXPECT_EQ(as_text.value(1, find_path(pattern, "Loop/End").attribute("Value")), "9");
    EXPECT_EQ(as_text.value(2, pattern.child("Name").attribute("Value")), "donor & co");
    EXPECT_EQ(serialize_als(set, {{parent, &as_text}}), serialize_als(tree.document_element()));

    // A sibling list shares the pattern and starts empty.
    const ElementCopies none = as_text.sibling();
    EXPECT_EQ(none.size(), 0u);
    EXPECT_EQ(serialize_als(set, {{parent, &none}}), serialize_als(set));
  }

  ElementCopies copies_of(pattern);
  EXPECT_THROW(copies_of.set(pattern.attribute("Id"), "1"), Error);  // no copy started
  copies_of.add_copy();
  EXPECT_THROW(copies_of.set(set.child("Events").child("Old").attribute("Id"), "1"), Error);  // not in the pattern
  copies_of.set(pattern.child("Name").attribute("Value"), "bell \x07");
  EXPECT_THROW(serialize_als(set, {{set.child("Events"), &copies_of}}), Error);
}

}  // namespace
}  // namespace velmora
