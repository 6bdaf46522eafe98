#pragma once
// The image loaders: every image of a dataset is fitted to a requested size
// here, from the full file, from smaller copies kept in the dataset's local
// image cache, or from the borehole-image downloader.
//
// `RemoteHandler::loadImage` is the one fitting algorithm; the four virtual
// steps say where images come from and where derived ones go.  The base
// loader only decodes the source's file; `RemoteHandlerLocal` adds the cache
// and the downloader and is what every dataset uses.
//
// Threads.  `loadImage` runs on whichever thread asks (the image cache's
// loader, the main thread, batch workers) and takes no lock: loaders do not
// change after construction, and each call works on bitmaps and tensors of
// its own.  The only shared writes are the source's size fields.

#include <functional>
#include <optional>
#include <string>

#include "platform/nme/BitmapData.h"
#include "platform/nme/Matrix.h"
#include "pnd/ScaleMode.h"
#include "pnd/dataset/Borehole.h"
#include "pnd/dataset/ImageLoader.h"

namespace pnd {

class SourceInfo;

class RemoteHandler : public ImageLoader {
 public:
  using FullImage = std::function<nme::BitmapDataRef()>;

  // The source's image fitted to width × height by the mode; width and height
  // both 0 or less ask for the full image.  The matrix, when given, is set to
  // map points of the result to points of the source image.  `fullImage`,
  // when given, answers the full image the caller already holds; it is used
  // instead of decoding the file and is never disposed here.  Once the
  // source's size is known it may also answer a reduced copy (smaller than
  // that size, e.g. a scaled JPEG decode), fitted from like a kept copy: its
  // pixels map to the image by the ratio of the sizes.  None only when
  // no image could be had at all.  The result belongs to the caller unless
  // it is the caller's own full image; every other bitmap made on the way is
  // disposed.  A size with one side below 1 (other than `Oversize`'s and
  // `FitWidth`'s derived side) raises "loadImage - bad size".
  nme::BitmapDataRef loadImage(SourceInfo& source, int width, int height, ScaleMode mode, nme::Matrix* matrix,
                               const FullImage& fullImage) final;

  // The source's file decoded; none, with the reason traced ("Could not
  // read image <path>: <reason>"), when it cannot be read or decoded.
  virtual nme::BitmapDataRef tryLoadFull(SourceInfo& source);
  // A thumbnail of about the size from a faster place than the file; none.
  virtual nme::BitmapDataRef tryLoadThumb(SourceInfo& source, int width, int height);
  // An image of about the size; the base raises "tryLoad - not implmented".
  virtual nme::BitmapDataRef tryLoad(SourceInfo& source, int width, int height);
  // Offers a derived image for keeping; the base raises
  // "stashImage - not implmented".
  virtual void stashImage(SourceInfo& source, const nme::BitmapData& bitmap);

 protected:
  // Every decode of a file goes through here (tests count them): the kit's
  // loader, none (with the reason in *error) when the file cannot be read or
  // decoded.
  virtual nme::BitmapDataRef decodeFile(const std::string& path, const nme::MarkerCallback& onMarker,
                                        std::string* error = nullptr);

 private:
  // loadImage's halvings of B (disposed unless it is FULL) until it is less
  // than twice (tw, th): 32-bit pixels directly, other storage through a
  // tensor of bytes; the same pixels either way.
  void halveArgbBitmap(SourceInfo& source, int64_t tw, int64_t th, nme::BitmapDataRef& B,
                       const nme::BitmapDataRef& FULL);
  void halveThroughTensor(SourceInfo& source, int64_t tw, int64_t th, nme::BitmapDataRef& B,
                          const nme::BitmapDataRef& FULL);
};

// The loader of every dataset: the dataset folder, the local image cache
// folder (none: nothing is kept) and the borehole downloader (none for
// datasets without remote boreholes).
class RemoteHandlerLocal : public RemoteHandler {
 public:
  RemoteHandlerLocal(std::string baseDir, const std::optional<std::string>& cacheDirName, DownloaderRef downloader);
  // The dataset's loader factory.
  static ImageLoaderRef make(const std::string& baseDir, const std::optional<std::string>& cacheDirName,
                             const DownloaderRef& downloader);

  const std::optional<std::string>& localCache() const { return localCache_; }
  const std::string& baseDir() const { return baseDir_; }
  const DownloaderRef& downloader() const { return downloader_; }

  // The cache file of the source's image at that size: localCache + "/" +
  // the first two hex digits of the MD5 of "<image name>:<width>:<height>"
  // + "/" + the other thirty + ".jpg".  None without a cache folder or an
  // image name.
  std::optional<std::string> getCacheName(const SourceInfo& source, int width, int height) const;

  nme::BitmapDataRef tryLoadFull(SourceInfo& source) override;
  nme::BitmapDataRef tryLoadThumb(SourceInfo& source, int width, int height) override;
  nme::BitmapDataRef tryLoad(SourceInfo& source, int width, int height) override;
  void stashImage(SourceInfo& source, const nme::BitmapData& bitmap) override;

 private:
  // The downloader's path of a tray image, when it stays inside the
  // downloader's cache folder.
  std::optional<std::string> trayImagePath(const Borehole& borehole, int tray) const;

  std::optional<std::string> cacheDirName_;
  std::optional<std::string> localCache_;
  std::string baseDir_;
  DownloaderRef downloader_;
};

}  // namespace pnd
