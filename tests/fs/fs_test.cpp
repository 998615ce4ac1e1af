// Files read only when they are regular files, files created exclusively,
// files put in place whole without replacing anything, copies, and files
// replaced through a temporary file: what is refused, what is kept (content,
// permissions, owner, times) and what is left behind on failure; files read
// and written at offsets, file times, and names beyond ASCII and beyond
// Windows' 260 characters. Permission bits, owners, FIFOs and symbolic links
// are POSIX matters, tested there only.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fs/fs.hpp"
#include "platform/utf8/utf8.hpp"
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
  const files::InputFile in = files::open_input(file);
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
      files::open_input(dir / c.name);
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
  const files::InputFile in = files::open_input(file);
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
    back.resize(files::open_input(name).read_at(0, back));
    EXPECT_EQ(std::string(back.begin(), back.end()), "second");
  }
}

#ifndef _WIN32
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
#endif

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
  std::vector<const char*> taken = {"new.als", "taken.als", "folder.als"};
  // A link that leads nowhere holds the name too, where links can be made.
  if (!test_support::make_symlink(dir / "nowhere", dir / "dangling.als")) taken.push_back("dangling.als");
  for (const char* name : taken) EXPECT_FALSE(create_with(dir / name, "other")) << name;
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
  EXPECT_EQ(entries(dir), taken.size() + 1);  // nothing temporary is left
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

#ifndef _WIN32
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
#endif

// A copy cut short by a full disk (here the file-size limit) never appears,
// under its name or a temporary one.
TEST(CopyNewFile, ACopyThatCannotBeWrittenLeavesNothing) {
  if (const auto why = FileSizeLimit::unavailable()) GTEST_SKIP() << *why;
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

// A folder that cannot be made is said of the folder that refused it: the
// nearest one that exists, however many are missing below it. The errors
// are handed in, as a read-only file system or a refusal cannot be had here
// for a process that may write anywhere.
TEST(CreateFolders, ARefusalNamesTheFolderThatRefused) {
  TempDir dir;
  struct Case {
    std::errc error;
    fs::path folder;
    std::string reason;
  };
  const std::string named = "the folder '" + utf8::printable_path(dir.path()) + "'";
  // A file where a folder belongs is named, whatever the system said.
  const fs::path file = dir.write("Cut", "not a folder");
  const std::string not_a_folder = "'" + utf8::printable_path(file) + "' is a file, not a folder";
  const Case cases[] = {
      {std::errc::not_a_directory, file / "Samples" / "Imported", not_a_folder},
      {std::errc::file_exists, file, not_a_folder},
      {std::errc::read_only_file_system, file / "Media", not_a_folder},
      {std::errc::read_only_file_system, dir / "Cut.fcpxmld", named + " is on a read-only file system"},
      {std::errc::read_only_file_system, dir / "a" / "b" / "Media", named + " is on a read-only file system"},
      {std::errc::permission_denied, dir / "Cut Media", named + " may not be written (Permission denied)"},
      {std::errc::no_space_on_device, dir / "Cut Media", "No space left on device"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(files::folder_refusal(c.folder, std::make_error_code(c.error)), c.reason) << c.folder;
  }
}

// The hidden files of a folder, by name.
std::vector<std::string> hidden_files(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The list of a process that still runs is never taken back, not even by
// another operation of the same process; one that ended normally is gone,
// and the files it named are the caller's. (What a killed process leaves is
// taken back: the command line's tests kill imports for that.)
TEST(Journal, AListInUseIsNeverTakenBackAndOneEndedIsGone) {
  TempDir dir;
  const fs::path project = dir / "Project";
  std::optional<files::Journal> running = files::Journal::start(project);
  ASSERT_TRUE(fs::is_directory(project));
  ASSERT_TRUE(files::create_file(project / "take.wav", [](files::File& f) { f.write("RIFF"); }));
  fs::create_directories(project / "Samples");
  files::PendingFile pending = files::PendingFile::create(project / "Samples");
  pending.file().write("half");
  const std::vector<std::string> lists = hidden_files(project);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_TRUE(lists[0].starts_with(".velmora-") && lists[0].ends_with(".journal")) << lists[0];

  { const files::Journal second = files::Journal::start(project); }
  EXPECT_EQ(read_file(project / "take.wav"), "RIFF");
  EXPECT_TRUE(fs::exists(pending.path()));
  EXPECT_EQ(hidden_files(project), lists);

  running.reset();
  EXPECT_TRUE(hidden_files(project).empty());
  { const files::Journal next = files::Journal::start(project); }
  EXPECT_EQ(read_file(project / "take.wav"), "RIFF");
  EXPECT_TRUE(fs::exists(pending.path()));
}

TEST(CreateFolders, MakesWhatIsMissingAndAcceptsWhatExists) {
  TempDir dir;
  files::create_folders(dir / "a" / "b");
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b"));
  files::create_folders(dir / "a" / "b");
  write_file(dir / "file", "x");
  try {
    files::create_folders(dir / "file");
    ADD_FAILURE() << "a file taken for a folder";
  } catch (const files::Error& e) {
    EXPECT_STREQ(e.what(), "a file of that name is in the way");
  }
}

// Names Windows changes or keeps for devices, whatever system they are
// written on, and names it takes as they are.
TEST(UnportableName, TrailingSpaceOrDotAndDeviceNamesAreRefused) {
  const std::string space = "Windows drops the space at the end of a file name";
  const std::string dot = "Windows drops the dot at the end of a file name";
  const auto device = [](const char* name) {
    return "Windows keeps the name " + std::string(name) + " for a device, whatever the extension";
  };
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"trail2.xml ", space},
      {"cut.aaf.", dot},
      {".", dot},
      {"..", dot},
      {"CON.aaf", device("CON")},
      {"con", device("CON")},
      {"Nul.xml", device("NUL")},
      {"prn.tar.gz", device("PRN")},
      {"aux .fcpxmld", device("AUX")},
      {"COM1.als", device("COM1")},
      {"lpt9.aaf", device("LPT9")},
      // Taken as they are.
      {"cut.aaf", std::nullopt},
      {" lead.aaf", std::nullopt},
      {"CONSOLE.aaf", std::nullopt},
      {"econ.aaf", std::nullopt},
      {"COM0.aaf", std::nullopt},
      {"COM10.aaf", std::nullopt},
      {"LPT.aaf", std::nullopt},
      {"S\xc3\xbc\xc3\x9f.xml", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [name, reason] : cases) {
    EXPECT_EQ(files::unportable_name(name), reason) << "'" << name << "'";
  }
}

}  // namespace
}  // namespace velmora
