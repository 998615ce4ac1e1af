#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <string>
#include <vector>

#include "velmora/xml_walk/xml_walk.hpp"

namespace velmora {
namespace {

TEST(ElementPath, FindsTheFirstMatchInDocumentOrder) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(
      "<r>"
      "<a id='1'><x id='a1x'/></a>"
      "<a id='2'><b id='a2b'><c id='c1'/><c id='c2'/></b></a>"
      "<n><a id='3'><b id='deep'><a id='4'><b id='deeper'/></a></b></a></n>"
      "<q><p><p><s id='inner'/></p><s id='outer'/></p></q>"
      "</r>"));
  const auto r = doc.document_element();
  struct Case {
    const char* path;
    const char* first;  // id, or "" for none
    std::vector<std::string> all;
  };
  const Case cases[] = {
      {"a", "1", {"1", "2"}},
      {"./a", "1", {"1", "2"}},
      {"a/b", "a2b", {"a2b"}},  // the first a has no b: the second's counts
      {"a/b/c", "c1", {"c1", "c2"}},
      {"b", "", {}},            // not a direct child
      {".//b", "a2b", {"a2b", "deep", "deeper"}},
      {".//a/b", "a2b", {"a2b", "deep", "deeper"}},
      {".//n/a/b", "deep", {"deep"}},
      {".//c", "c1", {"c1", "c2"}},
      {".//*/c", "c1", {"c1", "c2"}},
      // Document order of the match itself: the inner p's s comes first.
      {".//p/s", "inner", {"inner", "outer"}},
      {".//r", "", {}},  // the element itself is not below itself
      {".//missing", "", {}},
      {"", "", {}},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(find_path(r, c.path).attribute("id").value(), c.first) << c.path;
    std::vector<std::string> ids;
    for (auto n : find_all_path(r, c.path)) ids.emplace_back(n.attribute("id").value());
    EXPECT_EQ(ids, c.all) << c.path;
  }
  EXPECT_FALSE(find_path(pugi::xml_node(), ".//a"));
  std::vector<std::string> order;
  for_each_element(r.child("q"), [&](pugi::xml_node n) { order.emplace_back(n.name()); });
  EXPECT_EQ(order, (std::vector<std::string>{"q", "p", "p", "s", "s"}));
}

// A walk that stops gives the element it stopped at, and the depth of each
// element below the start.
TEST(WalkBelow, VisitsInDocumentOrderWithDepthsAndStops) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string("<r><a><b/><c><d/></c></a><e/></r>"));
  std::vector<std::string> seen;
  const pugi::xml_node stopped = walk_below(doc.document_element(), [&](pugi::xml_node n, int depth) {
    seen.push_back(std::string(n.name()) + std::to_string(depth));
    return std::string(n.name()) == "d";
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"a1", "b2", "c2", "d3"}));
  EXPECT_STREQ(stopped.name(), "d");
  seen.clear();
  EXPECT_FALSE(walk_below(doc.document_element(), [&](pugi::xml_node n, int depth) {
    seen.push_back(std::string(n.name()) + std::to_string(depth));
    return false;
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"a1", "b2", "c2", "d3", "e1"}));
}

}  // namespace
}  // namespace velmora
