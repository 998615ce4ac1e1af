// Live Sets under hostile and unusual input: content that is not well-formed
// XML, content whose tree would not fit the memory budget, inputs that are
// not regular files, names that would break a report's lines, and targets
// that saving must not replace.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <zlib.h>

#include <gmock/gmock.h>

#include <cstdio>
#include <functional>

#include "test_util.hpp"
#include "velmora/live_set/internal.hpp"

namespace velmora {
namespace {

using namespace velmora::testing;
using ::testing::HasSubstr;

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// The error output goes to `file` while this lives; written() ends that and
// gives what arrived.
class CapturedStderr {
 public:
  explicit CapturedStderr(fs::path file) : file_(std::move(file)) {
    std::fflush(stderr);
#ifdef _WIN32
    saved_ = ::_dup(2);
    const int fd = ::_wopen(file_.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
    ::_dup2(fd, 2);
    ::_close(fd);
#else
    saved_ = ::dup(2);
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
#endif
  }
  ~CapturedStderr() { restore(); }
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;

  std::string written() {
    restore();
    return read_file(file_);
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
#ifdef _WIN32
    ::_dup2(saved_, 2);
    ::_close(saved_);
#else
    ::dup2(saved_, 2);
    ::close(saved_);
#endif
    saved_ = -1;
  }

  fs::path file_;
  int saved_ = -1;
};

// Each of these loaded (and a duplicate attribute was even saved back into
// a file no XML reader accepts); every XML 1.0 reader must refuse them.
TEST(LiveSetLoad, RefusesContentThatIsNotWellFormedXml) {
  struct Case {
    const char* name;
    std::string body;
    const char* says;
  };
  const Case cases[] = {
      {"duplicate-attribute", "<Ableton Id=\"1\" Id=\"2\"/>", "redefined"},
      {"bare-ampersand", "<Ableton><Name Value=\"Kick & Snare\"/></Ableton>", "not well-formed XML"},
      {"lt-in-attribute", "<Ableton><Name Value=\"a<b\"/></Ableton>", "'<'"},
      {"undefined-entity", "<Ableton><Name Value=\"&nbsp;\"/></Ableton>", "nbsp"},
      {"nul-reference", "<Ableton><Name Value=\"&#0;\"/></Ableton>", "not well-formed XML"},
      {"lone-surrogate", "<Ableton><Name Value=\"&#xD800;\"/></Ableton>", "not well-formed XML"},
      {"control-character", "<Ableton><Name Value=\"a\x01" "b\"/></Ableton>", "not well-formed XML"},
      {"control-in-text", "<Ableton>\x1b[31m</Ableton>", "not well-formed XML"},
      {"invalid-utf8", "<Ableton><Name Value=\"\xff\xfe\"/></Ableton>", "not well-formed XML"},
      {"overlong-utf8", "<Ableton><Name Value=\"\xc0\xaf\"/></Ableton>", "not well-formed XML"},
      {"second-declaration", "<Ableton/>\n" + kDecl, "not well-formed XML"},
      {"declaration-inside", "<Ableton>" + kDecl + "</Ableton>", "not well-formed XML"},
      {"bad-name", "<Ableton><1a/></Ableton>", "not well-formed XML"},
      {"comment-with-dashes", "<Ableton><!-- a -- b --></Ableton>", "not well-formed XML"},
      {"cdata-end-in-text", "<Ableton>]]></Ableton>", "not well-formed XML"},
      {"doctype-with-entity", "<!DOCTYPE Ableton [<!ENTITY e \"x\">]><Ableton>&e;</Ableton>",
       "document type declaration"},
      {"foreign-encoding", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><Ableton/>", "encoding"},
      {"mislabelled-declaration", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><Ableton/>", "UTF-16"},
  };
  TempDir dir;
  // Nothing of the check reaches the error output: the sentence is all.
  CapturedStderr errors(dir / "stderr.txt");
  for (const Case& c : cases) {
    const std::string content = (std::string(c.name).find("declaration") == std::string::npos &&
                                 std::string(c.name).find("encoding") == std::string::npos)
                                    ? kDecl + c.body + "\n"
                                    : c.body + "\n";
    const fs::path path = write_gzip(dir / (std::string(c.name) + ".als"), content);
    try {
      load_als(path);
      ADD_FAILURE() << c.name << ": loaded";
    } catch (const LiveSetXmlError& e) {
      EXPECT_THAT(e.what(), HasSubstr(path.string())) << c.name;
      EXPECT_THAT(e.what(), HasSubstr(c.says)) << c.name;
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << c.name;
    }
  }
  EXPECT_EQ(errors.written(), "");
}

// Content of more than a megabyte is checked while it is parsed: the same
// findings, in the same order, as for the small content, and still nothing
// on the error output. Each case is a fault before the padding and the same
// fault with a megabyte and a half of elements in front of its end.
TEST(LiveSetLoad, LargeContentIsRefusedAsSmallContentIs) {
  struct Case {
    const char* name;
    std::string head;  // the padding goes between these two
    std::string tail;
    const char* says;
  };
  const Case cases[] = {
      {"duplicate-attribute", kDecl + "<Ableton Id=\"1\" Id=\"2\">", "</Ableton>\n", "redefined"},
      {"doctype-with-entity", "<!DOCTYPE Ableton [<!ENTITY e \"x\">]><Ableton>", "&e;</Ableton>\n",
       "document type declaration"},
      {"foreign-encoding", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><Ableton>", "</Ableton>\n", "encoding"},
      {"second-root", kDecl + "<Ableton>", "</Ableton><Extra/>\n", "more than one root element"},
      {"text-after-root", kDecl + "<Ableton>", "</Ableton><!-- c --><?pi?>&amp;\n", "text outside its root element"},
      {"lt-in-attribute-late", kDecl + "<Ableton>", "<Name Value=\"a<b\"/></Ableton>\n", "'<'"},
  };
  constexpr int kPadLines = 300000;  // "\n<P/>" each: 1.5 MB
  std::string padding;
  for (int i = 0; i < kPadLines; ++i) padding += "\n<P/>";
  TempDir dir;
  CapturedStderr errors(dir / "stderr.txt");
  const auto refusal = [&](const std::string& content) {
    const fs::path path = write_gzip(dir / "Set.als", content);
    try {
      load_als(path);
    } catch (const LiveSetXmlError& e) {
      return std::string(e.what());
    }
    return std::string("loaded");
  };
  for (const Case& c : cases) {
    const std::string small = refusal(c.head + c.tail);
    const std::string large = refusal(c.head + padding + c.tail);
    EXPECT_THAT(large, HasSubstr(c.says)) << c.name;
    if (std::string(c.name).find("late") == std::string::npos) {
      EXPECT_EQ(large, small) << c.name;
    } else {
      // Found on the line after the padding, the one the small content has
      // its fault on plus the padding's lines.
      EXPECT_THAT(small, HasSubstr("at line 2,")) << c.name;
      EXPECT_THAT(large, HasSubstr("at line " + std::to_string(2 + kPadLines) + ",")) << c.name;
    }
  }
  EXPECT_EQ(errors.written(), "");
}

// Large content is checked while it is unpacked when its gzip trailer tells
// its size: framed so that the trailer tells another size, or cut short, it
// gets the same findings (or the unpacking's own), and a well-formed set
// loads whatever its framing.
TEST(LiveSetLoad, LargeContentIsCheckedAlikeWhateverItsFraming) {
  constexpr int kPadLines = 400000;  // "\n<P/>" each: 2 MB
  std::string padding;
  for (int i = 0; i < kPadLines; ++i) padding += "\n<P/>";
  const std::string good = kDecl + "<Ableton>" + padding + "</Ableton>\n";
  const std::string bad = kDecl + "<Ableton>" + padding + "<Name Value=\"a<b\"/></Ableton>\n";
  const std::string bad_says = "is not well-formed XML: Unescaped '<' not allowed in attributes values at line " +
                               std::to_string(2 + kPadLines) + ",";
  // The last member's trailer tells the size of a set made of several.
  const auto small_first_member = [](const std::string& content) {
    return gzip_bytes(content.substr(0, 100)) + gzip_bytes(content.substr(100));
  };
  const auto small_last_member = [](const std::string& content) {
    return gzip_bytes(content.substr(0, content.size() - 10)) + gzip_bytes(content.substr(content.size() - 10));
  };
  const auto zero_padded = [](const std::string& content) { return gzip_bytes(content) + std::string(64, '\0'); };
  // Cut short, but ending in the whole file's trailer size.
  const auto cut_short = [](const std::string& content) {
    const std::string gz = gzip_bytes(content);
    return gz.substr(0, gz.size() / 2) + gz.substr(gz.size() - 4);
  };
  const std::string kCut =
      "Set.als is incomplete: the compressed file ended before the end-of-stream marker was reached.";
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> frame;
    std::string good_says;  // "" when it loads
    std::string bad_says;
  };
  const Case cases[] = {
      {"one member", [](const std::string& c) { return gzip_bytes(c); }, "", bad_says},
      {"a small first member", small_first_member, "", bad_says},
      {"a small last member", small_last_member, "", bad_says},
      {"zero padding", zero_padded, "", bad_says},
      {"cut short", cut_short, kCut, kCut},
  };
  TempDir dir;
  CapturedStderr errors(dir / "stderr.txt");
  const auto outcome = [&](const std::string& bytes) {
    write_file(dir / "Set.als", bytes);
    try {
      const pugi::xml_document doc = load_als(dir / "Set.als");
      return std::string(doc.document_element().name());
    } catch (const FatalInputError& e) {
      return std::string(e.what());
    }
  };
  for (const Case& c : cases) {
    const std::string loaded = outcome(c.frame(good));
    if (c.good_says.empty()) {
      EXPECT_EQ(loaded, "Ableton") << c.name;
    } else {
      EXPECT_THAT(loaded, HasSubstr(c.good_says)) << c.name;
    }
    EXPECT_THAT(outcome(c.frame(bad)), HasSubstr(c.bad_says)) << c.name;
  }
  EXPECT_EQ(errors.written(), "");
}

// One construct of many megabytes (a clip name, a comment, character data)
// is read whole and checked like any other, in either tree: the long name
// reads back byte for byte, and a fault at its end is found where it
// stands. How the time of such a load grows with the length is measured in
// bench/live_set.
TEST(LiveSetLoad, ConstructsOfManyMegabytesAreReadWhole) {
  constexpr std::size_t k12 = std::size_t{12} << 20;
  constexpr std::size_t k48 = std::size_t{48} << 20;
  const std::string head = "<Ableton><Name Value=\"";
  const auto named = [&](const std::string& name) { return kDecl + head + name + "\"/></Ableton>\n"; };
  // UTF-16, little-endian, with its byte order mark, of ASCII text.
  const auto utf16 = [](const std::string& ascii) {
    std::string out = "\xff\xfe";
    out.reserve(2 * ascii.size() + 2);
    for (const char c : ascii) {
      out += c;
      out += '\0';
    }
    return out;
  };
  const auto repeated = [](std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  // Made one case at a time: together they would take a gigabyte.
  struct Case {
    const char* name;
    std::function<std::string()> content;
    std::function<std::string()> value;  // of the root's Name, or of its T's text
    std::string says;                    // the refusal, "" when it loads
  };
  const Case cases[] = {
      {"12 MiB name", [&] { return named(std::string(k12, 'a')); }, [&] { return std::string(k12, 'a'); }, ""},
      {"48 MiB name", [&] { return named(std::string(k48, 'a')); }, [&] { return std::string(k48, 'a'); }, ""},
      {"12 MiB name of '>'", [&] { return named(std::string(k12, '>')); }, [&] { return std::string(k12, '>'); }, ""},
      {"12 MiB name in UTF-16",
       [&] {
         return utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n" + head + std::string(k12, 'a') +
                      "\"/></Ableton>\n");
       },
       [&] { return std::string(k12, 'a'); }, ""},
      {"12 MiB comment",
       [&] { return kDecl + "<Ableton><!--" + repeated("a-", k12 / 2) + "a--><Name Value=\"after\"/></Ableton>\n"; },
       [] { return std::string("after"); }, ""},
      {"12 MiB of character data",
       [&] { return kDecl + "<Ableton><T><![CDATA[" + std::string(k12, ']') + "x]]></T></Ableton>\n"; },
       [&] { return std::string(k12, ']') + "x"; }, ""},
      // On line 2, at the column after the head and the name.
      {"12 MiB name ending in '<'", [&] { return named(std::string(k12, 'a') + "<"); }, [] { return std::string(); },
       "is not well-formed XML: Unescaped '<' not allowed in attributes values at line 2, column " +
           std::to_string(head.size() + k12 + 1) + "."},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const fs::path path = dir / "Long.als";
    write_file(path, gzip_bytes(c.content(), 1));
    const std::string expected = c.value();
    for (const AlsTree tree : {AlsTree::whole, AlsTree::for_reading}) {
      const char* tree_name = tree == AlsTree::whole ? "whole" : "for reading";
      try {
        const pugi::xml_document doc = load_als(path, nullptr, tree);
        const pugi::xml_node root = doc.document_element();
        const std::string value = root.child("Name") ? root.child("Name").attribute("Value").value()
                                                      : root.child("T").text().get();
        EXPECT_EQ(c.says, "") << c.name << ", " << tree_name << ": loaded";
        EXPECT_EQ(value.size(), expected.size()) << c.name << ", " << tree_name;
        EXPECT_TRUE(value == expected) << c.name << ", " << tree_name;
      } catch (const LiveSetXmlError& e) {
        EXPECT_NE(c.says, "") << c.name << ", " << tree_name << ": " << e.what();
        EXPECT_EQ(e.what(), path.string() + " " + c.says) << c.name << ", " << tree_name;
      }
    }
  }
}

// A load reads the one file it opened. Here another file is renamed over
// the path just after the load has opened it, the moment at which an
// export of a set being replaced could otherwise read its tree from one
// file and take the check's verdict from the other: whichever reader of the
// load comes later, it reads the file opened, and that file alone is
// refused or read.
TEST(LiveSetLoad, ReadsTheOneFileItOpened) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows refuses to rename a file over one that is open, so no load can meet a replaced set there";
#endif
  const std::string good = kDecl + "<Ableton><Name Value=\"good\"/></Ableton>\n";
  // The tree's parser takes these; the check refuses them.
  const std::string damaged = kDecl + "<Ableton><Name Value=\"damaged\" Value=\"x\"/></Ableton>\n";
  const std::string text_after = kDecl + "<Ableton><Name Value=\"damaged\"/></Ableton>&amp;\n";
  struct Case {
    const char* name;
    std::string opened;
    std::string renamed_over;
    std::string says;  // "" when the set loads, as the opened file: Name "good"
  };
  const Case cases[] = {
      {"good over damaged", damaged, good, "Attribute Value redefined"},
      {"good over text after the root", text_after, good, "text outside its root element"},
      {"damaged over good", good, damaged, ""},
  };
  enum class Load { whole, for_reading, and_read };
  TempDir dir;
  const fs::path path = dir / "Set.als";
  const fs::path other = dir / "Other.als";
  int opened = 0;
  live_set_internal::set_opened_hook = [&](const fs::path& at) {
    if (at == path && opened++ == 0) fs::rename(other, path);
  };
  for (const Case& c : cases) {
    for (const Load load : {Load::whole, Load::for_reading, Load::and_read}) {
      const std::string what = std::string(c.name) + ", load " + std::to_string(static_cast<int>(load));
      write_gzip(path, c.opened);
      write_gzip(other, c.renamed_over);
      opened = 0;
      std::string name;
      try {
        pugi::xml_document doc;
        if (load == Load::and_read) {
          load_als_and_read(path, doc, [&] { name = doc.document_element().child("Name").attribute("Value").value(); });
        } else {
          doc = load_als(path, nullptr, load == Load::whole ? AlsTree::whole : AlsTree::for_reading);
          name = doc.document_element().child("Name").attribute("Value").value();
        }
        EXPECT_EQ(c.says, "") << what << ": loaded";
        EXPECT_EQ(name, "good") << what;
      } catch (const LiveSetXmlError& e) {
        EXPECT_THAT(e.what(), HasSubstr(c.says)) << what;
        EXPECT_NE(c.says, "") << what << ": " << e.what();
      }
      EXPECT_EQ(opened, 1) << what << ": the file is opened once";
    }
  }
  live_set_internal::set_opened_hook = nullptr;
}

// One bound on nesting for every load, whichever tree it builds: 1000
// levels load (the root element is the first), 1001 and the 200,000 of a
// hostile set are refused in one sentence.
TEST(LiveSetLoad, RefusesElementsNestedTooDeep) {
  const auto nested = [](int levels) {
    std::string s = kDecl + "<Ableton><LiveSet>";
    for (int i = 2; i < levels; ++i) s += "<D>";
    for (int i = 2; i < levels; ++i) s += "</D>";
    return s + "</LiveSet></Ableton>\n";
  };
  TempDir dir;
  const fs::path path = dir / "Deep.als";
  const std::string says = path.string() + " is not a Live Set: its elements nest more than 1000 levels deep.";
  for (const int levels : {1000, 1001, 200000}) {
    write_gzip(path, nested(levels));
    const std::vector<std::pair<const char*, std::function<void()>>> loads = {
        {"whole", [&] { (void)load_als(path, nullptr, AlsTree::whole); }},
        {"for reading", [&] { (void)load_als(path, nullptr, AlsTree::for_reading); }},
        {"and read",
         [&] {
           pugi::xml_document doc;
           load_als_and_read(path, doc, [] {});
         }},
        {"content", [&] { (void)parse_als_xml(nested(levels), path.string()); }},
    };
    for (const auto& [name, load] : loads) {
      try {
        load();
        EXPECT_EQ(levels, 1000) << name << ", " << levels << " levels: loaded";
      } catch (const LiveSetXmlError& e) {
        EXPECT_NE(levels, 1000) << name << ": " << e.what();
        EXPECT_EQ(e.what(), says) << name << ", " << levels << " levels";
      }
    }
  }
}

// What well-formed XML allows, and Live or a hand edit may produce, loads.
TEST(LiveSetLoad, AcceptsWellFormedVariants) {
  struct Case {
    const char* name;
    std::string content;
    const char* value;  // the `Value` of the root's first child
  };
  const Case cases[] = {
      {"crlf", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Ableton>\r\n\t<Name Value=\"x\" />\r\n</Ableton>\r\n",
       "x"},
      {"bom", "\xef\xbb\xbf" + kDecl + "<Ableton><Name Value=\"\xc3\xa9\" /></Ableton>\n", "\xc3\xa9"},
      {"references", kDecl + "<Ableton><Name Value=\"&amp;&lt;&gt;&quot;&apos;&#233;&#x1F3B5;\" /></Ableton>\n",
       "&<>\"'\xc3\xa9\xf0\x9f\x8e\xb5"},
      {"latin1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Ableton><Name Value=\"\xe9\" /></Ableton>\n",
       "\xc3\xa9"},
      {"no-declaration", "<Ableton><Name Value=\"x\" /><!-- note --><?pi data?></Ableton>", "x"},
      {"namespaces-ignored", kDecl + "<Ableton><x:Name Value=\"y\" /></Ableton>\n", "y"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const fs::path path = write_gzip(dir / (std::string(c.name) + ".als"), c.content);
    try {
      const auto doc = load_als(path);
      const pugi::xml_node first = doc.document_element().find_child(
          [](pugi::xml_node n) { return n.type() == pugi::node_element; });
      EXPECT_STREQ(first.attribute("Value").value(), c.value) << c.name;
    } catch (const LiveSetReadError& e) {
      ADD_FAILURE() << c.name << ": " << e.what();
    }
  }
}

// The tree costs many times the content (a run of empty elements sixteen
// times); a load is refused, naming the file, before that tree is built.
TEST(LiveSetLoad, RefusesATreeBeyondTheMemoryBudget) {
  std::string run = "<Ableton>";
  for (int i = 0; i < 100000; ++i) run += "<a/>";
  run += "</Ableton>";
  try {
    parse_als_xml(run, "Huge.als", 1 << 20);
    ADD_FAILURE() << "no error";
  } catch (const LiveSetReadError& e) {
    EXPECT_STREQ(e.what(), "Huge.als is too large to load: its element tree would take more than 1 MiB of memory.");
  }
  // The same content within a budget that holds it.
  const auto doc = parse_als_xml(run, "Huge.als", 64 << 20);
  EXPECT_EQ(std::distance(doc.document_element().begin(), doc.document_element().end()), 100000);
  // Every corpus set loads within the default budget with room to spare:
  // the largest one would still load with a budget of 8 times its size.
  const auto largest = read_als_bytes(corpus_set("L12.2_owenbush_Broom_Bap.als"));
  EXPECT_NO_THROW(parse_als_xml(largest, "largest", largest.size() * 8));
}

// Runs `refuse` in a child process, whose peak memory is its own: 0 when it
// returned true (it was refused as the test means) and the peak grew by
// less than `limit` bytes meanwhile, 1 when it grew more, 2 when it was not
// refused.
#ifndef _WIN32
int refused_within(std::uint64_t limit, const std::function<bool()>& refuse) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    struct rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    const bool refused = refuse();
    struct rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    const auto grown = static_cast<std::uint64_t>(after.ru_maxrss - before.ru_maxrss) * 1024;  // in KiB
    ::_exit(!refused ? 2 : grown < limit ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Refusing content beyond the size bound holds the bound about once, never
// a second, larger buffer beside it.
TEST(LiveSetLoad, RefusingOversizedContentCostsTheBoundOnce) {
  constexpr std::uint64_t bound = std::uint64_t{128} << 20;
  const std::string gz = gzip_bytes(std::string(bound + (16 << 20), '\0'), 1);
  EXPECT_EQ(refused_within(bound + bound / 4,
                           [&] {
                             try {
                               gunzip(gz, "big", bound);
                             } catch (const LiveSetReadError&) {
                               return true;
                             }
                             return false;
                           }),
            0)
      << "peak memory beyond 1.25 times the bound";
}

// A gzip member of `copies` times `chunk` zero bytes, made cheaply: the
// chunk is deflated once up to a full flush, which leaves nothing for the
// next to refer back to, and those bytes repeat. Its trailer states `isize`
// (and no real checksum), whatever the content is, as a crafted file may.
std::string zero_bomb(std::size_t chunk, int copies, std::uint32_t isize) {
  const std::string block = deflate_bytes(std::string(chunk, '\0'), 9, -15, Z_FULL_FLUSH);
  std::string gz("\x1f\x8b\x08\0\0\0\0\0\0\xff", 10);
  for (int i = 0; i < copies; ++i) gz += block;
  gz += std::string("\x03\0", 2);  // an empty final block
  gz += std::string(4, '\0');        // the checksum
  for (int i = 0; i < 4; ++i) gz += static_cast<char>((isize >> (8 * i)) & 0xFF);
  return gz;
}

// A gzip bomb unpacks far past the size bound from a few megabytes. Whatever
// its trailer says (a believable size, the size of its last member only),
// it is refused holding a small part of the bound, never the bound itself
// (measured in a child process, whose peak memory is its own).
TEST(LiveSetLoad, AGzipBombIsRefusedHoldingASmallPartOfTheBound) {
  TempDir dir;
  constexpr std::size_t chunk = std::size_t{64} << 20;
  constexpr int copies = 18;  // 1152 MiB, past the 1024 MiB bound
  std::string members;
  const std::string member = gzip_bytes(std::string(chunk, '\0'), 1);
  for (int i = 0; i < copies; ++i) members += member;
  write_file(dir / "members.als", members);
  write_file(dir / "lying trailer.als", zero_bomb(chunk, copies, 1000));
  for (const char* name : {"members.als", "lying trailer.als"}) {
    const int outcome = refused_within(std::uint64_t{256} << 20, [&] {
      try {
        load_als(dir / name);
      } catch (const LiveSetReadError& e) {
        return std::string(e.what()).find("unpacks to more than 1024 MiB") != std::string::npos;
      }
      return false;
    });
    EXPECT_NE(outcome, 2) << name << ": not refused for its size";
    EXPECT_EQ(outcome, 0) << name << ": 256 MiB or more held while refusing";
  }
}
#endif

// A set whose trailer cannot tell its size (here one of several members)
// and that runs past what is kept without it is unpacked again into a
// buffer of the size then known: all of it arrives, byte for byte.
TEST(LiveSetLoad, ALargeSetOfSeveralMembersIsReadWhole) {
  std::string content;
  content.reserve((std::size_t{70} << 20) + 64);
  for (std::size_t i = 0; content.size() < (std::size_t{70} << 20); ++i) content += std::to_string(i) + ' ';
  const std::string first = content.substr(0, content.size() - 100);
  const std::string last = content.substr(content.size() - 100);
  EXPECT_EQ(gunzip(gzip_bytes(first, 1) + gzip_bytes(last, 1), "two members"), content);
  // The same content beyond a smaller bound is refused.
  EXPECT_THROW(gunzip(gzip_bytes(first, 1) + gzip_bytes(last, 1), "two members", std::uint64_t{66} << 20),
               LiveSetReadError);
}

#ifndef _WIN32
TEST(LiveSetLoad, RefusesWhatIsNotARegularFileAtOnce) {
  TempDir dir;
  const fs::path fifo = dir / "fifo.als";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // Without the check this would wait for a writer forever.
  for (const fs::path& path : {fifo, fs::path("/dev/null"), fs::path("/dev/zero")}) {
    try {
      load_als(path);
      ADD_FAILURE() << path << ": loaded";
    } catch (const LiveSetReadError& e) {
      EXPECT_THAT(e.what(), HasSubstr(path.string() + " cannot be opened: it is not a regular file")) << path;
    }
    EXPECT_THROW(read_als_bytes(path), LiveSetReadError) << path;
  }
}
#endif

TEST(LiveSetLoad, NamesInSentencesAreEscaped) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows file names cannot hold line feeds or escape characters";
#endif
  TempDir dir;
  const std::string name = "Set\nWARNING: \x1b[31mfake\x7f\xff.als";
  const fs::path path = write_gzip(dir / name, "<Ableton><a></Ableton>");
  try {
    load_als(path);
    ADD_FAILURE() << "no error";
  } catch (const LiveSetXmlError& e) {
    const std::string what = e.what();
    EXPECT_THAT(what, HasSubstr("Set\\nWARNING: \\x1b[31mfake\\x7f\\xff.als is not well-formed XML"));
    EXPECT_EQ(what.find('\n'), std::string::npos);
    EXPECT_EQ(what.find('\x1b'), std::string::npos);
  }
}

// ---------------------------------------------------------------------------
// Saving.

#ifndef _WIN32
TEST(LiveSetSave, RefusesTargetsThatAreNotRegularWritableFiles) {
  TempDir dir;
  const auto doc = xml("<Ableton />");
  ASSERT_EQ(::mkfifo((dir / "fifo.als").c_str(), 0644), 0);
  write_file(dir / "read-only.als", "keep");
  ::chmod((dir / "read-only.als").c_str(), 0444);
  fs::create_symlink("/dev/null", dir / "null.als");
  struct Case {
    const char* name;
    const char* says;
  };
  for (const Case& c : {Case{"fifo.als", "it is not a regular file"}, Case{"read-only.als", "it is read-only"},
                        Case{"null.als", "it is not a regular file"}}) {
    try {
      save_als(doc.document_element(), dir / c.name);
      ADD_FAILURE() << c.name << ": saved";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()),
                "The Live Set " + (dir / c.name).string() + " cannot be written: " + c.says + ".");
    }
  }
  struct stat st {};
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  ASSERT_EQ(::stat((dir / "fifo.als").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(read_file(dir / "read-only.als"), "keep");
}
#endif

#ifndef _WIN32
TEST(LiveSetSave, KeepsThePrivateModeAndTheOwner) {
  TempDir dir;
  const fs::path path = dir / "Private.als";
  write_file(path, "old");
  ::chmod(path.c_str(), 0600);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(path.c_str(), 4321, 4322), 0);
  }
  save_als(xml("<Ableton />").document_element(), path);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  if (root) {
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
  }
  EXPECT_EQ(read_als_bytes(path), kDecl + "<Ableton />\n");
}
#endif

}  // namespace
}  // namespace velmora
