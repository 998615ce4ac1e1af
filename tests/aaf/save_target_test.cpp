// Where an AAF file is saved: an existing file is replaced with its
// permissions and owner kept; what is not a regular writable file is left
// alone.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <fstream>
#include <initializer_list>

#include "platform/aaf/aaf.hpp"
#include "tests/support/support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmora;

using test_support::TempDir;
using test_support::read_file;

void save_empty(const fs::path& path) {
  aaf::File f = aaf::File::create(path);
  f.close();
}

// Saving to each of `names` in `dir` is refused with an error naming the file.
void expect_each_refused(const fs::path& dir, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    try {
      save_empty(dir / name);
      ADD_FAILURE() << name << ": saved";
    } catch (const aaf::Error& e) {
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
  }
}

#ifndef _WIN32
TEST(AafSaveTarget, ReplacesAFileKeepingItsModeAndOwner) {
  TempDir dir;
  const fs::path path = dir.path() / "Edit.aaf";
  std::ofstream(path) << "old";
  ::chmod(path.c_str(), 0600);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(path.c_str(), 4321, 4322), 0);
  }
  save_empty(path);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  if (root) {
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
  }
  EXPECT_NO_THROW(aaf::File::open(path));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
}
#endif

#ifndef _WIN32
TEST(AafSaveTarget, RefusesWhatIsNotARegularWritableFile) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.aaf").c_str(), 0644), 0);
  std::ofstream(dir.path() / "read-only.aaf") << "keep";
  ::chmod((dir.path() / "read-only.aaf").c_str(), 0444);
  fs::create_symlink("/dev/null", dir.path() / "null.aaf");
  expect_each_refused(dir.path(), {"fifo.aaf", "read-only.aaf", "null.aaf"});
  EXPECT_EQ(read_file(dir.path() / "read-only.aaf"), "keep");
  struct stat st {};
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  ASSERT_EQ(::lstat((dir.path() / "fifo.aaf").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 3);
}
#endif

#ifdef _WIN32
// Windows has no modes, owners, FIFOs or devices in folders: a file is
// replaced, and a folder or a read-only file is refused.
TEST(AafSaveTarget, ReplacesAFileAndRefusesAFolderOrAReadOnlyFile) {
  TempDir dir;
  std::ofstream(dir.path() / "Edit.aaf") << "old";
  save_empty(dir.path() / "Edit.aaf");
  EXPECT_NO_THROW(aaf::File::open(dir.path() / "Edit.aaf"));
  fs::create_directory(dir.path() / "folder.aaf");
  std::ofstream(dir.path() / "read-only.aaf") << "keep";
  fs::permissions(dir.path() / "read-only.aaf", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  expect_each_refused(dir.path(), {"folder.aaf", "read-only.aaf"});
  EXPECT_EQ(read_file(dir.path() / "read-only.aaf"), "keep");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 3);
}
#endif

}  // namespace
