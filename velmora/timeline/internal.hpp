// Not part of the public surface: the pieces of the file-URL rule, for the
// tests.
#pragma once

#include <string>
#include <string_view>

namespace velmora::timeline_internal {

struct UrlParts {
  std::string_view scheme;
  std::string_view authority;
  std::string_view path;
};
// Splits by the generic URL syntax; accepts any text.
UrlParts split_url(std::string_view url);
std::string percent_decode_utf8(std::string_view text);
enum class PathStyle { posix, windows };
std::string url_to_path(std::string_view url, PathStyle style);

}  // namespace velmora::timeline_internal
