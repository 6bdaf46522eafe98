// Tray photographs and thumbnails from the NVCL data services.
#include "platform/io/Trace.h"
#include "pnd/nvcl/Downloader.h"

namespace pnd::nvcl {

using corvane::io::trace;

nme::BitmapDataRef Downloader::getImage(const std::string& path, const std::string& logId, int sampleNo,
                                        const std::optional<std::string>& file, nme::MarkerCallback onMarker) {
  corvane::http::Params params{{"logid", logId}};
  if (sampleNo >= 0) params.emplace_back("sampleno", std::to_string(sampleNo));
  const Text response = fetchText(std::nullopt, NVCL_URL + path, params);
  if (!response.failure.empty()) return nullptr;
  std::string error;
  nme::BitmapDataRef bitmap =
      nme::BitmapData::loadFromBytes(nme::ByteArray::fromString(response.text), std::move(onMarker), &error);
  if (!bitmap) {
    trace("Error:" + response.source + " is no image: " + error);
    return nullptr;
  }
  if (file && !response.text.empty()) {
    if (keep(file, response.text, "")) trace("Wrote:" + *file);
  }
  return bitmap;
}

NvclBoreholeRef Downloader::ownRecord(const pnd::BoreholeRef& borehole) const {
  if (NvclBoreholeRef own = recordOf(borehole)) return own;
  // A borehole this downloader did not list: its logs are asked for on each
  // call and kept nowhere.
  auto transient = std::make_shared<Borehole>(borehole->id);
  transient->name = borehole->name;
  return transient;
}

std::optional<BoreholeImages> Downloader::trayImages(const NvclBoreholeRef& borehole) {
  std::optional<BoreholeImages> images = borehole->images();
  if (images) return images;
  try {
    images = fetchImages(borehole->id, false);
  } catch (const std::exception& e) {
    // A damaged image-log response: the image loaders expect no picture,
    // not a failure, and the logs are asked for again next time.
    trace(std::string("Error:") + e.what());
    return std::nullopt;
  }
  if (images) borehole->setImages(*images);
  return images;
}

void Downloader::prepareTrayFile(const pnd::Borehole& borehole, int tray, const std::optional<std::string>& file) {
  // A photograph kept at its own place in the cache is the borehole's first
  // stored response when its image logs were never stored there.
  if (file && file == getImagePath(borehole, tray)) makeHoleDir(borehole.id);
}

nme::BitmapDataRef Downloader::getTrayImage(const NvclBoreholeRef& borehole, int tray,
                                            const std::optional<std::string>& file, nme::MarkerCallback onMarker) {
  if (!borehole) return nullptr;
  const std::optional<BoreholeImages> images = trayImages(borehole);
  if (!images) return nullptr;  // the image logs could not be fetched: no request with an empty log id
  prepareTrayFile(*borehole, tray, file);
  return getImage("/Display_Tray_Thumb.html", images->trayImageId, tray, file, std::move(onMarker));
}

nme::BitmapDataRef Downloader::getTrayThumb(const NvclBoreholeRef& borehole, int tray,
                                            const std::optional<std::string>& file) {
  if (!borehole) return nullptr;
  const std::optional<BoreholeImages> images = trayImages(borehole);
  if (!images) return nullptr;
  prepareTrayFile(*borehole, tray, file);
  return getImage("/Display_Tray_Thumb.html", images->trayThumbId, tray, file, nullptr);
}

nme::BitmapDataRef Downloader::getTrayImage(const pnd::BoreholeRef& borehole, int tray,
                                            const std::optional<std::string>& file, nme::MarkerCallback onMarker) {
  return borehole ? getTrayImage(ownRecord(borehole), tray, file, std::move(onMarker)) : nullptr;
}

nme::BitmapDataRef Downloader::getTrayThumb(const pnd::BoreholeRef& borehole, int tray,
                                            const std::optional<std::string>& file) {
  return borehole ? getTrayThumb(ownRecord(borehole), tray, file) : nullptr;
}

}  // namespace pnd::nvcl
