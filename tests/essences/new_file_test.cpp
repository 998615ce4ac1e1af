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

// Everything in `dir`, by name.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Until commit() the bytes sit in a hidden temporary file beside the name:
// a process killed while writing leaves no short file under it.
TEST(NewFile, TakesItsNameOnlyWhenCommitted) {
  TempDir dir;
  const fs::path path = dir.path() / "take.wav";
  NewFile f = NewFile::create(path);
  f.write(bytes_of("RIFF"));
  f.write(bytes_of(std::string(3 << 20, 'x')));
  EXPECT_FALSE(fs::exists(path));
  const std::vector<std::string> while_written = names_in(dir.path());
  ASSERT_EQ(while_written.size(), 1u);
  EXPECT_TRUE(while_written[0].starts_with(".velmora-") && while_written[0].ends_with(".tmp")) << while_written[0];
  EXPECT_EQ(f.path(), dir.path() / while_written[0]);
  EXPECT_EQ(f.commit([]() -> fs::path { throw std::logic_error("the name was free"); }), path);
  EXPECT_EQ(read_file(path), "RIFF" + std::string(3 << 20, 'x'));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"take.wav"});
}

// A name that something holds by the time the file is complete (a file, a
// folder, a link even to nothing) is passed over for the next one; what
// holds it stays as it was.
TEST(NewFile, NeverTakesANameThatExists) {
  TempDir dir;
  write_file(dir.path() / "take.wav", "the user's");
  fs::create_directory(dir.path() / "take 2.wav");
  const bool linked = !test_support::make_symlink(dir.path() / "elsewhere.wav", dir.path() / "take 3.wav");
  if (!linked) write_file(dir.path() / "take 3.wav", "another's");  // no links on this system
  const std::vector<fs::path> names = {dir.path() / "take 2.wav", dir.path() / "take 3.wav",
                                       dir.path() / "take 4.wav"};
  std::size_t asked = 0;
  NewFile f = NewFile::create(dir.path() / "take.wav");
  f.write(bytes_of("new"));
  const fs::path put = f.commit([&] { return names.at(asked++); });
  EXPECT_EQ(put, dir.path() / "take 4.wav");
  EXPECT_EQ(read_file(put), "new");
  EXPECT_EQ(read_file(dir.path() / "take.wav"), "the user's");
  EXPECT_TRUE(fs::is_directory(dir.path() / "take 2.wav"));
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere.wav"));
}

TEST(NewFile, AnUncommittedFileIsRemoved) {
  TempDir dir;
  {
    NewFile f = NewFile::create(dir.path() / "half.wav");
    f.write(bytes_of("partial"));
    EXPECT_TRUE(fs::exists(f.path()));
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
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
    std::optional<NewFile> f = NewFile::create(dir.path() / "take.wav");
    const std::string before(c.written_before, 'h');
    f->write(bytes_of(before));
    EXPECT_EQ(f->copy_from(source_file, c.offset, c.length), c.copied);
    // Read before commit: the bytes are there, the flush is not under test.
    const std::string got = read_file(f->path());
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
