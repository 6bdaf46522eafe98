#pragma once
// Hit testing: which object is under a stage point.
//
// A point hits a fill of any alpha (even-odd, as drawn), a line (within half
// its width, a hairline within half a pixel), a tile drawn with
// TILE_MOUSE_ENABLE, a bitmap's rectangle or a text field's box.  Invisible
// objects and objects with unusable placements are never hit, nor anything
// under them.  Children are tried topmost first, then the object's own
// graphics (drawn below them).
//
// The target of a hit: a container whose `mouseChildren` is off takes the
// hits of everything inside it (the highest such container); then objects
// that are not interactive (shapes, bitmaps) or whose `mouseEnabled` is off
// pass the hit to their parent.  Nothing hit: the root.

#include "platform/nme/DisplayObject.h"

namespace nme {

// The object whose own content is topmost under the point (stage
// coordinates, that is: root's parent space), or null.
DisplayObjectRef hitContent(const DisplayObject& root, double stageX, double stageY);

// The target of a mouse event at the point; root when nothing is hit.
DisplayObjectRef mouseTarget(const DisplayObjectRef& root, double stageX, double stageY);

// Whether the object or one of its children is hit at the stage point.
bool hitTestPoint(const DisplayObject& object, double stageX, double stageY);

}  // namespace nme
