// Tracks with a mixer, as text for the mixer tests to parse.
#pragma once

#include <string>

#include "tests/live_set/test_util.hpp"

namespace velmora::testing {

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
