/*
 * Makes the frame's parts on request and shares the window's rectangle among them. Each part is
 * kept in a member, and onLayout places whichever exist, so a frame without bars simply gives
 * their room to the documents. A change in the document area or a resize of the slide bar calls
 * invalidate on the frame through a weak pointer, so a child's callback never keeps its parent
 * alive.
 */
#include "platform/gm2d/App.h"

#include <algorithm>
#include <stdexcept>

#include "platform/nme/Lib.h"

namespace gm2d {

App::App(bool noTabBar) : Screen({"App"}), noTabBar(noTabBar) { name = "app"; }

Skin& App::createSkin() { return Skin::getSkin(); }

void App::init() {
  if (built_) throw std::logic_error("App - init called twice");
  built_ = true;
  skin_ = &createSkin();
  documentArea_ = DocumentArea::create(noTabBar);
  addChild(documentArea_);
  std::weak_ptr<App> weak = std::static_pointer_cast<App>(ref());
  documentArea_->onChange = [weak] {
    if (auto self = weak.lock()) self->invalidate();
  };
}

std::shared_ptr<MenuBar> App::createMenubar(bool hasMenuWidgets) {
  (void)hasMenuWidgets;
  if (!menuBar_) {
    menuBar_ = MenuBar::create();
    addChild(menuBar_);
    menuBar_->listenToKeys(screenStage());
  }
  return menuBar_;
}

std::shared_ptr<StatusBar> App::createStatusBar(const std::string& text) {
  if (!statusBar_) {
    statusBar_ = StatusBar::create(text);
    addChild(statusBar_);
  } else {
    statusBar_->setText(text);
  }
  return statusBar_;
}

void App::setStatus(const std::string& text) {
  if (statusBar_) statusBar_->setText(text);
}

std::shared_ptr<SlideBar> App::addSlideBar(int dockPos, double minUnits, double maxUnits, bool slideOver,
                                           bool hasTabs) {
  // A second call replaces the slide bar; the old one must leave the display list first, or it
  // would stay on screen without being laid out.
  if (slideBar_) removeChild(slideBar_);
  slideBar_ = SlideBar::create(dockPos, minUnits, maxUnits, slideOver, hasTabs);
  addChild(slideBar_);
  std::weak_ptr<App> weak = std::static_pointer_cast<App>(ref());
  slideBar_->onResize = [weak] {
    if (auto self = weak.lock()) self->invalidate();
  };
  return slideBar_;
}

void App::onLayout(double px, double py, double w, double h) {
  Screen::onLayout(px, py, w, h);
  double top = 0, bottom = h;
  if (menuBar_) {
    double mh = menuBar_->getLayout()->getBestSize().height;
    menuBar_->getLayout()->setRect(0, 0, w, mh);
    top = mh;
  }
  if (statusBar_) {
    double sh = statusBar_->getLayout()->getBestSize().height;
    // The menu bar wins in a short window: with h 40, a menu of 30 and a status bar of 20, bottom
    // is max(30, 20) = 30 and the status bar gets the 10 that remain.
    bottom = std::max(top, h - sh);
    statusBar_->getLayout()->setRect(0, bottom, w, h - bottom);
  }
  double left = 0;
  if (slideBar_) {
    double sw = std::min(slideBar_->slideWidth(), w);
    slideBar_->getLayout()->setRect(0, top, sw, bottom - top);
    // A bar that slides over covers the documents, so left stays 0 and they keep the full width.
    if (!slideBar_->slideOver) left = sw;
  }
  if (documentArea_) documentArea_->place(left, top, std::max(0.0, w - left), bottom - top);
}

}  // namespace gm2d
