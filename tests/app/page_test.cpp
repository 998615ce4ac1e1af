// The page built from its template.

#include <regex>

#include "tests/app/support.hpp"
#include "velmora/set_export/set_export.hpp"

namespace velmora::desktop {
namespace {

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST(Page, EveryPlaceholderFilledEverywhere) {
  const std::string page = page_html();
  EXPECT_EQ(page.find("{{"), std::string::npos);
  EXPECT_NE(page.find("<title>Velmora</title>"), std::string::npos);
  EXPECT_NE(page.find("v1.2</div>"), std::string::npos);
  // The file and folder icons stand in two rows each; the alert icon in the
  // dialog and inside the script's text (its drawing has no single quote to
  // escape), which draws one for each warning.
  EXPECT_EQ(count(page, icon("file")), 2u);
  EXPECT_EQ(count(page, icon("folder")), 2u);
  EXPECT_EQ(count(page, icon("alert")), 2u);
  EXPECT_NE(page.find("var ALERT = '" + icon("alert") + "';"), std::string::npos);
  // The platform's names for showing a file and for Live's Consolidate.
  std::string reveal = "'";
  reveal.append(REVEAL_LABEL).append("'");
  std::string keys = "var KEYS = '";
  keys.append(CONSOLIDATE_KEYS).append("';");
  EXPECT_NE(page.find(reveal), std::string::npos);
  EXPECT_NE(page.find(keys), std::string::npos);
#if !defined(__APPLE__)
  EXPECT_EQ(page.find("Finder"), std::string::npos);
  EXPECT_EQ(page.find("Cmd+J"), std::string::npos);
#endif
}

TEST(Page, FeatureCellsInOrderWithDefaultsAndDirections) {
  const std::string cells = feature_cells_html();
  const std::regex cell(R"re(<div class="cell([^"]*)" data-row="([a-z_]+)")re");
  std::vector<std::pair<std::string, std::string>> found;
  for (std::sregex_iterator it(cells.begin(), cells.end(), cell), end; it != end; ++it) {
    found.emplace_back((*it)[2], (*it)[1]);
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"video", ""}, {"markers", ""}, {"clip_gain", ""}, {"fades", ""}, {"volume_automation", ""}, {"pan", ""},
      {"colors", ""}, {"muted", " export-only"}, {"extract_video_audio", " import-only"}};
  EXPECT_EQ(found, expected);
  // Each switch is a button a keyboard reaches, named by its label.
  EXPECT_EQ(count(cells, "class=\"switch on\" aria-checked=\"true\""), 7u);
  EXPECT_EQ(count(cells, "<button type=\"button\" role=\"switch\""), 9u);
  EXPECT_NE(cells.find("class=\"switch\" aria-checked=\"false\" data-key=\"muted\" aria-labelledby=\"lbl-muted\""),
            std::string::npos);
  EXPECT_NE(cells.find("<span class=\"lbl\" id=\"lbl-muted\">Muted tracks &amp; clips"), std::string::npos);
  EXPECT_NE(cells.find("aria-describedby=\"gap-extract_video_audio hint-extract_video_audio\""), std::string::npos);
  EXPECT_NE(cells.find("Fades &amp; crossfades"), std::string::npos);
  EXPECT_NE(cells.find("only if a clip's audio is inside a video file"), std::string::npos);
  EXPECT_NE(cells.find("title=\"Rarely needed"), std::string::npos);
  EXPECT_EQ(count(cells, "\n"), 8u);
}

TEST(Page, ChoicesWithTheirDefaults) {
  EXPECT_EQ(fps_options_html(),
            "<option value=\"\" selected>as imported</option>"
            "<option value=\"23.976\">23.976 fps</option><option value=\"24\">24 fps</option>"
            "<option value=\"25\">25 fps</option><option value=\"29.97df\">29.97 fps drop-frame</option>"
            "<option value=\"30\">30 fps</option><option value=\"60\">60 fps</option>"
            "<option value=\"120\">120 fps</option><option value=\"none\">none \u2014 no timecode track</option>");
  EXPECT_EQ(timesig_options_html(),
            "<option value=\"4/4\" selected>4/4</option><option value=\"3/4\">3/4</option>"
            "<option value=\"6/8\">6/8</option><option value=\"2/4\">2/4</option><option value=\"5/4\">5/4</option>"
            "<option value=\"7/8\">7/8</option><option value=\"12/8\">12/8</option>");
}

}  // namespace
}  // namespace velmora::desktop
