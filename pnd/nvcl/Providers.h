#pragma once
// The survey providers whose NVCL services the downloader knows, and the
// filter that asks a WFS endpoint for the boreholes with NVCL data.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pnd::nvcl {

struct Provider {
  std::string_view key;         // lower case
  std::string_view wfsUrl;      // the WFS endpoint (borehole list)
  std::string_view nvclUrl;     // the NVCL data services' base, ending with "/"
  std::string_view wfsVersion;  // sent with the borehole-list request
  std::optional<std::string_view> crs;  // the providers' coordinate reference
};

// Every provider, "wa" (the default) among them.
std::span<const Provider> providers();
// The provider of that lower-case key; null when none.
const Provider* findProvider(std::string_view key);
const Provider& defaultProvider();

// One line of OGC filter XML selecting the boreholes whose
// "gsmlp:nvclCollection" is like "true".
extern const std::string_view kBoreholeFilter;

}  // namespace pnd::nvcl
