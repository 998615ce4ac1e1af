// Locating the converter, its start options and the cancel token.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#endif

#include <chrono>
#include <thread>

#include "support.hpp"
#include "velmora/essences/essences.hpp"
#include "velmora/essences/internal.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::SearchPathGuard;
using testing_support::TempDir;
using testing_support::write_file;

// The converter's file name on this system.
const std::string kFfmpeg = std::string("ffmpeg") + VELMORA_EXE_SUFFIX;

void put_program(const fs::path& file, bool executable) {
  fs::create_directories(file.parent_path());
  write_file(file, "#!/bin/sh\nexit 0\n");
  fs::permissions(file, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
}

// Children for the cancel token: one that runs until it is ended, one that
// ends at once, and the status a terminated child reports.
#ifdef _WIN32
std::vector<std::string> runs_until_ended() {
  return {test_support::program_path("velmora-test-child").string(), "wait"};
}
std::vector<std::string> ends_at_once() { return {test_support::program_path("velmora-test-child").string(), "exit", "0"}; }
constexpr int kTerminated = 1;  // TerminateProcess's exit code
#else
std::vector<std::string> runs_until_ended() { return {"/bin/sleep", "30"}; }
std::vector<std::string> ends_at_once() { return {"/bin/true"}; }
constexpr int kTerminated = -SIGTERM;
#endif

class FindFfmpeg : public testing::Test {
 protected:
  TempDir dir_;
  fs::path resources_ = dir_.path() / "Velmora.app" / "Contents" / "Resources";
  fs::path program_dir_ = dir_.path() / "Velmora.app" / "Contents" / "MacOS";
  fs::path search_dir_ = dir_.path() / "search";
};

TEST_F(FindFfmpeg, ResourceFolderThenProgramFolderThenSearchPath) {
  SearchPathGuard only_ours(search_dir_.string());
  put_program(resources_ / kFfmpeg, true);
  put_program(program_dir_ / kFfmpeg, true);
  put_program(search_dir_ / kFfmpeg, true);
  EXPECT_EQ(essences_internal::find_ffmpeg_in(resources_, program_dir_), resources_ / kFfmpeg);
  fs::remove(resources_ / kFfmpeg);
  EXPECT_EQ(essences_internal::find_ffmpeg_in(resources_, program_dir_), program_dir_ / kFfmpeg);
  EXPECT_EQ(essences_internal::find_ffmpeg_in(std::nullopt, program_dir_), program_dir_ / kFfmpeg);
  fs::remove(program_dir_ / kFfmpeg);
  EXPECT_EQ(essences_internal::find_ffmpeg_in(resources_, program_dir_), search_dir_ / kFfmpeg);
  EXPECT_EQ(essences_internal::find_ffmpeg_in(std::nullopt, std::nullopt), search_dir_ / kFfmpeg);
}

TEST_F(FindFfmpeg, CandidatesThatCannotRunArePassedOver) {
  SearchPathGuard only_ours(search_dir_.string());
#ifndef _WIN32
  put_program(program_dir_ / kFfmpeg, false);  // not executable (Windows has no such bit)
#endif
  fs::create_directories(resources_ / kFfmpeg);  // a folder
  put_program(search_dir_ / kFfmpeg, true);
  EXPECT_EQ(essences_internal::find_ffmpeg_in(resources_, program_dir_), search_dir_ / kFfmpeg);
  fs::remove(search_dir_ / kFfmpeg);
  EXPECT_EQ(essences_internal::find_ffmpeg_in(resources_, program_dir_), std::nullopt);
}

TEST_F(FindFfmpeg, NeverTheFolderTheUserStandsIn) {
  // The test program was started by an absolute path; pretend a user stands
  // in a folder holding a program named ffmpeg, with nothing on the path.
  const fs::path here = dir_.path() / "here";
  put_program(here / kFfmpeg, true);
  SearchPathGuard nothing("");
  std::optional<fs::path> found;
  {
    const test_support::CurrentFolder stand(here);
    found = find_ffmpeg();
  }
  EXPECT_EQ(found, std::nullopt);
}

TEST(FindFfmpegProgramFolder, IsTheRunningProgramsOwnFolder) {
  // Without a converter beside the test program, PATH decides; the program's
  // folder is the one the operating system reports.
  TempDir dir;
  put_program(dir.path() / kFfmpeg, true);
  SearchPathGuard only(dir.path().string());
  ASSERT_FALSE(fs::exists(fs::path(VELMORA_BIN_DIR) / kFfmpeg));
  EXPECT_EQ(find_ffmpeg(), dir.path() / kFfmpeg);
  EXPECT_EQ(essences_internal::find_ffmpeg_in(std::nullopt, process::executable_path()->parent_path()), dir.path() / kFfmpeg);
}

TEST(ResourceFolder, OnlyInsideAnApplicationBundle) {
  EXPECT_EQ(essences_internal::resource_dir_of("/Applications/Velmora.app/Contents/MacOS/Velmora"),
            fs::path("/Applications/Velmora.app/Contents/Resources"));
  EXPECT_EQ(essences_internal::resource_dir_of("/usr/local/bin/velmora"), std::nullopt);
  EXPECT_EQ(essences_internal::resource_dir_of("/opt/Velmora/Contents/MacOS/Velmora"), std::nullopt);
  EXPECT_EQ(essences_internal::resource_dir_of("velmora"), std::nullopt);
}

TEST(ProcKw, NullInputAndNoWindowFlagOnlyOnWindows) {
  const process::Options o = essences_internal::proc_kw();
#ifdef _WIN32
  EXPECT_EQ(o.windows_creation_flags, 0x08000000u);
#else
  EXPECT_EQ(o.windows_creation_flags, 0u);
#endif
  EXPECT_EQ(o.out, process::Output::discard);
  EXPECT_EQ(o.err, process::Output::discard);
  EXPECT_FALSE(o.time_limit);
}

TEST(Constants, ChunkAndLayouts) {
  EXPECT_EQ(essences_internal::CHUNK, 1048576u);
  EXPECT_EQ(essences_internal::FF_LAYOUT.size(), 11u);
}

TEST(CancelToken, CancelSetsTheFlagAndTerminatesTheStoredProcess) {
  CancelToken token;
  EXPECT_FALSE(token.cancelled());
  EXPECT_EQ(token.proc(), nullptr);
  auto p = process::Process::start(runs_until_ended(), {});
  token.set_proc(p);
  EXPECT_EQ(token.proc(), p);
  std::thread other([&] { token.cancel(); });
  other.join();
  EXPECT_TRUE(token.cancelled());
  EXPECT_EQ(p->wait().exit_code, kTerminated);
  token.set_proc(nullptr);
  token.cancel();  // again, with nothing stored: harmless
  EXPECT_TRUE(token.cancelled());
}

// Ended by the signal: left alone, the sleep would end 30 seconds later
// with 0.
TEST(CancelToken, AProcessStoredAfterTheCancelIsTerminatedAtOnce) {
  CancelToken token;
  token.cancel();
  auto p = process::Process::start(runs_until_ended(), {});
  token.set_proc(p);
  EXPECT_EQ(p->wait().exit_code, kTerminated);
}

TEST(CancelToken, AnEndedProcessIsNotSignalled) {
  CancelToken token;
  auto p = process::Process::start(ends_at_once(), {});
  token.set_proc(p);
  EXPECT_EQ(p->wait().exit_code, 0);
  token.cancel();  // the stored process was reaped: no signal goes anywhere
  EXPECT_FALSE(p->terminate());
}

TEST(CancelToken, CancelRacingStartAndStoreIsNeverLost) {
  // However the cancel falls against start and store, the run ends by the
  // signal (the delays only spread where it falls).
  for (int i = 0; i < 30; ++i) {
    CancelToken token;
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(i * 150));
      token.cancel();
    });
    auto p = process::Process::start(runs_until_ended(), {});
    token.set_proc(p);
    canceller.join();
    EXPECT_EQ(p->wait().exit_code, kTerminated);
    token.set_proc(nullptr);
  }
}

}  // namespace
}  // namespace velmora
