// Output files are created exclusively and never left half-written.
#include <gtest/gtest.h>

#include <algorithm>

#include "support.hpp"
#include "velmora/essences/essences.hpp"
#include "velmora/essences/internal.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using essences_internal::NewFile;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

TEST(NewFile, WritesAndKeepsTheFileOnCommit) {
  TempDir dir;
  const fs::path path = dir.path() / "take.wav";
  std::optional<NewFile> f = NewFile::create(path);
  ASSERT_TRUE(f);
  f->write(bytes_of("RIFF"));
  f->write(bytes_of(std::string(3 << 20, 'x')));
  f->commit();
  f.reset();
  EXPECT_EQ(read_file(path), "RIFF" + std::string(3 << 20, 'x'));
}

TEST(NewFile, NeverOpensAnExistingName) {
  TempDir dir;
  const fs::path file = dir.path() / "take.wav";
  write_file(file, "the user's");
  EXPECT_FALSE(NewFile::create(file));
  EXPECT_EQ(read_file(file), "the user's");

  fs::create_directory(dir.path() / "folder.wav");
  EXPECT_FALSE(NewFile::create(dir.path() / "folder.wav"));

  // A link, even one to nothing, is a name that exists: nothing is created
  // at its target.
  if (const auto why = test_support::make_symlink(dir.path() / "elsewhere.wav", dir.path() / "link.wav")) {
    GTEST_SKIP() << *why;
  }
  EXPECT_FALSE(NewFile::create(dir.path() / "link.wav"));
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere.wav"));
}

TEST(NewFile, AnUncommittedFileIsRemoved) {
  TempDir dir;
  const fs::path path = dir.path() / "half.wav";
  {
    std::optional<NewFile> f = NewFile::create(path);
    ASSERT_TRUE(f);
    f->write(bytes_of("partial"));
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_FALSE(fs::exists(path));
}

// Sample bytes are copied from the AAF file by the kernel where source and
// target lie at the same place within a page and through a buffer where a
// header shifts them; both must give the source's bytes, across the 32 MiB
// windows in which write-back is started and up to the source's end.
TEST(NewFile, CopiesARangeOfAnotherFileAfterWhatWasWritten) {
  constexpr std::size_t kMiB = 1 << 20;
  constexpr std::size_t kSourceSize = 34 * kMiB + 123;
  TempDir dir;
  std::string source(kSourceSize, '\0');
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>((i * 2654435761u) >> 13);
  write_file(dir.path() / "source.aaf", source);
  const files::InputFile source_file = files::open_input(dir.path() / "source.aaf");

  struct Case {
    const char* what;
    std::size_t written_before;
    std::uint64_t offset;
    std::uint64_t length;
    std::uint64_t copied;
  };
  const Case cases[] = {
      {"after a WAV header", 44, 4096, 5 * kMiB + 3, 5 * kMiB + 3},
      {"a short run after a header", 44, 3 * 4096 + 5, 700000, 700000},
      {"both at page starts", 0, 8192, 3 * kMiB, 3 * kMiB},
      {"same place within the page", 12, 4096 + 12, 2 * kMiB + 7, 2 * kMiB + 7},
      {"across a window, shifted", 44, 0, 33 * kMiB, 33 * kMiB},
      {"across a window, same place", 56, 56, 33 * kMiB + 5, 33 * kMiB + 5},
      {"source ends early, shifted", 44, kSourceSize - 1000, 5000, 1000},
      {"source ends early, same place", 0, kSourceSize - 123 - 4096, 10000, 4096 + 123},
      {"from the source's end", 44, kSourceSize, 100, 0},
      {"nothing asked", 44, 4096, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = dir.path() / "take.wav";
    std::optional<NewFile> f = NewFile::create(path);
    ASSERT_TRUE(f);
    const std::string before(c.written_before, 'h');
    f->write(bytes_of(before));
    EXPECT_EQ(f->copy_from(source_file, c.offset, c.length), c.copied);
    // Read before commit: the bytes are there, the flush is not under test.
    const std::string got = read_file(path);
    const auto from = static_cast<std::size_t>(std::min<std::uint64_t>(c.offset, kSourceSize));
    const std::string want = before + source.substr(from, static_cast<std::size_t>(c.copied));
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
    f.reset();  // uncommitted: removed
  }
}

TEST(NewFile, AFolderThatIsMissingIsAnErrorWithItsName) {
  TempDir dir;
  try {
    NewFile::create(dir.path() / "missing" / "take.wav");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("take.wav"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace velmora
