#include "pnd/View.h"

#include <algorithm>
#include <stdexcept>

#include "platform/nme/Lib.h"
#include "pnd/paint/PolyPainter.h"

namespace pnd {

namespace {

settings::Value makeDepthData() {
  settings::Value record = settings::Value::object();
  record.setField("textVal", "1");
  return record;
}

std::shared_ptr<nme::Sprite> namedLayer(const char* name) {
  auto layer = nme::Sprite::create();
  layer->name = name;
  return layer;
}

}  // namespace

const LabelInfoRef View::procssRectInfo = LabelInfo::make("processingRect", LabelType::LabelRect, 0x00FF00, 0, 1.0);
const LabelInfoRef View::procssCircleInfo =
    LabelInfo::make("processingCircle", LabelType::LabelCircle, 0x00FF00, 0, 1.0);
settings::Value View::depthData = makeDepthData();

View::View(IPendryApp& app, LabelInfoList labels)
    : idTable(std::move(labels)), pendryApp(app), skin(&gm2d::Skin::getSkin()) {}

View::~View() = default;

void View::init() {
  trans = Transformer::create();
  addChild(trans);
  bitmap = BitmapZoom::create();
  bitmap->set_smoothing(true);
  instanceBitmap = nme::Bitmap::create(nullptr, nme::PixelSnapping::AUTO, true);
  addLayers();
  markerSize = skin->toPixels(10);
  rebuildMarker();
  cursorGfx = nme::Shape::create();
  cursorGfx->visible = false;
  addChild(cursorGfx);
  mouse = gm2d::MouseWatcher::create(
      ref(), [this](nme::MouseEvent& e) { onMouseDown(e); }, [this](nme::MouseEvent& e) { onMouseDrag(e); },
      [this](nme::MouseEvent& e) { onMouseUp(e); });
  mouse->minDragDistance = markerSize;
  addListeners();
  set_mouseMode({allowSelect ? MouseMode::mmSelect : MouseMode::mmDigitize});
}

// Bottom to top; the optional layers exist from here on or never.
void View::addLayers() {
  trans->addTransformed(bitmap);
  trans->addTransformed(instanceBitmap);
  instanceBitmap->visible = showInstanceMap;
  if (showSegs) {
    segsDisplay = namedLayer("segsDisplay");
    segsDisplay->alpha = segAlpha;
    trans->addSegTransformed(segsDisplay);
  }
  if (showDepth) {
    depthDisplay = namedLayer("depthDisplay");
    trans->addTransformed(depthDisplay);
  }
  pointDisplay = namedLayer("pointDisplay");
  trans->addTransformed(pointDisplay);
  rectDisplay = namedLayer("rectDisplay");
  trans->addTransformed(rectDisplay);
  polyDisplay = namedLayer("polyDisplay");
  if (invertY)
    trans->addTransformedInvert(polyDisplay);
  else
    trans->addTransformed(polyDisplay);
  textPointDisplay = namedLayer("textPointDisplay");
  trans->addUntransformed(textPointDisplay);
  if (showSegs) {
    polyPainter = paint::PolyPainter::create();
    polyPainter->name = "polyPainter";
    trans->addTransformed(polyPainter);
  }
  digiDisplay = namedLayer("digiDisplay");
  trans->addTransformed(digiDisplay);
}

// The handlers take the kit's own event kinds; an event of another class
// under the same name is not theirs.
void View::addListeners() {
  auto onMouse = [this](void (View::*handler)(nme::MouseEvent&)) {
    return [this, handler](nme::Event& e) {
      if (auto* m = dynamic_cast<nme::MouseEvent*>(&e)) (this->*handler)(*m);
    };
  };
  auto onKey = [this](void (View::*handler)(nme::KeyboardEvent&)) {
    return [this, handler](nme::Event& e) {
      if (auto* k = dynamic_cast<nme::KeyboardEvent*>(&e)) (this->*handler)(*k);
    };
  };
  listeners_.push_back(addEventListener(nme::MouseEvent::MOUSE_WHEEL, onMouse(&View::onWheel)));
  listeners_.push_back(addEventListener(nme::MouseEvent::MOUSE_MOVE, onMouse(&View::onMove)));
  listeners_.push_back(addEventListener(nme::MouseEvent::MIDDLE_CLICK, onMouse(&View::onMiddleClick)));
  listeners_.push_back(addEventListener(nme::MouseEvent::RIGHT_CLICK, onMouse(&View::onRightClick)));
  if (auto stage = nme::Lib::stage()) {
    listeners_.push_back(stage->addEventListener(nme::KeyboardEvent::KEY_DOWN, onKey(&View::onKeyDown)));
    listeners_.push_back(stage->addEventListener(nme::KeyboardEvent::KEY_UP, onKey(&View::onKeyUp)));
  }
}

void View::addOverlay(const nme::DisplayObjectRef& overlay) { addChild(overlay); }

// The sheet shows the categories: it is rebuilt in either form.
void View::setLabelInfo(const LabelInfoList& labels) {
  idTable = labels;
  lastScale0 = lastScale1 = -1;
  rebuildMarker();
  rebuild();
}

void View::setSegAlpha(double alpha) {
  if (segsDisplay) segsDisplay->alpha = alpha;
}

void View::setPolyOutlineSize(double size) {
  polyOutlineSize = size;
  rebuildPolys();
}

void View::setPolygonAlpha(double alpha) {
  polygonAlpha = alpha;
  if (segsDisplay) rebuildPolys();
}

void View::invalidate() {
  if (auto* s = stage()) s->invalidate();
}

void View::setSize(int width, int height) {
  viewWidth = width;
  viewHeight = height;
  invalidate();
  layout();
}

void View::layout() {
  graphics.clear();
  graphics.beginFill(0x000000, 1.0);
  graphics.drawRect(0, 0, viewWidth, viewHeight);
  trans->setOffset(0, 0, viewHeight);
  trans->setScale(1);
  scale0 = 1;
  imageWidth = imageHeight = 0;
  if (const nme::BitmapDataRef& image = bitmap->get_bitmapData()) {
    const int w = image->width(), h = image->height();
    imageWidth = w;
    imageHeight = h;
    scale0 = std::min(double(viewWidth) / w, double(viewHeight) / h);
    trans->setScale(scale0);
    trans->setOffset((viewWidth - w * scale0) * 0.5, (viewHeight - h * scale0) * 0.5, h * scale0);
  }
  // The cursor was taken in the old fit: it becomes the image point under
  // the pointer in this one.  Kept, it would be the far corner of a
  // rectangle or circle that a click without a move spans; dropped, a
  // rectangle or circle being dragged would lose its band and, released
  // without another move, be lost.
  if (digiCursor && lastPointer_)
    digiCursor = trans->globalToProject(*lastPointer_);
  else
    digiCursor.reset();
  rebuild();
}

void View::rebuild() {
  if (showSegs) rebuildSegs();
  if (showRadius) rebuildMarker();
  rebuildPoints();
  rebuildTextPoints();
  rebuildRect();
  rebuildPolys();
  rebuildDepth();
}

namespace {

// Writes types into the data's polygon types, growing the list as needed.
void writePolyTypes(Data& data, const std::vector<int>& polys, const std::vector<int>& types) {
  if (!data.polyTypes) data.polyTypes = std::make_shared<IntList>();
  IntList& list = *data.polyTypes;
  for (size_t i = 0; i < polys.size() && i < types.size(); ++i) {
    const size_t at = size_t(polys[i]);
    if (at >= list.size()) list.resize(at + 1, 0);
    list[at] = types[i];
  }
}

}  // namespace

void View::setLabels(const std::vector<int>& polys, const std::vector<int>& types) {
  if (!project) throw std::logic_error("View.setLabels: no project is bound");
  writePolyTypes(*project->data, polys, types);
}

// The step writes into the data it was made on, so it stays valid after the
// project replaces its data or the view is rebound; a type the data lacks
// reads as 0, so undo always writes a defined value.
void View::onLabelInfo(const LabelInfo& info) {
  if (!project) return;
  std::vector<int> polys, oldTypes, newTypes;
  const IntListRef& current = project->data->polyTypes;
  for (size_t i = 0; i < polySelection.size(); ++i) {
    if (!polySelection[i]) continue;
    polys.push_back(int(i));
    oldTypes.push_back(current && i < current->size() ? (*current)[i] : 0);
    newTypes.push_back(info.id);
  }
  if (polys.empty()) return;
  DataRef data = project->data;
  std::weak_ptr<View> weak = std::static_pointer_cast<View>(ref());
  auto apply = [data, weak, polys](const std::vector<int>& types) {
    return [data, weak, polys, types] {
      writePolyTypes(*data, polys, types);
      if (auto view = weak.lock()) view->rebuildPolys();
    };
  };
  project->ado->setDo("Set Label", apply(newTypes), apply(oldTypes));
}

void View::setProject(const ProjectRef& p) {
  project = p;
  bitmap->set_bitmapData(p ? p->image : nullptr);
  instanceBitmap->bitmapData = nullptr;
  instanceBitmap->visible = false;
  if (instanceMap) {
    instanceMap->dispose();
    instanceMap = nullptr;
  }
  clearSelection(false);
  clearPolyStack();
  digiPoints.reset();
  digiInfo = nullptr;
  if (polyPainter) polyPainter->clear();
  abandonPress();
  layout();
}

}  // namespace pnd
