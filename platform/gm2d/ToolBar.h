#pragma once
// A tool bar: tools (buttons) and separators in a row that wraps onto
// further rows when its width runs out.  A separator is a thin upright line;
// its `margin` attribute (skin units) gives the space around it: x before
// the line, width the whole horizontal space, y and height likewise.

#include <memory>
#include <string>
#include <vector>

#include "platform/gm2d/Button.h"
#include "platform/gm2d/Widget.h"

namespace gm2d {

class ToolBar : public Widget {
 public:
  static std::shared_ptr<ToolBar> create(const std::string& title);

  const std::string title;

  void add(const WidgetRef& tool);
  // A separator with those attributes (its `margin` in particular).
  WidgetRef addSeparator(const Attribs& attribs = {});
  const std::vector<WidgetRef>& tools() const { return tools_; }
  bool isSeparator(const Widget& w) const;

  // The height the tools need when laid out `width` pixels wide.
  double heightFor(double width) const;
  void onLayout(double x, double y, double w, double h) override;

 protected:
  explicit ToolBar(std::string title) : Widget({"ToolBar"}, {}), title(std::move(title)) {}
  Size itemBestSize() const override;

 private:
  // Places the tools (when `apply`) and answers the height used.
  double flow(double width, bool apply) const;
  std::vector<WidgetRef> tools_;
};

}  // namespace gm2d
