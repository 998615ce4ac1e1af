// Files created exclusively and files replaced through a temporary file:
// what is refused, what is kept (content, permissions, owner) and what is
// left behind on failure.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/fs/fs.hpp"
#include "tests/support/support.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// How many entries the folder holds.
size_t entries(const TempDir& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}));
}

struct stat stat_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

void replace_with(const fs::path& target, const std::string& content) {
  files::replace_file(target, [&](files::File& f) { f.write(content); });
}

TEST(ReplaceFile, CreatesOrReplacesAndLeavesNothingBeside) {
  TempDir dir;
  replace_with(dir / "new.txt", "first");
  EXPECT_EQ(read_file(dir / "new.txt"), "first");
  replace_with(dir / "new.txt", "second");
  EXPECT_EQ(read_file(dir / "new.txt"), "second");
  EXPECT_EQ(entries(dir), 1u);
}

// The temporary file has the old file's mode while it is written, so a
// private file is never readable by others, not even for a moment.
TEST(ReplaceFile, TheTemporaryFileCarriesTheFinalModeFromTheStart) {
  TempDir dir;
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0664}}) {
    const fs::path target = dir / "set.als";
    write_file(target, "old");
    ::chmod(target.c_str(), mode);
    const mode_t old_umask = ::umask(022);
    mode_t while_writing = 0;
    files::replace_file(target, [&](files::File& f) {
      while_writing = stat_of(f.path()).st_mode & 07777;
      EXPECT_EQ(f.path().parent_path(), target.parent_path());
      f.write("new");
    });
    ::umask(old_umask);
    // Never more open than the final mode (the umask may take bits away
    // until the end), and exactly the old mode afterwards.
    EXPECT_EQ(while_writing & ~mode, 0u) << std::oct << mode;
    EXPECT_EQ(stat_of(target).st_mode & 07777, mode);
    EXPECT_EQ(read_file(target), "new");
  }
}

TEST(ReplaceFile, RefusesWhatIsNotARegularWritableFile) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  fs::create_directory(dir / "folder");
  write_file(dir / "read-only", "keep me");
  ::chmod((dir / "read-only").c_str(), 0444);
  // A link to a device: the device is what would be replaced.
  fs::create_symlink("/dev/null", dir / "null-link");
  struct Case {
    const char* name;
    const char* reason;
  };
  for (const Case& c : {Case{"fifo", "not a regular file"}, Case{"folder", "folder"},
                        Case{"read-only", "read-only"}, Case{"null-link", "not a regular file"}}) {
    bool called = false;
    try {
      files::replace_file(dir / c.name, [&](files::File&) { called = true; });
      ADD_FAILURE() << c.name << ": no error";
    } catch (const files::Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
    }
    EXPECT_FALSE(called) << c.name;
  }
  EXPECT_TRUE(S_ISFIFO(stat_of(dir / "fifo").st_mode));
  EXPECT_TRUE(S_ISCHR(stat_of("/dev/null").st_mode));
  EXPECT_EQ(read_file(dir / "read-only"), "keep me");
  EXPECT_EQ(entries(dir), 4u);
}

TEST(ReplaceFile, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  TempDir dir;
  write_file(dir / "set.als", "old");
  EXPECT_THROW(files::replace_file(dir / "set.als",
                                   [](files::File& f) {
                                     f.write("half");
                                     throw std::runtime_error("disk full");
                                   }),
               std::runtime_error);
  EXPECT_EQ(read_file(dir / "set.als"), "old");
  EXPECT_EQ(entries(dir), 1u);
  EXPECT_THROW(replace_with(dir / "missing" / "set.als", "x"), files::Error);
}

TEST(ReplaceFile, WritesThroughASymbolicLink) {
  TempDir dir;
  write_file(dir / "real.als", "old");
  fs::create_symlink("real.als", dir / "link.als");
  replace_with(dir / "link.als", "new");
  EXPECT_TRUE(fs::is_symlink(dir / "link.als"));
  EXPECT_EQ(read_file(dir / "real.als"), "new");
}

TEST(ReplaceFile, KeepsTheOwnerWhereAllowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  TempDir dir;
  write_file(dir / "set.als", "old");
  ASSERT_EQ(::chown((dir / "set.als").c_str(), 4321, 4322), 0);
  replace_with(dir / "set.als", "new");
  EXPECT_EQ(stat_of(dir / "set.als").st_uid, 4321u);
  EXPECT_EQ(stat_of(dir / "set.als").st_gid, 4322u);
}

TEST(CreateNewFile, NeverOpensWhatExistsAndRemovesWhatIsNotFinished) {
  TempDir dir;
  write_file(dir / "taken", "the user's");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  for (const char* name : {"taken", "dangling", "fifo"}) EXPECT_FALSE(files::create_new_file(dir / name)) << name;
  EXPECT_EQ(read_file(dir / "taken"), "the user's");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  {
    std::optional<files::File> f = files::create_new_file(dir / "half");
    ASSERT_TRUE(f);
    f->write("partial");
  }
  EXPECT_FALSE(fs::exists(dir / "half"));
  std::optional<files::File> f = files::create_new_file(dir / "whole");
  ASSERT_TRUE(f);
  f->write("all of it");
  f->finish();
  f.reset();
  EXPECT_EQ(read_file(dir / "whole"), "all of it");
  EXPECT_THROW(files::create_new_file(dir / "missing" / "x"), files::Error);
}

}  // namespace
}  // namespace velmora
