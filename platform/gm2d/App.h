#pragma once
// The application frame: a screen with a menu bar along the top, a status
// bar along the bottom, slide bars at the left and the document area (the
// centre panes) in the rest.
//
// Built in two phases (see TwoPhase.h): the constructor only stores its
// arguments and calls nothing virtual; `init` builds: it takes the skin from
// `createSkin()`, makes the document area, and a subclass's `init` then
// adds its own parts (menu bar, status bar, slide bars, panes) after calling
// the frame's.  So a subclass's overrides are in force while it builds.

#include <memory>
#include <string>

#include "platform/gm2d/DocumentArea.h"
#include "platform/gm2d/MenuBar.h"
#include "platform/gm2d/Screen.h"
#include "platform/gm2d/Skin.h"
#include "platform/gm2d/SlideBar.h"
#include "platform/gm2d/StatusBar.h"

namespace gm2d {

class App : public Screen {
 public:
  explicit App(bool noTabBar = false);

  // Phase two.  Overrides call App::init() first.
  virtual void init();
  bool isBuilt() const { return built_; }

  // The skin factory: the current skin by default.
  virtual Skin& createSkin();
  // The back request; answers whether it was handled.
  virtual bool goBack() { return false; }
  Skin& skin() const { return *skin_; }

  // The menu bar (made on the first call).  Only plain drop-down menus
  // exist: `hasMenuWidgets` chooses nothing else.
  std::shared_ptr<MenuBar> createMenubar(bool hasMenuWidgets = false);
  const std::shared_ptr<MenuBar>& menuBar() const { return menuBar_; }

  // The status bar with its first text (made on the first call; a later
  // call sets the text).
  std::shared_ptr<StatusBar> createStatusBar(const std::string& text);
  const std::shared_ptr<StatusBar>& statusBar() const { return statusBar_; }
  // Shows the text in the status bar (nothing without one).
  void setStatus(const std::string& text);

  // The slide bar; widths in skin units.  Only the left edge is built:
  // every position docks it there.
  std::shared_ptr<SlideBar> addSlideBar(int dockPos, double minUnits, double maxUnits, bool slideOver,
                                        bool hasTabs);
  const std::shared_ptr<SlideBar>& slideBar() const { return slideBar_; }

  const std::shared_ptr<DocumentArea>& documentArea() const { return documentArea_; }
  const bool noTabBar;

  void onLayout(double x, double y, double w, double h) override;

 private:
  bool built_ = false;
  Skin* skin_ = nullptr;
  std::shared_ptr<MenuBar> menuBar_;
  std::shared_ptr<StatusBar> statusBar_;
  std::shared_ptr<SlideBar> slideBar_;
  std::shared_ptr<DocumentArea> documentArea_;
};

}  // namespace gm2d
