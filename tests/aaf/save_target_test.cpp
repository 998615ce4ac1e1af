// Where an AAF file is saved: an existing file is replaced with its
// permissions and owner kept; what is not a regular writable file is left
// alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/aaf/aaf.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmora;

struct Folder {
  Folder() {
    std::string tmpl = (fs::temp_directory_path() / "velmora-aaf-save-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    path = tmpl;
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void save_empty(const fs::path& path) {
  aaf::File f = aaf::File::create(path);
  f.close();
}

TEST(AafSaveTarget, ReplacesAFileKeepingItsModeAndOwner) {
  Folder dir;
  const fs::path path = dir.path / "Edit.aaf";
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
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator{}), 1);
}

TEST(AafSaveTarget, RefusesWhatIsNotARegularWritableFile) {
  Folder dir;
  ASSERT_EQ(::mkfifo((dir.path / "fifo.aaf").c_str(), 0644), 0);
  std::ofstream(dir.path / "read-only.aaf") << "keep";
  ::chmod((dir.path / "read-only.aaf").c_str(), 0444);
  fs::create_symlink("/dev/null", dir.path / "null.aaf");
  for (const char* name : {"fifo.aaf", "read-only.aaf", "null.aaf"}) {
    try {
      save_empty(dir.path / name);
      ADD_FAILURE() << name << ": saved";
    } catch (const aaf::Error& e) {
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(read_file(dir.path / "read-only.aaf"), "keep");
  struct stat st {};
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  ASSERT_EQ(::lstat((dir.path / "fifo.aaf").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator{}), 3);
}

}  // namespace
