// The downloader's tray-image side as the image loaders see it, and the
// tray reference record of a borehole tray's source.
#include <algorithm>

#include "pnd/dataset/Borehole.h"

namespace pnd {

std::string Downloader::fmtTray(int tray) {
  // At least six characters stay and a longer number is never cut: 42 pads to "00000042", whose
  // last 6 give "000042"; 1234567 pads to 13 characters, of which 7 stay.
  const std::string padded = "000000" + std::to_string(tray);
  const size_t keep = std::max<size_t>(6, padded.size() - 6);
  return padded.substr(padded.size() - keep);
}

std::optional<std::string> Downloader::cacheFolder() const {
  if (!cacheDir || cacheDir->empty()) return std::nullopt;
  return cacheDir;
}

// Every byte outside the kept set, '%' included, becomes '%' and two hex digits, so different ids
// give different names and an id cannot add a path separator: "a/b" becomes "a%2Fb".
std::optional<std::string> Downloader::holeFolder(const std::string& id) {
  if (id.empty()) return std::nullopt;
  std::string folder;
  for (size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    // A dot in first place is escaped, so ".." becomes "%2E." and does not name the parent folder.
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '-' || (c == '.' && i > 0);
    if (kept) {
      folder += c;
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      // Plain char may be signed; without the cast a byte above 127 could give kHex a negative
      // index.
      const auto byte = static_cast<unsigned char>(c);
      folder += {'%', kHex[byte >> 4], kHex[byte & 15]};
    }
  }
  return folder;
}

std::optional<std::string> Downloader::getImagePath(const Borehole& borehole, int tray) const {
  const std::optional<std::string> folder = cacheFolder();
  const std::optional<std::string> hole = holeFolder(borehole.id);
  if (!folder || !hole) return std::nullopt;
  return *folder + "/" + *hole + "/tray_" + fmtTray(tray) + ".jpg";
}

// The client overrides these; a bare downloader fetches nothing.
nme::BitmapDataRef Downloader::getTrayImage(const BoreholeRef&, int, const std::optional<std::string>&,
                                            nme::MarkerCallback) {
  return nullptr;
}

nme::BitmapDataRef Downloader::getTrayThumb(const BoreholeRef&, int, const std::optional<std::string>&) {
  return nullptr;
}

nme::MarkerCallback Downloader::markerParser(SourceInfo&) { return nullptr; }

namespace {

// Asked for once and kept, so makeTrayRef and readTrayRef compare the same kind.
int boreholeKind() {
  static const int kind = hostrt::shareKind("pnd.Borehole");
  return kind;
}

void dropBorehole(hvalue v) {
  auto* o = static_cast<hostrt::OpaqueValue*>(v);
  // The exchange leaves null behind, so a second call deletes nothing.
  delete static_cast<BoreholeRef*>(o->data.exchange(nullptr));
}

}  // namespace

hostrt::Dyn makeTrayRef(const BoreholeRef& borehole, int index) {
  hostrt::Dyn record = hostrt::makeObject();
  // The opaque value holds its own heap-allocated BoreholeRef, released through dropBorehole; a
  // null borehole leaves the field out.
  if (borehole) hostrt::setField(record, "id", hostrt::makeOpaque(boreholeKind(), new BoreholeRef(borehole), &dropBorehole));
  hostrt::setField(record, "index", hostrt::makeInt(index));
  return record;
}

std::optional<TrayRef> readTrayRef(const hostrt::Dyn& srcRef) {
  if (!hostrt::as<hostrt::ObjectValue>(srcRef)) return std::nullopt;
  TrayRef ref;
  hostrt::Dyn id = hostrt::getField(srcRef, "id");
  // The kind has to match before the cast, since the data pointer carries no type; otherwise
  // ref.borehole keeps its default.
  if (auto* o = hostrt::as<hostrt::OpaqueValue>(id); o && o->kind == boreholeKind())
    if (auto* b = static_cast<BoreholeRef*>(o->data.load())) ref.borehole = *b;
  hostrt::Dyn index = hostrt::getField(srcRef, "index");
  if (index) ref.index = hostrt::toInt(index);
  return ref;
}

}  // namespace pnd
