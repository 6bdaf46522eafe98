/*
 * Keeps a fixed table of survey endpoints and answers lookups from it by linear search. The table
 * has static storage, so the span, pointers and references handed out stay valid for the whole run
 * and nobody frees them. Some rows hold no crs, so callers must test it before reading the value.
 */
#include "pnd/nvcl/Providers.h"

namespace pnd::nvcl {

namespace {

constexpr std::string_view kEpsg4283Urn = "urn:x-ogc:def:crs:EPSG:4283";
constexpr std::string_view kEpsg4326Urn = "urn:x-ogc:def:crs:EPSG:4326";
constexpr std::string_view kEpsg4283Uri = "http://www.opengis.net/def/crs/EPSG/0/4283";

// The host names are defaults: a stored settings record (fromData) may name
// others.  Every endpoint is HTTPS.
constexpr Provider kProviders[] = {
    {"csiro", "https://nvclwebservices.csiro.au/geoserver/ows", "https://nvclwebservices.csiro.au/NVCLDataServices/",
     "2.0.0", std::nullopt},
    {"nsw", "https://gs.geoscience.nsw.gov.au/geoserver/ows", "https://nvcl.geoscience.nsw.gov.au/NVCLDataServices/",
     "1.1.0", kEpsg4283Urn},
    {"nt", "https://geology.data.nt.gov.au/geoserver/ows", "https://geology.data.nt.gov.au/NVCLDataServices/", "2.0.0",
     std::nullopt},
    {"qld", "https://geology.information.qld.gov.au/geoserver/ows",
     "https://geology.information.qld.gov.au/NVCLDataServices/", "1.1.0", std::nullopt},
    {"sa", "https://sarigdata.pir.sa.gov.au/geoserver/ows", "https://sarigdata.pir.sa.gov.au/nvcl/NVCLDataServices/",
     "1.1.0", kEpsg4283Uri},
    {"tas", "https://www.mrt.tas.gov.au/web-services/ows", "https://www.mrt.tas.gov.au/NVCLDataServices/", "1.1.0",
     kEpsg4283Urn},
    {"vic", "https://geology.data.vic.gov.au/nvcl/ows", "https://geology.data.vic.gov.au/NVCLDataServices/", "1.1.0",
     kEpsg4326Urn},
    {"wa", "https://geossdi.dmp.wa.gov.au/services/ows", "https://geossdi.dmp.wa.gov.au/NVCLDataServices/", "2.0.0",
     std::nullopt},
};

}  // namespace

// The literal holds no wildcard, so with matchCase false it matches the whole value in any letter
// case, such as "TRUE".
const std::string_view kBoreholeFilter =
    "<ogc:PropertyIsLike xmlns:ogc=\"http://www.opengis.net/ogc\" wildCard=\"%\" singleChar=\"_\" "
    "escapeChar=\"\\\" matchCase=\"false\"><ogc:PropertyName>gsmlp:nvclCollection</ogc:PropertyName>"
    "<ogc:Literal>true</ogc:Literal></ogc:PropertyIsLike>";

std::span<const Provider> providers() { return kProviders; }

// The comparison is exact: "wa" finds its row, while "WA" gives null.
const Provider* findProvider(std::string_view key) {
  for (const Provider& p : kProviders)
    if (p.key == key) return &p;
  return nullptr;
}

// Dereferences the lookup without a null check, so a row with exactly the key "wa" must stay in
// the table.
const Provider& defaultProvider() { return *findProvider("wa"); }

}  // namespace pnd::nvcl
