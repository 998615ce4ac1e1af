// The page: its tables (feature switches, frame rates, time signatures,
// icons) and the template with every placeholder filled.

#include <array>
#include <string_view>

#include "app/page_api.hpp"
#include "app/page_internal.hpp"
#include "velmora/core/core.hpp"
#include "velmora/set_export/set_export.hpp"

namespace velmora::desktop {

extern const char* const PAGE_TEMPLATE;

namespace {

std::string svg(int size, int grid, std::string_view body, double width = 1.3) {
  return "<svg width=\"" + std::to_string(size) + "\" height=\"" + std::to_string(size) + "\" viewBox=\"0 0 " +
         std::to_string(grid) + " " + std::to_string(grid) +
         "\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"" + fmt_g(width) +
         "\" stroke-linecap=\"round\" stroke-linejoin=\"round\">" + std::string(body) + "</svg>";
}

std::string escape_html(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

void replace_all(std::string& text, std::string_view from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string icon(std::string_view key) {
  if (key == "pin") return svg(15, 16, "<path d=\"M8 14.5s4.5-4.3 4.5-8a4.5 4.5 0 0 0-9 0c0 3.7 4.5 8 4.5 8z\"/><circle cx=\"8\" cy=\"6.5\" r=\"1.6\"/>");
  if (key == "adjust") {
    return svg(15, 16,
               "<path d=\"M2 4h12M2 8h12M2 12h12\"/><circle cx=\"5\" cy=\"4\" r=\"1.6\" fill=\"#1C1C1C\"/>"
               "<circle cx=\"10.5\" cy=\"8\" r=\"1.6\" fill=\"#1C1C1C\"/><circle cx=\"7\" cy=\"12\" r=\"1.6\" fill=\"#1C1C1C\"/>");
  }
  if (key == "wave") return svg(15, 16, "<path d=\"M1.5 8c1.5-4 3-4 4.3 0s2.8 4 4.3 0 2.8-4 4.4 0\"/>");
  if (key == "chart") return svg(15, 16, "<path d=\"M2 2v12h12\"/><path d=\"M4.5 11l3-3.5 2.5 2 3.5-5\"/>");
  if (key == "pan") return svg(15, 16, "<path d=\"M2 8h12M4.5 5.5L2 8l2.5 2.5M11.5 5.5L14 8l-2.5 2.5\"/>");
  if (key == "palette") {
    return svg(15, 16,
               "<path d=\"M8 1.8a6.2 6.2 0 1 0 0 12.4c1 0 1.4-.7 1.1-1.5-.4-1 .2-1.9 1.3-1.9h1.4A2.5 2.5 0 0 0 14.2 "
               "8 6.2 6.2 0 0 0 8 1.8z\"/><circle cx=\"5\" cy=\"7\" r=\".8\"/><circle cx=\"8\" cy=\"4.8\" r=\".8\"/>"
               "<circle cx=\"11\" cy=\"6.5\" r=\".8\"/>");
  }
  if (key == "film") {
    return svg(15, 16,
               "<rect x=\"2\" y=\"2\" width=\"12\" height=\"12\" rx=\"1.5\"/><path d=\"M5 2v12M11 2v12M2 5.5h3M2 "
               "10.5h3M11 5.5h3M11 10.5h3\"/>");
  }
  if (key == "mute") return svg(15, 16, "<path d=\"M2 6h2.5L8 3v10L4.5 10H2z\"/><path d=\"M10.5 6l4 4M14.5 6l-4 4\"/>");
  if (key == "swap") return svg(14, 16, "<path d=\"M2.5 5.5h10l-2.5-2.5M13.5 10.5h-10l2.5 2.5\"/>", 1.5);
  if (key == "file") return svg(16, 16, "<path d=\"M4 1.8h5l3 3v9.4H4z\"/><path d=\"M9 1.8v3h3\"/>");
  if (key == "folder") return svg(16, 16, "<path d=\"M1.8 4.2h4.4l1.4 1.6h6.6v7.6H1.8z\"/>");
  if (key == "clock") return svg(16, 16, "<circle cx=\"8\" cy=\"8\" r=\"6.2\"/><path d=\"M8 4.5V8l2.5 1.6\"/>");
  if (key == "metro") return svg(16, 16, "<path d=\"M6 2h4l2.8 12H3.2z\"/><path d=\"M4.2 10.5h7.6M8 10.5l3.5-7\"/>");
  if (key == "alert") return svg(13, 16, "<path d=\"M8 2l6.5 11.5h-13z\"/><path d=\"M8 6.5v3.2M8 11.6v.2\"/>");
  if (key == "imp") return svg(17, 18, "<path d=\"M4 2h6.5l3.5 3.5V16H4z\"/><path d=\"M9 7v6M6.5 10.5L9 13l2.5-2.5\"/>");
  if (key == "exp") return svg(17, 18, "<path d=\"M4 2h6.5l3.5 3.5V16H4z\"/><path d=\"M9 13V7M6.5 9.5L9 7l2.5 2.5\"/>");
  return {};
}

std::string feature_cells_html() {
  std::string out;
  for (const FeatureRow& row : FEATURE_ROWS) {
    std::string cls = "cell";
    if (row.export_only) cls += " export-only";
    if (row.import_only) cls += " import-only";
    std::string cell = "<div class=\"" + cls + "\" data-row=\"" + std::string(row.key) + "\"";
    const FeatureHint* hint = nullptr;
    for (const FeatureHint& h : FEATURE_HINTS) {
      if (h.key == row.key) hint = &h;
    }
    if (hint && !hint->tooltip.empty()) cell += " title=\"" + escape_html(hint->tooltip) + "\"";
    const std::string key(row.key);
    // The label names the switch for assistive technology; the hint and the
    // note of a format that cannot carry the feature describe it.
    cell += "><span class=\"ficon\">" + icon(row.icon) + "</span><span class=\"flabel\"><span class=\"lbl\" id=\"lbl-" +
            key + "\">" + escape_html(row.label) + "<span class=\"gap\" id=\"gap-" + key + "\"></span></span>";
    std::string described = "gap-" + key;
    if (hint) {
      cell += "<span class=\"hint\" id=\"hint-" + key + "\">" + escape_html(hint->hint) + "</span>";
      described += " hint-" + key;
    }
    cell += "</span><button type=\"button\" role=\"switch\" class=\"switch" + std::string(row.default_on ? " on" : "") +
            "\" aria-checked=\"" + (row.default_on ? "true" : "false") + "\" data-key=\"" + key +
            "\" aria-labelledby=\"lbl-" + key + "\" aria-describedby=\"" + described + "\"></button></div>";
    if (!out.empty()) out += '\n';
    out += cell;
  }
  return out;
}

std::string fps_options_html() {
  std::string out;
  const auto option = [&](std::string_view key, const std::string& label) {
    out += "<option value=\"" + std::string(key) + "\"" + (key == FPS_DEFAULT ? " selected" : "") + ">" +
           escape_html(label) + "</option>";
  };
  option("", "as imported");
  for (const FpsMode& mode : FPS_MODES) {
    option(mode.key, fps_text(mode.timecode()) + " fps" + (mode.drop ? " drop-frame" : ""));
  }
  option(FPS_NONE, "none \u2014 no timecode track");
  return out;
}

std::string timesig_options_html() {
  std::string out;
  for (const std::string_view sig : TIME_SIG_OPTIONS) {
    out += "<option value=\"" + std::string(sig) + "\"" + (sig == "4/4" ? " selected" : "") + ">" + std::string(sig) +
           "</option>";
  }
  return out;
}

std::string page_html() {
  std::string page = PAGE_TEMPLATE;
  std::string alert_js = icon("alert");
  replace_all(alert_js, "'", "\\'");
  const std::vector<std::pair<std::string_view, std::string>> values = {
      {"{{VERSION}}", VELMORA_VERSION},
      {"{{FEATURE_CELLS}}", feature_cells_html()},
      {"{{FPS_OPTIONS}}", fps_options_html()},
      {"{{TIMESIG_OPTIONS}}", timesig_options_html()},
      {"{{ICON_SWAP}}", icon("swap")},
      {"{{ICON_IMP}}", icon("imp")},
      {"{{ICON_EXP}}", icon("exp")},
      {"{{ICON_FILE}}", icon("file")},
      {"{{ICON_FOLDER}}", icon("folder")},
      {"{{ICON_CLOCK}}", icon("clock")},
      {"{{ICON_METRO}}", icon("metro")},
      {"{{ICON_ALERT}}", icon("alert")},
      {"{{ICON_ALERT_JS}}", alert_js},
      {"{{REVEAL_LABEL}}", std::string(REVEAL_LABEL)},
      {"{{CONSOLIDATE_KEYS}}", std::string(CONSOLIDATE_KEYS)},
  };
  for (const auto& [placeholder, value] : values) replace_all(page, placeholder, value);
  return page;
}

}  // namespace velmora::desktop
