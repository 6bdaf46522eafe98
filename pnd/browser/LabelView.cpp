#include "pnd/browser/LabelView.h"

#include "platform/gm2d/GridLayout.h"
#include "platform/gm2d/Skin.h"
#include "platform/gm2d/TextLabel.h"
#include "platform/nme/Shape.h"
#include "platform/nme/Stage.h"
#include "pnd/browser/DockedPane.h"

namespace pnd {

std::shared_ptr<LabelView> LabelView::create(const LabelInfoList& categories, OnChoice onChoice) {
  auto view = std::shared_ptr<LabelView>(new LabelView(categories, std::move(onChoice)));
  view->construct();
  return view;
}

void LabelView::construct() {
  const gm2d::Skin& skin = gm2d::Skin::getSkin();
  gm2d::Attribs listAttribs;
  listAttribs.itemHeight = skin.toPixels(32);
  listAttribs.fill = gm2d::FillLight{};
  listAttribs.shape = gm2d::ShapeRect;
  labelList_ = gm2d::ListControl::create(listAttribs);
  // The list lives as long as the panel: its callback may hold the panel raw.
  labelList_->onSelect = [this](int row) { selectLabel(row); };
  // The list fills the panel and, with more rows than fit, scrolls inside
  // it: left at its best size it was as wide as its least width, and as high
  // as all its rows, past the status line, the rows below out of reach.
  labelList_->getLayout()->stretch();
  auto layout = gm2d::VerticalLayout({1, 0});
  layout->stretch();
  layout->setShrink(true);
  setItemLayout(layout);
  addWidget(labelList_);
  getLayout()->setMinSize(skin.toPixels(300), skin.toPixels(300)).stretch();
  LabelView::setLabelInfo(LabelInfoList(categories_));
  build();
}

gm2d::PaneRef LabelView::getPane() {
  auto pane = pane_.lock();
  if (!pane) pane_ = pane = makeDockedPane(std::static_pointer_cast<gm2d::Widget>(shared_from_this()), "Labels");
  return pane;
}

bool LabelView::isTextRow(int index) const {
  const LabelInfoRef& c = categories_[size_t(index)];
  return c && c->isText();
}

void LabelView::setLabelInfo(const LabelInfoList& categories) {
  categories_ = categories;
  // A remembered row the new list lacks, or has with the other kind, is
  // taken afresh from this list.
  if (!inRange(lastTextId_) || !isTextRow(lastTextId_)) lastTextId_ = -1;
  if (!inRange(lastNonTextId_) || isTextRow(lastNonTextId_)) lastNonTextId_ = -1;
  labelList_->holdUpdates(true);
  labelList_->clear();
  for (int row = 0; row < static_cast<int>(categories_.size()); ++row) {
    const LabelInfoRef& c = categories_[size_t(row)];
    labelList_->addRow(c ? createBitmap(*c) : nullptr, c ? c->name : std::string());
    if (isTextRow(row)) {
      if (lastTextId_ < 0) lastTextId_ = row;
    } else if (lastNonTextId_ < 0) {
      lastNonTextId_ = row;
    }
  }
  labelList_->holdUpdates(false);
  if (categories_.empty()) return;  // no row to select or report
  const int row = lastNonTextId_ < 0 ? 0 : lastNonTextId_;
  updateLast(row);
  labelList_->select(row);  // notifies: selectLabel reports the choice
  showRow(row);  // the rows start again at the top
}

void LabelView::showRow(int index) {
  // Chosen from outside the list (the shell, a mode switch, a new list), a
  // row below or above the shown rows left the panel showing no choice.
  const double shown = labelList_->windowHeight(), h = labelList_->itemHeight();
  if (!(shown > 0) || !inRange(index)) return;
  const double top = index * h;
  if (top < labelList_->scrollY())
    labelList_->setScrollY(top);
  else if (top + h > labelList_->scrollY() + shown)
    labelList_->setScrollY(top + h - shown);
}

void LabelView::updateLast(int index) {
  if (!inRange(index)) return;
  (isTextRow(index) ? lastTextId_ : lastNonTextId_) = index;
}

void LabelView::report(int index) const {
  if (onChoice_ && inRange(index)) onChoice_(categories_[size_t(index)]);
}

void LabelView::selectLabel(int index) {
  updateLast(index);
  report(index);
}

void LabelView::setLabel(int index, bool notify) {
  if (!inRange(index)) return;
  updateLast(index);
  labelList_->select(index, gm2d::ListControl::NO_NOTIFY);
  showRow(index);
  if (nme::Stage* s = stage()) s->invalidate();
  if (notify) report(index);
}

void LabelView::setMode(const std::string& mode) {
  const int current = labelList_->getSelected();
  const int remembered = mode == "digitizeText" ? lastTextId_ : lastNonTextId_;
  if (remembered >= 0 && remembered != current) setLabel(remembered);
}

nme::BitmapDataRef LabelView::createBitmap(const LabelInfo& label) {
  const int s = gm2d::Skin::getSkin().toPixels(24);
  auto bitmap = nme::BitmapData::create(s, s, true, 0);
  const uint32_t colour = uint32_t(label.colour) & 0xFFFFFF;
  const int sum = int(colour >> 16 & 0xFF) + int(colour >> 8 & 0xFF) + int(colour & 0xFF);
  const uint32_t contrast = sum >= 384 ? 0x000000 : 0xFFFFFF;

  auto shape = nme::Shape::create();
  nme::Graphics& g = shape->graphics;
  g.lineStyle(1, contrast);
  g.beginFill(colour);
  auto path = [&](std::initializer_list<std::pair<double, double>> points) {
    bool first = true;
    for (auto [x, y] : points) {
      if (first) g.moveTo(x * s, y * s);
      else g.lineTo(x * s, y * s);
      first = false;
    }
  };
  const char* text = nullptr;
  switch (label.type) {
    case LabelType::LabelPoint:
      g.drawCircle(0.5 * s, 0.5 * s, 0.45 * s);
      break;
    case LabelType::LabelQuad:
    case LabelType::LabelPoly:
      path({{0.2, 0.2}, {0.8, 0.1}, {0.9, 0.8}, {0.1, 0.8}, {0.2, 0.2}});
      break;
    case LabelType::LabelRect:
    case LabelType::LabelQRect:
      g.drawRect(0.1 * s, 0.2 * s, 0.8 * s, 0.6 * s);
      break;
    case LabelType::LabelAABBDir:
      path({{0, 0.8}, {0.8, 0}, {1, 0.2}, {0.2, 1}});
      break;
    case LabelType::LabelCircle:
      g.endFill();
      g.drawCircle(0.5 * s, 0.5 * s, 0.45 * s);
      break;
    case LabelType::LabelLineSeg:
      g.endFill();
      g.lineStyle(3, colour);
      path({{0, 0.8}, {0.8, 0}});
      break;
    case LabelType::LabelTextPoint:
      text = "T..";
      break;
    case LabelType::LabelDepthReg:
      text = "|21";
      break;
    case LabelType::LabelNone:
      return bitmap;
  }
  if (text) {
    gm2d::Attribs attribs;
    attribs.textFormat = nme::TextFormat(std::nullopt, std::nullopt, colour);
    attribs.fill = gm2d::FillSolid(contrast, 1.0);
    attribs.shape = gm2d::ShapeRect;
    auto icon = gm2d::TextLabel::create(text, attribs);
    icon->getLayout()->setRect(0, 0, s, s);
    bitmap->draw(*icon);
  }
  bitmap->draw(*shape);
  return bitmap;
}

gm2d::MenuItemRef LabelView::addMenuItems(const gm2d::MenuItemRef& menu, const LabelInfoList& labels,
                                          const OnChoice& onLabel) {
  for (const LabelInfoRef& category : labels) {
    if (!category) continue;
    auto item = gm2d::MenuItem::create(category->name, [onLabel, category](gm2d::MenuItem&) {
      if (onLabel) onLabel(category);
    });
    item->id = category->name;
    item->icon = createBitmap(*category);
    if (category->id >= 0 && category->id <= 9) item->shortcut = std::to_string(category->id);
    menu->add(item);
  }
  return menu;
}

}  // namespace pnd
