#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "velmora/timeline/timeline.hpp"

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

TEST(SharedText, TheLastCopyGoneFreesTheTextAndMovesLeaveNone) {
  // Each copy dropped in turn, in every way a copy goes: the text stays
  // readable through the others (a sanitizer build sees a use after free or
  // a leak here).
  auto first = std::make_unique<SharedText>(std::string(100, 'x'));
  SharedText copied(*first), assigned;
  assigned = copied;
  SharedText moved(std::move(copied));
  EXPECT_FALSE(copied);  // NOLINT(bugprone-use-after-move): a moved-from text is none
  first.reset();
  EXPECT_EQ(moved, std::string(100, 'x'));
  moved = SharedText();
  assigned = *&assigned;
  EXPECT_EQ(assigned, std::string(100, 'x'));
  SharedText other("other");
  other = std::move(assigned);
  EXPECT_EQ(other, std::string(100, 'x'));
}

TEST(SharedOptional, AMediaKeyReadsAndComparesAsAnOptionalOne) {
  MediaKey one, two;
  one.bytes[31] = 1;
  two.bytes[31] = 2;
  const SharedOptional<MediaKey> none, a(one), from_optional{std::optional<MediaKey>(one)},
      from_nullopt{std::optional<MediaKey>{}};
  const SharedOptional<MediaKey> copy = a;
  EXPECT_EQ(&*copy, &*a);  // copies share one value
  EXPECT_FALSE(none);
  EXPECT_FALSE(from_nullopt);
  EXPECT_EQ(none, std::nullopt);
  EXPECT_EQ(a, from_optional);
  EXPECT_EQ(a, one);
  EXPECT_NE(a, two);
  EXPECT_NE(none, one);
  EXPECT_EQ(a, std::optional<MediaKey>(one));
  EXPECT_NE(a, std::optional<MediaKey>());
  EXPECT_EQ(none, std::optional<MediaKey>());
  EXPECT_EQ(std::optional<MediaKey>(a), std::optional<MediaKey>(one));
  EXPECT_THROW((void)none.value(), std::bad_optional_access);
}

}  // namespace
}  // namespace velmora
