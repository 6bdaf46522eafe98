// The edit session's operations on the image itself: the processing area,
// the working images and the 180-degree turn written back to the file.

#include <algorithm>
#include <cctype>

#include "platform/io/ReplaceFile.h"
#include "platform/io/Trace.h"
#include "platform/nme/Sys.h"
#include "pnd/ProcessImage.h"
#include "pnd/Project.h"

namespace pnd {

nme::RectangleRef Project::getProcessArea(int imageWidth, int imageHeight, bool swap) const {
  if (nme::RectangleRef rect = data->get_mainRect()) return rect;
  CircleRef circle = data->get_mainCircle();
  if (!circle) return nullptr;
  const double d = 2 * circle->rad();
  double w = 6 * d;
  double h = 3 * d;
  if (swap) std::swap(w, h);
  // One side tested per axis: an area larger than the image starts at 0.
  auto place = [](double centre, double size, double limit) {
    double lo = centre - size / 2;
    double hi = centre + size / 2;
    if (lo < 0) {
      hi -= lo;
      lo = 0;
    } else if (hi > limit) {
      lo -= hi - limit;
      hi = limit;
    }
    return std::pair{lo, hi};
  };
  auto [left, right] = place(circle->centreX(), w, imageWidth);
  auto [top, bottom] = place(circle->centreY(), h, imageHeight);
  return std::make_shared<nme::Rectangle>(left, top, right - left, bottom - top);
}

nme::BitmapDataRef Project::getProcessImage(const nme::RectangleRef& rect, int width) const {
  return getProcessImageFrom(image, rect ? rect : data->get_mainRect(), width, std::nullopt);
}

nme::BitmapDataRef Project::getProcessImageFrom(const nme::BitmapDataRef& image, const nme::RectangleRef& rect,
                                                int width, std::optional<int> height) {
  return processimage::make(image, rect.get(), width, height);
}

namespace {

std::string lowerTail(const std::string& s, size_t n) {
  std::string tail = s.size() >= n ? s.substr(s.size() - n) : s;
  for (char& c : tail) c = char(std::tolower(static_cast<unsigned char>(c)));
  return tail;
}

}  // namespace

void Project::rotate180() {
  if (!image) return;
  std::vector<uint32_t> pixels = processimage::readPixels(*image);
  const size_t n = pixels.size();
  for (size_t i = 0; i < n / 2; ++i) std::swap(pixels[i], pixels[n - 1 - i]);
  processimage::writePixels(*image, pixels);
  if (!sourceInfo || !sourceInfo->imageName) return;
  const std::string path = sourceInfo->getImagePath();
  const std::string tail = lowerTail(path, 4);
  // JPEG for a name ending in "jpg" or "peg"; PNG for any other (the
  // photograph was decoded by its content, which is PNG or JPEG, so no other
  // kind of file is written over).
  const bool jpeg = path.size() >= 4 && (tail.ends_with("jpg") || tail.ends_with("peg"));
  try {
    // Written whole through the crash-safe writer: a failure leaves the
    // photograph as it was.
    const nme::ByteArray bytes = jpeg ? image->encode("jpg", 0.9) : image->encode("png");
    corvane::io::replaceFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.length()));
    nme::Sys::println("Saved " + path);
  } catch (const std::exception& e) {
    corvane::io::trace(std::string("Could not save : ") + e.what());
  }
}

}  // namespace pnd
