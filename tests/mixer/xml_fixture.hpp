// Small Live Set element trees built from text for the mixer tests.
#pragma once

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <memory>
#include <string>

namespace velmora::testing {

// Parses `xml` (whitespace between elements dropped) and fails the test on a
// syntax error.
inline std::unique_ptr<pugi::xml_document> parse_xml(const std::string& xml) {
  auto doc = std::make_unique<pugi::xml_document>();
  const pugi::xml_parse_result result = doc->load_string(xml.c_str());
  EXPECT_TRUE(result) << result.description() << " in " << xml;
  return doc;
}

// A track with the mixer of a Live audio track: speaker, pan and volume
// settings whose automation targets have the ids <id>01 (pan), <id>02
// (speaker) and <id>03 (volume); `envelopes` is spliced in verbatim.
inline std::string mixer_track(const std::string& id, const std::string& group, const std::string& speaker,
                               const std::string& pan, const std::string& volume,
                               const std::string& envelopes = "<AutomationEnvelopes><Envelopes/></AutomationEnvelopes>") {
  return "<AudioTrack Id=\"" + id + "\"><TrackGroupId Value=\"" + group + "\"/>" + envelopes +
         "<DeviceChain><Mixer>"
         "<Pan><Manual Value=\"" + pan + "\"/><AutomationTarget Id=\"" + id + "01\"/></Pan>"
         "<Speaker><Manual Value=\"" + speaker + "\"/><AutomationTarget Id=\"" + id + "02\"/></Speaker>"
         "<Volume><Manual Value=\"" + volume + "\"/><AutomationTarget Id=\"" + id + "03\"/></Volume>"
         "</Mixer></DeviceChain></AudioTrack>";
}

}  // namespace velmora::testing
