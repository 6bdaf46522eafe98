#pragma once
// A panel: the content of a dialog, laid out as a column of rows.  Rows are
// labelled widgets (`addLabelUI`: the labels line up in one column), plain
// text lines, widgets appended as they are, and at the bottom the text
// buttons in the order added.  An icon widget, when given, stands left of
// the rows.  The title is the dialog's.
//
// A button without an action closes the panel's dialog; one with an action
// runs only its action.
//
// Given less room than it asks for (a dialog held inside the window), the
// rows give up the room and the button row keeps its height.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gm2d/Bindable.h"
#include "platform/gm2d/Button.h"
#include "platform/gm2d/GridLayout.h"
#include "platform/gm2d/TextLabel.h"

namespace gm2d {

class Dialog;

class Panel : public Widget {
 public:
  static std::shared_ptr<Panel> create(const std::string& title, const WidgetRef& icon = nullptr);

  const std::string& title() const { return title_; }

  // A row: the label, then the widget (stretched across).
  WidgetRef addLabelUI(const std::string& label, const WidgetRef& widget);
  std::shared_ptr<TextLabel> addLabel(const std::string& text);
  // Selectable multi-line text (not input).
  WidgetRef addText(const std::string& text);
  // A widget appended as its own row, stretched across.
  WidgetRef addUI(const WidgetRef& widget);
  std::shared_ptr<Button> addTextButton(const std::string& text, Button::Action action = nullptr);

  // The panel's own layout: its best size can be read and set.
  LayoutRef getPane() const { return getLayout(); }

  // The texts of the rows (the label of a labelled row, the text of a text
  // row, "" for a plain widget) and of the buttons, in order.
  const std::vector<std::string>& rowTexts() const { return rowTexts_; }
  std::vector<std::string> buttonTexts() const;
  const std::vector<std::shared_ptr<Button>>& buttons() const { return buttons_; }
  // Widgets with an id, in the order added (the bound fields).
  std::vector<WidgetRef> boundWidgets() const;
  // Every widget of the rows, in order.
  const std::vector<WidgetRef>& widgets() const { return widgets_; }
  WidgetRef findById(const std::string& id) const;

  // The dialog that shows the panel, or null.
  std::shared_ptr<Dialog> dialog() const { return dialog_.lock(); }
  void build() override;

 protected:
  Panel(const std::string& title) : Widget({"Panel"}, {}), title_(title) {}

 private:
  friend class Dialog;
  std::string title_;
  std::shared_ptr<GridLayout> rows_, buttonRow_;
  std::vector<std::shared_ptr<TextLabel>> rowLabels_;
  std::vector<std::string> rowTexts_;
  std::vector<WidgetRef> widgets_;
  std::vector<std::shared_ptr<Button>> buttons_;
  std::weak_ptr<Dialog> dialog_;
};

}  // namespace gm2d
