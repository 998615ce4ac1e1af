#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gmpxx.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "velmora/live_set/live_set.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

TEST(BeatsToFrames, ConvertsExactlyAndRoundsHalfToEven) {
  struct Case {
    double beats, bpm;
    std::int64_t fps, expected;
  };
  const Case cases[] = {
      {8.0, 120.0, 48000, 192000},
      {16.0, 120.0, 48000, 384000},
      {0.0, 120.0, 48000, 0},
      {-1.0, 120.0, 48000, -24000},
      {1.0, 98.5, 48000, 29239},          // 29238.578...
      {0.1, 120.0, 48000, 2400},          // 0.1 is a hair above 1/10: still 2400
      {1.0 / 96000.0, 60.0, 48000, 0},    // exactly half a frame above 0: ties to even
      {3.0 / 96000.0, 60.0, 48000, 2},    // 1.5 frames: ties to even (2)
      {1.0, 120.0, 25, 12},               // 12.5 frames at 25 fps: ties to even (12)
  };
  for (const auto& c : cases) {
    EXPECT_EQ(beats_to_frames(c.beats, c.bpm, c.fps), c.expected) << c.beats << " @ " << c.bpm;
  }
}

// GMP's exact rationals as the reference: every double is a binary fraction,
// so beats x 60 x fps / bpm is one exact value, rounded half to even.
std::optional<std::int64_t> exact_frames(double beats, double bpm, std::int64_t fps) {
  // Through 64-bit words: a long is 32 bits on Windows.
  const mpq_class value = mpq_class(beats) * 60 * mpz_from_int64(fps) / mpq_class(bpm);
  mpz_class floor, rem;
  mpz_fdiv_qr(floor.get_mpz_t(), rem.get_mpz_t(), value.get_num_mpz_t(), value.get_den_mpz_t());
  const int twice = cmp(mpz_class(rem * 2), value.get_den());
  if (twice > 0 || (twice == 0 && mpz_odd_p(floor.get_mpz_t()))) floor += 1;
  return to_int64(floor);
}

TEST(BeatsToFrames, AgreesWithExactArithmeticAcrossMagnitudes) {
  // Whole beats and grid fractions as sets hold them, thirds and tenths that
  // doubles cannot hold exactly, halves of a frame, values near the 64-bit
  // edge and far beyond it, tempi from tiny to huge.
  const double beats_list[] = {0.0,    -0.0,     1.0,         2.0,     -1.0,   0.1,     1.0 / 3.0, 0.25,
                               998.0,  -7.5,     123456.789,  1e-300,  1e-9,   4e-324,  1e15,      -1e15,
                               0x1p60, 0x1p62,   9.2e18,      1e300,   -1e300, 0x1p-40, 1.0 / 96000.0, 3.0 / 96000.0};
  const double bpm_list[] = {120.0, 98.5, 60.0, 33.333, 0.001, 1e-300, 4e-324, 999.999, 1e300, 0x1p-60};
  const std::int64_t fps_list[] = {1, 24, 25, 48000, 192000, 0, -48000, 1000000007};
  for (const double beats : beats_list) {
    for (const double bpm : bpm_list) {
      for (const std::int64_t fps : fps_list) {
        const std::optional<std::int64_t> expected = exact_frames(beats, bpm, fps);
        if (expected) {
          EXPECT_EQ(beats_to_frames(beats, bpm, fps), *expected) << beats << " beats @ " << bpm << " x " << fps;
        } else {
          EXPECT_THROW(beats_to_frames(beats, bpm, fps), Error) << beats << " beats @ " << bpm << " x " << fps;
        }
      }
    }
  }
}

TEST(BeatsToFrames, RefusesValuesThatCannotBeFrames) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_THROW(beats_to_frames(inf, 120.0, 48000), Error);
  EXPECT_THROW(beats_to_frames(std::nan(""), 120.0, 48000), Error);
  EXPECT_THROW(beats_to_frames(1.0, 0.0, 48000), Error);
  EXPECT_THROW(beats_to_frames(1.0, -120.0, 48000), Error);
  EXPECT_THROW(beats_to_frames(1.0, std::nan(""), 48000), Error);
  EXPECT_THROW(beats_to_frames(1e300, 120.0, 48000), Error);
}

class SaveReport : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) / ("velmora_report_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path dir_;
};

TEST_F(SaveReport, WritesLinesInOrderUnderAFreeName) {
  const std::vector<std::string> lines = {"Markers: 3", "WARNING: one clip is stretched", "  continued"};
  const auto first = save_report(dir_, "Mix", "export", "/in/Mix.als", (dir_ / "Mix.aaf").string(), lines);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->parent_path(), dir_);
  const std::string text = read(*first);
  EXPECT_NE(text.find("export"), std::string::npos);
  EXPECT_NE(text.find("/in/Mix.als"), std::string::npos);
  EXPECT_NE(text.find("Markers: 3\nWARNING: one clip is stretched\n  continued\n"), std::string::npos);

  const auto second = save_report(dir_, "Mix", "export", "/in/Mix.als", (dir_ / "Mix.aaf").string(), {"again"});
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(*first, *second);
  EXPECT_EQ(read(*first), text) << "the first report must not be overwritten";
}

#ifndef _WIN32
TEST_F(SaveReport, WriteFailureIsAWarningNotAnError) {
  if (::geteuid() == 0) {
    // root writes into read-only folders; use a folder that does not exist.
    std::vector<std::string> out;
    std::optional<fs::path> result;
    {
      SinkRedirect r([&](std::string_view l) { out.emplace_back(l); });
      result = save_report(dir_ / "missing" / "deeper", "Mix", "import", "a.aaf", "b.als", {"x"});
    }
    EXPECT_FALSE(result.has_value());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].rfind("WARNING: ", 0), 0u);
    return;
  }
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  std::vector<std::string> out;
  std::optional<fs::path> result;
  {
    SinkRedirect r([&](std::string_view l) { out.emplace_back(l); });
    result = save_report(dir_, "Mix", "import", "a.aaf", "b.als", {"x"});
  }
  EXPECT_FALSE(result.has_value());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].rfind("WARNING: ", 0), 0u);
}
#endif

}  // namespace
}  // namespace velmora
