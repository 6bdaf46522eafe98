// The About and Properties dialogs as a user meets them on the headless
// window.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "platform/gm2d/NumericInput.h"
#include "platform/gm2d/ProgressBar.h"
#include "platform/gm2d/Skin.h"
#include "platform/nme/Storage.h"
#include "tests/pnd/shell/ImageShellFixture.h"

namespace pnd::testing {
namespace {

class AboutTest : public ImageShellTest {
 protected:
  void SetUp() override {
    ImageShellTest::SetUp();
    saved_ = nme::packageIdentity();
    nme::setPackage("Pendry", "Corvane", "com.pendry.corvane", "2.0.0");
  }
  void TearDown() override {
    gm2d::Skin::getSkin().setScale(1);
    if (!saved_.company.empty()) nme::setPackage(saved_.company, saved_.file, saved_.packageId, saved_.version);
    ImageShellTest::TearDown();
  }
  // The number inputs of the open dialog, in row order.
  // Shows Properties and clears its object size field as a user does before
  // typing over it: a click into it, then Backspace.  Answers the field, or
  // null when the dialog does not hold its two number fields.
  std::shared_ptr<gm2d::NumericInput> showPropertiesWithObjectSizeCleared() {
    shell->onProperties();
    const auto inputs = dialogNumberInputs();
    if (inputs.size() != 2) return nullptr;
    host->step();
    const nme::Point field = inputs[1]->input()->localToGlobal(nme::Point(3, 3));
    host->mouse("mouseDown", field.x, field.y);
    host->mouse("mouseUp", field.x, field.y);
    for (int i = 0; i < 4; ++i) {
      host->key(nme::Keyboard::BACKSPACE, true);
      host->key(nme::Keyboard::BACKSPACE, false);
    }
    return inputs[1];
  }
  static std::vector<std::shared_ptr<gm2d::NumericInput>> dialogNumberInputs() {
    std::vector<std::shared_ptr<gm2d::NumericInput>> inputs;
    std::function<void(nme::DisplayObject&)> walk = [&](nme::DisplayObject& o) {
      if (auto* in = dynamic_cast<gm2d::NumericInput*>(&o))
        inputs.push_back(std::static_pointer_cast<gm2d::NumericInput>(in->shared_from_this()));
      if (auto* c = dynamic_cast<nme::DisplayObjectContainer*>(&o))
        for (int i = 0; i < c->numChildren(); ++i) walk(*c->getChildAt(i));
    };
    walk(*gm2d::currentDialog()->pane());
    return inputs;
  }
  nme::PackageIdentity saved_;
};

TEST_F(AboutTest, AboutShowsTheTitleAndVersionAndOkCloses) {
  build(categories({"a"}));
  shell->onAbout();
  EXPECT_EQ(question(), (std::vector<std::string>{"About Corvane", "Corvane version 2.0.0", "Ok"}));
  answer("Ok");
  EXPECT_FALSE(gm2d::currentDialog());
}

TEST_F(AboutTest, TheLogoFollowsTheSkinScaleAndLeavesUncoveredPixelsClear) {
  build(categories({"a"}));
  for (double scale : {1.0, 2.0}) {
    SCOPED_TRACE(scale);
    gm2d::Skin::getSkin().setScale(scale);
    auto icon = std::static_pointer_cast<gm2d::ImageWidget>(shell->createAboutIcon());
    auto bitmap = icon->bitmap()->bitmapData;
    ASSERT_TRUE(bitmap);
    const int side = gm2d::Skin::getSkin().toPixels(430 * 0.12);
    EXPECT_EQ(bitmap->width(), side);
    EXPECT_EQ(bitmap->height(), side);
    EXPECT_EQ(bitmap->getPixel32(0, 0) >> 24, 0u) << "outside the rounded corner";
    // The yellow square fills the bitmap: yellow reaches near every edge.
    int yellow = 0, left = side, right = 0, top = side, bottom = 0;
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x)
        if (bitmap->getPixel32(x, y) == 0xFFF5C518u) {
          ++yellow;
          left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
        }
    EXPECT_GT(yellow, side * side / 3);
    EXPECT_LT(left, side / 10);
    EXPECT_GT(right, side - 1 - side / 10);
    EXPECT_LT(top, side / 10);
    EXPECT_GT(bottom, side - 1 - side / 10);
  }
}

TEST_F(AboutTest, PropertiesEditTheOpenImagesSizesAsOneUndoStepPerEdit) {
  build(categories({"a"}));
  shell->onProperties();
  EXPECT_FALSE(gm2d::currentDialog()) << "no image: nothing";

  makeDataset(1);
  open(0);
  shell->onProperties();
  ASSERT_EQ(question(), (std::vector<std::string>{"Properties", "Separation Size", "Object Size", "Ok"}));
  const auto inputs = dialogNumberInputs();
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[0]->getValue(), 10);
  EXPECT_EQ(inputs[1]->getValue(), 20);

