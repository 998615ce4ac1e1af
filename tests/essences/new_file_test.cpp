// Output files are created exclusively and never left half-written.
#include <gtest/gtest.h>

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
  fs::create_symlink(dir.path() / "elsewhere.wav", dir.path() / "link.wav");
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
