// Files created exclusively and files replaced through a temporary file:
// what is refused, what is kept (content, permissions, owner) and what is
// left behind on failure; files read and written at offsets, file times, and
// names beyond ASCII and beyond Windows' 260 characters. Permission bits,
// owners, FIFOs and symbolic links are POSIX matters, tested there only.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <stdexcept>
#include <vector>

#include "platform/fs/fs.hpp"
#include "platform/utf8/utf8.hpp"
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

#ifndef _WIN32
struct stat stat_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}
#endif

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
#ifndef _WIN32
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

#endif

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

#ifndef _WIN32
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

#endif

TEST(CreateNewFile, NeverOpensWhatExistsAndRemovesWhatIsNotFinished) {
  TempDir dir;
  write_file(dir / "taken", "the user's");
  fs::create_directory(dir / "folder");
  std::vector<const char*> names = {"taken", "folder"};
#ifndef _WIN32
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  names.insert(names.end(), {"dangling", "fifo"});
#endif
  for (const char* name : names) EXPECT_FALSE(files::create_new_file(dir / name)) << name;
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

#ifdef _WIN32
TEST(ReplaceFile, RefusesAFolderAndAReadOnlyFile) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  write_file(dir / "read-only", "kept");
  fs::permissions(dir / "read-only", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  for (const auto& [name, reason] : {std::pair{"folder", "it is a folder"}, std::pair{"read-only", "it is read-only"}}) {
    try {
      replace_with(dir / name, "new");
      ADD_FAILURE() << name << " was replaced";
    } catch (const files::Error& e) {
      EXPECT_EQ(std::string(e.what()), reason) << name;
    }
  }
  EXPECT_EQ(read_file(dir / "read-only"), "kept");
  EXPECT_EQ(entries(dir), 2u);
}
#endif

TEST(InputFile, ReadsAtOffsetsAndLessOnlyAtTheEnd) {
  TempDir dir;
  const fs::path file = dir.write("data.bin", "0123456789");
  const files::InputFile in = files::InputFile::open(file);
  EXPECT_EQ(in.size(), 10u);
  struct Case {
    std::uint64_t offset;
    std::size_t want;
    std::string got;
  };
  for (const Case& c : {Case{0, 4, "0123"}, Case{6, 4, "6789"}, Case{8, 4, "89"}, Case{10, 4, ""}, Case{99, 1, ""}}) {
    std::vector<std::uint8_t> buffer(c.want);
    const std::size_t n = in.read_at(c.offset, buffer);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n)), c.got) << c.offset;
  }
}

TEST(InputFile, RefusesAFolderAndNamesWhatIsMissing) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  struct Case {
    const char* name;
    const char* reason;
  };
  std::vector<Case> cases = {{"folder", "it is a folder"}, {"missing.als", "No such file or directory"}};
#ifndef _WIN32
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  cases.push_back({"fifo", "it is not a regular file (a device, FIFO or socket)"});
#endif
  for (const Case& c : cases) {
    try {
      files::InputFile::open(dir / c.name);
      ADD_FAILURE() << c.name << " was opened";
    } catch (const files::Error& e) {
      EXPECT_EQ(std::string(e.what()), c.reason) << c.name;
    }
  }
}

TEST(OutputFile, WritesOutOfOrderAndCutsToTheSizeGiven) {
  TempDir dir;
  const fs::path file = dir.write("out.bin", "an older and longer content than the new one");
  files::OutputFile out = files::OutputFile::create(file);
  const std::string tail = "world", head = "hello ";
  out.write_at(6, std::span(reinterpret_cast<const std::uint8_t*>(tail.data()), tail.size()));
  out.write_at(0, std::span(reinterpret_cast<const std::uint8_t*>(head.data()), head.size()));
  out.start_write_back(0, 11);
  out.finish(11);
  EXPECT_EQ(read_file(file), "hello world");
  EXPECT_THROW(files::OutputFile::create(dir / "missing" / "out.bin"), files::Error);
}

TEST(CopyFileTimes, TheCopyGetsTheModificationTime) {
  TempDir dir;
  const fs::path from = dir.write("from.wav", "a");
  const fs::path to = dir.write("to.wav", "a");
  const auto when = fs::last_write_time(from) - std::chrono::hours(24 * 400);
  fs::last_write_time(from, when);
  files::copy_file_times(from, to);
  EXPECT_EQ(fs::last_write_time(to), when);
  EXPECT_THROW(files::copy_file_times(dir / "missing.wav", to), files::Error);
}

// The name std::filesystem needs to make a folder this deep on Windows,
// where it passes names to the system as they are (the platform layer adds
// the \\?\ prefix itself); the path itself elsewhere.
fs::path long_form(const fs::path& path) {
#ifdef _WIN32
  return fs::path(LR"(\\?\)" + fs::absolute(path).lexically_normal().make_preferred().native());
#else
  return path;
#endif
}

// A project in a folder of non-ASCII names, 300 characters deep: past
// MAX_PATH, which Windows refuses without the \\?\ prefix.
TEST(LongAndNonAsciiPaths, EveryOperationReachesTheFile) {
  TempDir dir;
  fs::path folder = dir.path();
  while (folder.native().size() < 300) folder /= utf8::to_path("Projekt Übersicht – 音声 " + std::to_string(folder.native().size()));
  fs::create_directories(long_form(folder));
  const fs::path file = folder / utf8::to_path("Tonspur ÄÖÜ ♪.wav");

  std::optional<files::File> created = files::create_new_file(file);
  ASSERT_TRUE(created);
  created->write("first");
  created->finish();
  created.reset();
  EXPECT_FALSE(files::create_new_file(file));

  files::replace_file(file, [](files::File& f) { f.write("second"); });
  const files::InputFile in = files::InputFile::open(file);
  std::vector<std::uint8_t> bytes(16);
  bytes.resize(in.read_at(0, bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "second");

  const fs::path other = folder / utf8::to_path("Kopie ÄÖÜ ♪.wav");
  files::OutputFile out = files::OutputFile::create(other);
  out.write_at(0, bytes);
  out.finish(bytes.size());
  files::copy_file_times(file, other);

  // Both names are there, each with its content: as the platform layer sees
  // them (std::filesystem itself does not reach past MAX_PATH on Windows).
  for (const fs::path& name : {file, other}) {
    EXPECT_FALSE(files::create_new_file(name)) << utf8::from_path(name.filename());
    std::vector<std::uint8_t> back(16);
    back.resize(files::InputFile::open(name).read_at(0, back));
    EXPECT_EQ(std::string(back.begin(), back.end()), "second");
  }
}

}  // namespace
}  // namespace velmora