  // One drag of the separation size's handle: several changes, one step.
  host->step();
  const nme::Point at = inputs[0]->handle()->localToGlobal(nme::Point(3, 3));
  host->mouse("mouseDown", at.x, at.y);
  for (double dx : {4.0, 10.0, 20.0}) host->mouse("mouseMove", at.x + dx, at.y);
  host->mouse("mouseUp", at.x + 20, at.y);
  const double dragged = shell->project->data->scale0;
  EXPECT_EQ(dragged, 20) << "ten steps of 2 pixels";
  EXPECT_EQ(shell->project->ado->undoText, "Set Separation Size");
  answer("Ok");
  EXPECT_FALSE(gm2d::currentDialog());
  EXPECT_EQ(shell->project->data->scale0, dragged) << "Ok only closes";
  shell->onUndo();
  EXPECT_EQ(shell->project->data->scale0, 10) << "one undo takes the whole drag back";
}

// Values typed into the fields and confirmed with "Ok" (no Enter) are the
// image's: "Ok" takes what the fields show, one undo step per changed field.
TEST_F(AboutTest, PropertiesTypedValuesAreTakenByOk) {
  build(categories({"a"}));
  makeDataset(1);
  open(0);
  // The object size typed over, then "Ok" clicked.
  ASSERT_TRUE(showPropertiesWithObjectSizeCleared());
  host->text("35.5");
  answer("Ok");
  EXPECT_FALSE(gm2d::currentDialog());
  EXPECT_EQ(shell->project->data->scale1, 35.5);
  EXPECT_EQ(shell->project->data->scale0, 10) << "the untouched field changes nothing";
  EXPECT_EQ(shell->project->ado->undoText, "Set Object Size");
  shell->onUndo();
  EXPECT_EQ(shell->project->data->scale1, 20);
  EXPECT_FALSE(shell->project->ado->undoText) << "one step only";
}

// Sizes with more digits than the fields show (a label file written
// elsewhere, sums that are not exact in binary): opening the dialog and
// leaving it with "Ok", or pressing Enter and Tab in the untouched fields,
// changes nothing and leaves the image unedited.
TEST_F(AboutTest, PropertiesLeftUntouchedKeepSizesWithMoreDigitsThanShown) {
  build(categories({"a"}));
  makeDataset(1);
  open(0);
  const double separation = 12.345678901234567, object = 0.1 + 0.2 + 20;
  shell->project->data->scale0 = separation;
  shell->project->data->scale1 = object;
  for (bool keys : {false, true}) {
    SCOPED_TRACE(keys ? "Enter and Tab in the fields, then Ok" : "Ok alone");
    shell->onProperties();
    const auto inputs = dialogNumberInputs();
    ASSERT_EQ(inputs.size(), 2u);
    if (keys) {
      host->step();
      const nme::Point field = inputs[0]->input()->localToGlobal(nme::Point(3, 3));
      host->mouse("mouseDown", field.x, field.y);
      host->mouse("mouseUp", field.x, field.y);
      for (int key : {nme::Keyboard::ENTER, nme::Keyboard::TAB, nme::Keyboard::ENTER}) {
        host->key(key, true);
        host->key(key, false);
      }
    }
    answer("Ok");
    EXPECT_FALSE(gm2d::currentDialog());
    EXPECT_EQ(shell->project->data->scale0, separation);
    EXPECT_EQ(shell->project->data->scale1, object);
    EXPECT_EQ(shell->project->ado->stepCount(), 0u);
    EXPECT_FALSE(shell->project->isEdited());
  }
}

// Typed texts that are out of range, not numbers, or confirmed twice: a
// size stays inside 1 to 500, text that is no number changes nothing, and
// Enter followed by "Ok" is one step.  Escape closes the dialog without
// taking the typed text (there is no Cancel: a value taken is undone).
TEST_F(AboutTest, PropertiesTypedTextsOutOfRangeOrNoNumbers) {
  struct Case {
    const char* typed;
    bool enterFirst;
    bool escape;
    double expected;  // the object size afterwards
    bool step;
  } cases[] = {
      {"900", false, false, 500, true},   {"0", false, false, 1, true},      {"-7", false, false, 1, true},
      {"1e3", false, false, 500, true},   {" 42 ", false, false, 42, true},  {"abc", false, false, 20, false},
      {"12abc", false, false, 20, false}, {"nan", false, false, 20, false},  {"", false, false, 20, false},
      {"inf", false, false, 20, false},   {"33", true, false, 33, true},     {"44", false, true, 20, false},
  };
  build(categories({"a"}));
  makeDataset(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.typed + "\"");
    open(0);
    ASSERT_TRUE(showPropertiesWithObjectSizeCleared());
    if (*c.typed) host->text(c.typed);
    if (c.enterFirst) {
      host->key(nme::Keyboard::ENTER, true);
      host->key(nme::Keyboard::ENTER, false);
    }
    if (c.escape) {
      host->key(nme::Keyboard::ESCAPE, true);
      host->key(nme::Keyboard::ESCAPE, false);
    } else {
      answer("Ok");
    }
    EXPECT_FALSE(gm2d::currentDialog());
    EXPECT_EQ(shell->project->data->scale1, c.expected);
    EXPECT_EQ(shell->project->data->scale0, 10);
    EXPECT_EQ(shell->project->ado->stepCount(), c.step ? 1u : 0u);
    if (c.step) {
      shell->onUndo();
      EXPECT_EQ(shell->project->data->scale1, 20);
    }
  }
}

}  // namespace
}  // namespace pnd::testing
