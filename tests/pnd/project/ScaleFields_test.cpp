// The two scale values edited from the toolkit's numeric fields, bound the
// way the shell's properties dialog binds them, on the headless host.

#include "ProjectFixture.h"
#include "platform/gm2d/NumericInput.h"
#include "platform/nme/Event.h"
#include "support/ToolkitFixture.h"

namespace projecttest {
namespace {

// Drives numeric fields on a headless stage with mouse and key events and checks what reaches the
// project's undo history. The fixture joins the project fixture with a toolkit fixture held as a
// member, which supplies the stage, host and mouse. Each field's callback hands its value and
// phase to setScale0 or setScale1, and the test reads steps, names and text notifications back
// from the history. The test is one running story: each part builds on the steps left by the part
// before.
class ScaleFieldsTest : public ProjectTest {
 protected:
  void SetUp() override {
    ProjectTest::SetUp();
    toolkit.SetUp();
  }
  // Reverse of the setup order, so the project fixture is still up while the toolkit goes down.
  void TearDown() override {
    toolkit.TearDown();
    ProjectTest::TearDown();
  }
  // The toolkit's fixture, used for its host and stage.
  struct Toolkit : gm2d::testing::ToolkitTest {
    using ToolkitTest::click;
    using ToolkitTest::host;
    using ToolkitTest::mouse;
    using ToolkitTest::SetUp;
    using ToolkitTest::stage;
    using ToolkitTest::TearDown;
    using ToolkitTest::typeKey;
    // The test framework declares TestBody pure virtual; an empty one lets this fixture be made as
    // a plain member.
    void TestBody() override {}
  } toolkit;

  std::shared_ptr<gm2d::NumericInput> field(double value, double y, gm2d::NumericInput::OnUpdate onUpdate) {
    auto input = gm2d::NumericInput::create(value, false, 1, 500, 1, std::move(onUpdate));
    input->getLayout()->setRect(0, y, 150, 24);
    toolkit.stage->addChild(input);
    return input;
  }
  void type(const std::shared_ptr<gm2d::NumericInput>& input, const std::string& text) {
    nme::Point at = input->input()->localToGlobal(nme::Point(3, 3));
    toolkit.click(at.x, at.y);
    // Keys are meant for the focused field, so a click that missed must stop here; the assertion
    // leaves only this helper, not the calling test.
    ASSERT_EQ(toolkit.stage->focus(), input->input()->field());
    for (int i = 0; i < 8; ++i) toolkit.typeKey(nme::Keyboard::BACKSPACE);
    toolkit.host->text(text);
    toolkit.typeKey(nme::Keyboard::ENTER);
  }
};

TEST_F(ScaleFieldsTest, ADragAndATypedValueAreOneStepEach) {
  auto project = open(sample());
  int textChanges = 0;
  project->ado->onUndoText = [&] { ++textChanges; };
  // Held weakly by the callbacks, so a field left on the stage cannot keep the session alive.
  const std::weak_ptr<Project> weak = project;
  auto separation = field(project->data->scale0, 0, [weak](double v, int phase) {
    if (auto p = weak.lock()) p->setScale0(v, phase);
  });
  auto object = field(project->data->scale1, 40, [weak](double v, int phase) {
    if (auto p = weak.lock()) p->setScale1(v, phase);
  });

  nme::Point at = separation->handle()->localToGlobal(nme::Point(3, 3));
  toolkit.mouse->press(at.x, at.y);
  for (double dx : {4.0, 10.0, 16.0, 20.0}) toolkit.mouse->move(at.x + dx, at.y);
  toolkit.mouse->release(at.x + 20, at.y);
  EXPECT_EQ(project->data->scale0, 20);  // 10 + 20 pixels at 2 pixels a step
  EXPECT_EQ(project->ado->stepCount(), 1u);
  EXPECT_FALSE(project->ado->hasBegun());
  EXPECT_EQ(project->ado->undoText, "Set Separation Size");
  EXPECT_EQ(textChanges, 1);

  type(separation, "42.5");
  EXPECT_EQ(project->data->scale0, 42.5);
  EXPECT_EQ(project->ado->stepCount(), 2u);
  EXPECT_EQ(textChanges, 1);  // the same name on top: the texts did not change

  type(object, "7");
  EXPECT_EQ(project->data->scale1, 7);
  EXPECT_EQ(project->ado->undoText, "Set Object Size");
  EXPECT_EQ(textChanges, 2);

  struct Step {
    const char* name;
    double scale0, scale1;
  };
  // Undone newest first: object size 7 back to 20, then 42.5 back to 20, then the whole drag back
  // to 10 and not to a value passed on the way.
  for (const Step& s : {Step{"Set Object Size", 42.5, 20}, Step{"Set Separation Size", 20, 20},
                        Step{"Set Separation Size", 10, 20}}) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(project->ado->undo(), s.name);
    EXPECT_EQ(project->data->scale0, s.scale0);
    EXPECT_EQ(project->data->scale1, s.scale1);
  }
  EXPECT_FALSE(project->isEdited());
  project->ado->redo();
  project->ado->redo();
  project->ado->redo();
  EXPECT_EQ(project->data->scale0, 42.5);
  EXPECT_EQ(project->data->scale1, 7);
  // Each undo and redo above changed one of the two texts.
  EXPECT_EQ(textChanges, 8);
}

}  // namespace
}  // namespace projecttest
