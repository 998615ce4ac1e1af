// Files read only when they are regular files, files created exclusively,
// files put in place whole without replacing anything, copies, and files
// replaced through a temporary file: what is refused, what is kept (content,
// permissions, owner, times) and what is left behind on failure.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "platform/fs/fs.hpp"
#include "tests/support/support.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

using test_support::FileSizeLimit;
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

// A FIFO would make a plain open wait for a writer forever; a device may
// never end. Each is refused at once with the reason.
TEST(OpenInput, OnlyRegularFilesAreOpened) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo.aaf").c_str(), 0644), 0);
  fs::create_directory(dir / "folder.xml");
  fs::create_symlink(dir / "fifo.aaf", dir / "link-to-fifo.aaf");
  struct Case {
    fs::path path;
    const char* reason;
  };
  for (const Case& c : {Case{dir / "fifo.aaf", "not a regular file"}, Case{dir / "link-to-fifo.aaf", "not a regular file"},
                        Case{"/dev/zero", "not a regular file"}, Case{dir / "folder.xml", "it is a folder"},
                        Case{dir / "missing.xml", "No such file"}}) {
    try {
      (void)files::open_input(c.path);
      ADD_FAILURE() << c.path << ": opened";
    } catch (const files::InputError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.path << ": " << e.what();
    }
    EXPECT_THROW((void)files::read_input(c.path), files::InputError) << c.path;
  }
  // A link to a regular file is read through.
  write_file(dir / "cut.xml", "<xmeml/>");
  fs::create_symlink(dir / "cut.xml", dir / "link.xml");
  EXPECT_EQ(files::read_input(dir / "link.xml"), "<xmeml/>");
  const files::InputFile in = files::open_input(dir / "cut.xml");
  EXPECT_EQ(in.size(), 8u);
  std::uint8_t head[4];
  EXPECT_EQ(in.read_at(2, head), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(head), 4), "meml");
}

bool create_with(const fs::path& target, const std::string& content) {
  return files::create_file(target, [&](files::File& f) { f.write(content); });
}

// The new file appears whole under its name or not at all, and never over
// anything that holds the name, also when that appears while it is written.
TEST(CreateFile, PutsANewFileInPlaceWithoutReplacingAnything) {
  TempDir dir;
  EXPECT_TRUE(create_with(dir / "new.als", "mine"));
  EXPECT_EQ(read_file(dir / "new.als"), "mine");
  write_file(dir / "taken.als", "the user's");
  fs::create_directory(dir / "folder.als");
  fs::create_symlink(dir / "nowhere", dir / "dangling.als");
  for (const char* name : {"new.als", "taken.als", "folder.als", "dangling.als"}) {
    EXPECT_FALSE(create_with(dir / name, "other")) << name;
  }
  EXPECT_EQ(read_file(dir / "new.als"), "mine");
  EXPECT_EQ(read_file(dir / "taken.als"), "the user's");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  // A file that appears at the name while the new one is being written.
  EXPECT_FALSE(files::create_file(dir / "raced.als", [&](files::File& f) {
    f.write("mine");
    write_file(dir / "raced.als", "theirs");
  }));
  EXPECT_EQ(read_file(dir / "raced.als"), "theirs");
  EXPECT_THROW(files::create_file(dir / "failed.als",
                                  [](files::File& f) {
                                    f.write("half");
                                    throw std::runtime_error("disk full");
                                  }),
               std::runtime_error);
  EXPECT_FALSE(fs::exists(dir / "failed.als"));
  EXPECT_EQ(entries(dir), 5u);  // nothing temporary is left
}

// Writers started together on one name: exactly one wins and its content is
// whole.
TEST(CreateFile, OfWritersRacingForOneNameExactlyOneWins) {
  TempDir dir;
  constexpr int kWriters = 8;
  std::atomic<int> ready{0};
  std::atomic<int> won{0};
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back([&, i] {
      const std::string content(100000, static_cast<char>('a' + i));
      ++ready;
      while (ready.load() < kWriters) std::this_thread::yield();
      if (create_with(dir / "set.als", content)) ++won;
    });
  }
  for (std::thread& t : writers) t.join();
  EXPECT_EQ(won.load(), 1);
  const std::string content = read_file(dir / "set.als");
  ASSERT_EQ(content.size(), 100000u);
  EXPECT_EQ(content.find_first_not_of(content.front()), std::string::npos);
  EXPECT_EQ(entries(dir), 1u);
}

TEST(CopyNewFile, CopiesContentPermissionsAndTimesNeverOverAnything) {
  TempDir dir;
  const fs::path source = dir / "take.wav";
  write_file(source, std::string(300000, 'w'));
  ASSERT_EQ(::chmod(source.c_str(), 0640), 0);
  const struct timespec times[2] = {{1000000000, 5}, {1200000000, 7}};
  ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
  const files::InputFile in = files::open_input(source);
  EXPECT_TRUE(files::copy_new_file(in, dir / "copy.wav"));
  // Looked at before it is read, which may set its access time.
  const struct stat copy = stat_of(dir / "copy.wav");
  EXPECT_EQ(read_file(dir / "copy.wav"), read_file(source));
  EXPECT_EQ(copy.st_mode & 07777, 0640u);
  EXPECT_EQ(copy.st_mtim.tv_sec, 1200000000);
  EXPECT_EQ(copy.st_mtim.tv_nsec, 7);
  EXPECT_EQ(copy.st_atim.tv_sec, 1000000000);
  // Something at the name already: nothing is copied and nothing is left.
  write_file(dir / "taken.wav", "the user's");
  EXPECT_FALSE(files::copy_new_file(in, dir / "taken.wav"));
  EXPECT_EQ(read_file(dir / "taken.wav"), "the user's");
  EXPECT_EQ(entries(dir), 3u);
}

// A copy cut short by a full disk (here the file-size limit) never appears,
// under its name or a temporary one.
TEST(CopyNewFile, ACopyThatCannotBeWrittenLeavesNothing) {
  TempDir dir;
  const fs::path source = dir / "in" / "take.wav";
  fs::create_directory(dir / "in");
  fs::create_directory(dir / "out");
  write_file(source, std::string(1 << 20, 'w'));
  const files::InputFile in = files::open_input(source);
  {
    const FileSizeLimit limit(64 << 10);
    try {
      files::copy_new_file(in, dir / "out" / "take.wav");
      ADD_FAILURE() << "copied past the limit";
    } catch (const files::InputError& e) {
      ADD_FAILURE() << "reported as the source's fault: " << e.what();
    } catch (const files::Error& e) {
      EXPECT_NE(std::string(e.what()).find("File too large"), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(fs::is_empty(dir / "out"));
  EXPECT_THROW(files::copy_new_file(in, dir / "missing" / "take.wav"), files::Error);
}

}  // namespace
}  // namespace velmora
