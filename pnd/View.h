#pragma once
// The labelling view: the open image with its labels, in the shell's centre
// pane.  Only what the application shell reaches so far (its class
// switches, the mouse mode, sizing, mode and category changes, redraws and
// the project binding); the labelling view builds its layers and input
// here.  The members the shell calls are virtual so tests can record them.

#include <memory>
#include <string>

#include "platform/nme/DisplayObject.h"
#include "pnd/IPendryApp.h"
#include "pnd/Project.h"
#include "pnd/labels/LabelInfo.h"

namespace pnd {

// The view's mouse mode: the case, plus the eraser's size flag.
struct MouseMode {
  enum Case { mmSelect, mmDigitize, mmDigitizeRect, mmDigitizeCircle, mmErase, mmDigitizeText, mmSegs, mmPaint, mmSelectDelPoint };
  Case kind = mmSelect;
  bool eraseSize = false;  // mmErase only
  bool operator==(const MouseMode&) const = default;
};

class View : public nme::Sprite {
 public:
  // Labels may be digitised (the shell sets it while it builds).
  static inline bool digitize = false;
  // The selection mode and its tools exist.
  static inline bool allowSelect = true;

  View(IPendryApp& app, LabelInfoList categories);

  MouseMode mouseMode;

  // Resizes the view and lays it out.
  virtual void setSize(int width, int height);
  // Selects the mouse mode by name ("digitize", "digitizeRect",
  // "digitizeCircle", "digitizeText", "eraser", "paint", "segments",
  // "selectDel"; anything else selects), then refreshes the shell's hint.
  virtual void setMode(const std::string& mode);
  virtual void setLabelInfo(const LabelInfoList& categories);
  // Clears the selection; answers whether anything was selected.
  virtual bool clearSelection(bool redraw);
  // Redraws the label layers from the open image's editing state.
  virtual void rebuild();
  // Shows the project's image (nothing for null).
  virtual void setProject(const ProjectRef& project);
  // Deletes what is selected (or the processing area in its mode).
  virtual void onDelete() {}
  // Gives the selected polygons the category's type.
  virtual void onLabelInfo(const LabelInfo&) {}

  int viewWidth() const { return width_; }
  int viewHeight() const { return height_; }
  const ProjectRef& getProject() const { return project_; }
  const LabelInfoList& labelInfo() const { return categories_; }

 protected:
  IPendryApp& app_;
  LabelInfoList categories_;
  ProjectRef project_;
  int width_ = 0, height_ = 0;
};

// The mode a name selects.
MouseMode mouseModeFor(const std::string& name);

}  // namespace pnd
