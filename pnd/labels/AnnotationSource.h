#pragma once
// What the COCO annotations of one image need of the image's source: the
// image id of the catalog and the image's pixel size.  Image sources
// implement it; the getters are named apart from the sources' own fields.

namespace pnd {

class AnnotationSource {
 public:
  virtual ~AnnotationSource() = default;
  // The catalog's id of the image ("image_id" of its annotations).
  virtual int sourceId() const = 0;
  // The full image's size in pixels (0 while unknown).
  virtual int sourceWidth() const = 0;
  virtual int sourceHeight() const = 0;
};

}  // namespace pnd
