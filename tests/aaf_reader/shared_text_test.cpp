#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

#include "velmora/aaf_reader/aaf_reader.hpp"

namespace velmora {
namespace {

std::string printed(const SharedText& text) {
  std::ostringstream out;
  PrintTo(text, &out);
  return out.str();
}

TEST(SharedText, ReadsAndComparesAsAnOptionalText) {
  const SharedText none, empty(""), a("a.wav"), also_a(std::string("a.wav")), b(std::optional<std::string>("b.wav"));
  const SharedText from_nullopt(std::optional<std::string>{});

  EXPECT_FALSE(none);
  EXPECT_FALSE(from_nullopt);
  EXPECT_TRUE(empty);  // an empty text is a text
  EXPECT_EQ(none, std::nullopt);
  EXPECT_NE(empty, std::nullopt);
  EXPECT_EQ(none, from_nullopt);
  EXPECT_NE(none, empty);

  // Equal by content, not by which copy holds it.
  EXPECT_EQ(a, also_a);
  EXPECT_NE(a, b);
  EXPECT_EQ(a, "a.wav");
  EXPECT_EQ(a, std::string("a.wav"));
  EXPECT_EQ(a, std::optional<std::string>("a.wav"));
  EXPECT_NE(a, std::optional<std::string>());
  EXPECT_EQ(none, std::optional<std::string>());
  EXPECT_NE(none, "");

  EXPECT_EQ(a.value_or("x"), "a.wav");
  EXPECT_EQ(none.value_or("x"), "x");
  EXPECT_EQ(a->size(), 5u);
  EXPECT_THROW((void)none.value(), std::bad_optional_access);
  EXPECT_EQ(std::optional<std::string>(b), std::optional<std::string>("b.wav"));
  EXPECT_EQ(std::optional<std::string>(none), std::nullopt);

  EXPECT_EQ(printed(a), "\"a.wav\"");
  EXPECT_EQ(printed(none), "(none)");
}

TEST(SharedText, CopiesShareAndReplacingOneLeavesTheOthers) {
  SharedText first("take 1");
  SharedText second = first;
  EXPECT_EQ(&*first, &*second);
  second = "take 2";
  EXPECT_EQ(first, "take 1");
  EXPECT_EQ(second, "take 2");
  second.reset();
  EXPECT_FALSE(second);
  EXPECT_EQ(first, "take 1");
}

}  // namespace
}  // namespace velmora
