// The libraries' error boundary: every layer's error reaches the caller as
// ours with the same sentence; programming errors pass as they are.

#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "platform/aaf/aaf.hpp"
#include "platform/cfb/cfb.hpp"
#include "platform/fs/fs.hpp"
#include "platform/process/process.hpp"
#include "velmora/core/core.hpp"

namespace velmora {
namespace {

// What a layer's error becomes: the two kinds of damage the front ends word
// themselves, other damaged input, or an error that is no fault of the input.
enum class Becomes { not_aaf, truncated, fatal, error };

struct Case {
  const char* what;
  std::function<void()> raise;
  Becomes becomes;
};

TEST(Boundary, LayerErrorsBecomeOursWithTheirSentence) {
  const std::string sentence = "The file 'cut.aaf' is truncated.";
  const Case cases[] = {
      {"not AAF", [&] { throw aaf::NotAafFile(sentence); }, Becomes::not_aaf},
      {"AAF truncated", [&] { throw aaf::Truncated(sentence); }, Becomes::truncated},
      {"AAF corrupt", [&] { throw aaf::Corrupt(sentence); }, Becomes::fatal},
      {"AAF other", [&] { throw aaf::Error(sentence); }, Becomes::error},
      {"no compound file", [&] { throw cfb::NotCompoundFile(sentence); }, Becomes::fatal},
      {"compound file truncated", [&] { throw cfb::Truncated(sentence); }, Becomes::truncated},
      {"compound file corrupt", [&] { throw cfb::Corrupt(sentence); }, Becomes::fatal},
      {"compound file refused", [&] { throw cfb::InvalidRequest(sentence); }, Becomes::error},
      {"process", [&] { throw process::Error(sentence); }, Becomes::error},
      {"file layer", [&] { throw files::Error(sentence); }, Becomes::error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      at_boundary(c.raise);
      ADD_FAILURE() << "nothing thrown";
    } catch (const NotAafFileError& e) {
      EXPECT_EQ(c.becomes, Becomes::not_aaf);
      EXPECT_EQ(std::string(e.what()), sentence);
    } catch (const TruncatedFileError& e) {
      EXPECT_EQ(c.becomes, Becomes::truncated);
      EXPECT_EQ(std::string(e.what()), sentence);
    } catch (const FatalInputError& e) {
      EXPECT_EQ(c.becomes, Becomes::fatal);
      EXPECT_EQ(std::string(e.what()), sentence);
    } catch (const Error& e) {
      EXPECT_EQ(c.becomes, Becomes::error);
      EXPECT_EQ(std::string(e.what()), sentence);
    }
  }
}

TEST(Boundary, OursAndProgrammingErrorsPassAsTheyAre) {
  EXPECT_THROW(at_boundary([] { throw ConversionCancelled(); }), ConversionCancelled);
  EXPECT_THROW(at_boundary([] { throw std::logic_error("a fault"); }), std::logic_error);
  EXPECT_THROW(at_boundary([] { throw std::bad_alloc(); }), Error);
  EXPECT_EQ(at_boundary([] { return 7; }), 7);
}

}  // namespace
}  // namespace velmora
