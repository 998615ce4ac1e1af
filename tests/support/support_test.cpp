// The shared test support: the dump parser against literals Python itself
// printed (repr of a str), a small dump nested by indentation, and the
// temporary and current folders put back however a test ends.
#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/support/dump.hpp"
#include "tests/support/support.hpp"

namespace velmora::test_support {
namespace {

struct LiteralCase {
  std::string literal;  // as Python 3 repr() prints it
  std::string decoded;  // the text's UTF-8 bytes
};

TEST(DumpLiterals, DecodeAsPythonWroteThem) {
  const std::vector<LiteralCase> cases = {
      {"'plain'", "plain"},
      {R"("it's")", "it's"},
      {R"('a"b\'c')", "a\"b'c"},
      {R"('tab\there\nnl')", "tab\there\nnl"},
      {R"('\x01\x7f')", "\x01\x7f"},
      {R"('\x80')", "\xc2\x80"},
      {"'\xc3\xa9'", "\xc3\xa9"},
      {R"('\u200b')", "\xe2\x80\x8b"},
      {R"('\U000e0001')", "\xf3\xa0\x80\x81"},
      {R"('back\\slash')", "back\\slash"},
  };
  for (const LiteralCase& c : cases) {
    EXPECT_EQ(unquote(c.literal), c.decoded) << c.literal;
    // Inside a line: the position moves past the closing quote.
    const std::string line = "x=" + c.literal + " rest";
    std::size_t i = 2;
    EXPECT_EQ(unquote(line, i), c.decoded);
    EXPECT_EQ(line.substr(i), " rest") << c.literal;
  }
}

TEST(DumpLines, TokensFieldsAndNesting) {
  const std::vector<std::string> lines = {
      "MOB CompositionMob 'Cut \\'A\\'' urn:x usage=Usage_TopLevel",
      "  SLOT TimelineMobSlot id=1 name=\"A1\" rate=48000/1 origin=0 phys=1",
      "    Sequence kind=Sound len=10 components=1",
      "",
      "      SourceClip kind=Sound len=10 start=0 -> ['a b', {'k': 'v w'}] slot 1",
      "  SLOT TimelineMobSlot id=2 name=None rate=25/1 origin=0 phys=None",
      "SUMMARY ident=1",
  };
  const std::vector<DumpLine> flat = parse_dump(lines);
  ASSERT_EQ(flat.size(), lines.size());
  EXPECT_EQ(flat[2].depth, 2);
  EXPECT_EQ(flat[2].text, "Sequence kind=Sound len=10 components=1");
  EXPECT_EQ(flat[0].tokens(), (std::vector<std::string>{"MOB", "CompositionMob", "Cut 'A'", "urn:x", "usage=Usage_TopLevel"}));
  EXPECT_EQ(flat[4].tokens(), (std::vector<std::string>{"SourceClip", "kind=Sound", "len=10", "start=0", "->",
                                                        "['a b', {'k': 'v w'}]", "slot", "1"}));

  const std::vector<DumpLine> tree = dump_tree(lines);
  ASSERT_EQ(tree.size(), 2u);
  EXPECT_EQ(tree[0].cls(), "MOB");
  ASSERT_EQ(tree[0].children.size(), 2u);
  const DumpLine& slot = tree[0].children[0];
  EXPECT_EQ(dump_field(slot.text, "rate"), "48000/1");
  EXPECT_EQ(dump_quoted_field(slot.text, "name"), "A1");
  EXPECT_EQ(dump_quoted_field(tree[0].children[1].text, "name"), std::nullopt);
  EXPECT_EQ(dump_field(slot.text, "missing"), std::nullopt);
  ASSERT_EQ(slot.children.size(), 1u);
  ASSERT_EQ(slot.children[0].children.size(), 1u);
  EXPECT_EQ(slot.children[0].children[0].cls(), "SourceClip");
  EXPECT_EQ(tree[1].text, "SUMMARY ident=1");
}

TEST(DumpFiles, EssenceLinesOfACorpusDump) {
  // Values as the dump beside the file shows them.
  const auto dump = dump_path(corpus_path("aaf/generated/full_512.aaf"));
  EXPECT_EQ(dump.filename(), "full_512.dump.txt");
  const std::vector<DumpedEssence> essences = dumped_essences(dump);
  ASSERT_EQ(essences.size(), 2u);
  EXPECT_EQ(essences[0].size, 192000u);
  EXPECT_EQ(essences[0].first_hex, "0000d701ad0380054e071609");
  EXPECT_TRUE(essences[0].mob.starts_with("urn:smpte:umid:060a2b34."));
  EXPECT_EQ(dumped_essence_count(dump), 2u);
  EXPECT_EQ(dumped_essence_count(corpus_path("aaf/real/broken/one_clip.dump.txt")), std::nullopt);
}

TEST(TempDirTest, RemovedWithReadOnlyFoldersInside) {
  fs::path kept;
  {
    TempDir dir;
    kept = dir.path();
    const fs::path file = dir.write("a/b/c.txt", "text");
    EXPECT_EQ(read_file(file), "text");
    fs::permissions(dir / "a/b", fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(dir / "a", fs::perms::owner_read | fs::perms::owner_exec);
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(Files, ReadWriteAndMissingFiles) {
  TempDir dir;
  const std::vector<std::uint8_t> bytes = {0, 1, 0xff, '\n', 'x'};
  write_file(dir / "b", bytes);
  EXPECT_EQ(read_bytes(dir / "b"), bytes);
  write_file(dir / "b", "one\ntwo\n");  // replaces, never appends
  EXPECT_EQ(read_lines(dir / "b"), (std::vector<std::string>{"one", "two"}));
  EXPECT_THROW(read_file(dir / "missing"), std::runtime_error);
  EXPECT_THROW(write_file(dir / "no such folder" / "f", "x"), std::runtime_error);
}

TEST(CurrentFolderTest, ReturnsAlsoWhenTheTestThrows) {
  const fs::path before = fs::current_path();
  TempDir dir;
  try {
    CurrentFolder here(dir.path());
    EXPECT_EQ(fs::current_path(), fs::canonical(dir.path()));
    throw std::runtime_error("failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(fs::current_path(), before);
}

TEST(RunProgram, ArgumentsReachTheProgramUnchangedWithoutAShell) {
#ifdef _WIN32
  // The system's own programs are POSIX ones here; the process tests' child
  // program stands in.
  const std::string child = program_path("velmora-test-child").string();
  const process::Result r = run_program({child, "args", "a b", "%PATH%", "'q'", "&dir"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "[a b]\r\n[%PATH%]\r\n['q']\r\n[&dir]\r\n");
  EXPECT_EQ(run_program({child, "exit", "3"}).exit_code, 3);
#else
  const process::Result r = run_program({"printf", "%s|", "a b", "$HOME", "'q'", ";ls"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "a b|$HOME|'q'|;ls|");
  const process::Result failed = run_program({"sh", "-c", "echo oops >&2; exit 3"});
  EXPECT_EQ(failed.exit_code, 3);
  EXPECT_EQ(failed.err, "oops\n");
#endif
  EXPECT_THROW(run_program({"velmora-no-such-program"}), process::Error);
}

}  // namespace
}  // namespace velmora::test_support
