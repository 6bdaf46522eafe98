// The segment layer: the open image's segmentation masks, one tinted sprite
// per region, scaled so that masks stored at the set's own resolution cover
// the image.  The layer is rebuilt only when the set object changes, so the
// colours drawn at the first build stay.
#include "pnd/SegSprite.h"
#include "pnd/View.h"

namespace pnd {

namespace {

// The set the layer shows: none without an image, and none for a set of no
// extent, whose scale would divide by zero (no layer, no segments mode).
std::shared_ptr<Segs> shownSegs(const ProjectRef& project) {
  if (!project || !project->image || !project->segs) return nullptr;
  const Segs& segs = *project->segs;
  return segs.width > 0 && segs.height > 0 ? project->segs : nullptr;
}

}  // namespace

void View::rebuildSegs() {
  std::shared_ptr<Segs> segs = shownSegs(project);
  if (segs == lastSegs) return;
  lastSegs = segs;
  polyRejectMaps.reset();
  invalidate();
  if (!segsDisplay) return;
  segsDisplay->removeChildren();
  if (!segs) return;
  for (const SegRef& seg : segs->segs)
    if (seg) segsDisplay->addChild(SegSprite::create(seg));
  trans->setSegScale(double(project->image->width()) / segs->width,
                     double(project->image->height()) / segs->height);
}

}  // namespace pnd
