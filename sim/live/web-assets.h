#pragma once
// The page's files (sim/live/web), built into the simulator: the page is served from here and
// needs nothing from outside at run time.

#include <span>
#include <string_view>

namespace velmo::sim::live {

struct WebAsset {
  std::string_view path;  // "/index.html"
  std::string_view content_type;
  std::string_view body;
};

// Made at build time from the files under sim/live/web (cmake/embed-files.cmake).
std::span<const WebAsset> web_assets();

}  // namespace velmo::sim::live
