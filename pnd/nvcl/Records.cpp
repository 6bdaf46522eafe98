/*
 * Fills a borehole from service text and holds its later results. Image logs and tray ranges are
 * copied out under one mutex, so a later set leaves a reader's copy unchanged; the position and
 * elevation setters take no lock.
 */
#include "pnd/nvcl/Records.h"

#include "pnd/nvcl/Numbers.h"
#include "pnd/nvcl/PointText.h"

namespace pnd::nvcl {

std::string Range::toString() const { return "Range(" + numberText(start) + "..." + numberText(end) + ")"; }

std::string BoreholeImages::toString() const {
  return "BoreholeImages(trays=" + std::to_string(trayThumbs) + ",images=" + std::to_string(trayImages) +
         ",slices=" + std::to_string(imageSlices) + ",mosaics=" + std::to_string(mosaics) + ")";
}

// Assigned in the body because id belongs to the base class.
Borehole::Borehole(std::string boreholeId) { id = std::move(boreholeId); }

std::optional<BoreholeImages> Borehole::images() const {
  std::lock_guard lock(mutex_);
  return images_;
}

void Borehole::setImages(BoreholeImages images) {
  std::lock_guard lock(mutex_);
  images_ = std::move(images);
}

std::optional<RangeList> Borehole::ranges() const {
  std::lock_guard lock(mutex_);
  return ranges_;
}

void Borehole::setRanges(RangeList ranges) {
  std::lock_guard lock(mutex_);
  ranges_ = std::move(ranges);
}

// "POINT(-31.5 116.2)" gives y = -31.5 and x = 116.2; without a match both keep their values.
void Borehole::setShape(std::string_view text) {
  if (auto pair = findPointText(text)) {
    y = readNumber(pair->first);
    x = readNumber(pair->second);
  }
}

// A second space, even a trailing one, leaves both coordinates unchanged.
void Borehole::setPos(std::string_view text) {
  const size_t blank = text.find(' ');
  if (blank == std::string_view::npos || text.find(' ', blank + 1) != std::string_view::npos) return;
  y = readNumber(text.substr(0, blank));
  x = readNumber(text.substr(blank + 1));
}

// Non-empty text without a leading number makes z NaN.
void Borehole::setElevation(std::string_view text) {
  if (!text.empty()) z = readNumber(text);
}

std::string Borehole::toString() const {
  return "Borehole(" + id + "," + numberText(x) + "," + numberText(y) + ")";
}

}  // namespace pnd::nvcl
