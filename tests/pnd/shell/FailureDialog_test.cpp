// The report of a failure that escaped a callback, the program's failure
// type with its call stack, and the dialog the shell shows for it.

#include <gtest/gtest.h>

#include "platform/gm2d/DialogTesting.h"
#include "platform/gm2d/MenuBar.h"
#include "platform/gm2d/MenuItem.h"
#include "platform/gm2d/TextInput.h"
#include "platform/nme/MainThread.h"
#include "pnd/shell/Failure.h"
#include "pnd/shell/FailureReport.h"
#include "tests/pnd/shell/ShellFixture.h"

namespace pnd::testing {

// Outside the anonymous namespace, so the program's exported symbols name it.
struct Raiser {
  [[gnu::noinline]] static void raise() { throw Failure("Could not read the frame"); }
  [[gnu::noinline]] static void outer() {
    raise();
    calls().push_back("not reached");
  }
};

namespace {

using Kind = nme::StackItem::Kind;

nme::StackItem method(const std::string& cls, const std::string& name) {
  nme::StackItem i;
  i.kind = Kind::Method;
  i.className = cls;
  i.method = name;
  return i;
}
nme::StackItem filePos(std::optional<nme::StackItem> enclosing, const std::string& file, int line,
                       std::optional<int> column) {
  nme::StackItem i;
  i.kind = Kind::FilePos;
  if (enclosing) i.enclosing.push_back(*enclosing);
  i.file = file;
  i.line = line;
  i.column = column;
  return i;
}

TEST(FailureReport, StackItemsAsTheReportNamesThem) {
  nme::StackItem module;
  module.kind = Kind::Module;
  module.module = "m";
  nme::StackItem local;
  local.kind = Kind::LocalFunction;
  local.number = 2;
  const std::pair<nme::StackItem, std::string> cases[] = {
      {nme::StackItem{}, "a C function"},
      {module, "module m"},
      {filePos(method("A", "b"), "f.cpp", 12, 3), "A.b (f.cpp line 12 column 3)"},
      {filePos(method("A", "b"), "f.cpp", 12, std::nullopt), "A.b (f.cpp line 12)"},
      {filePos(std::nullopt, "f.cpp", 12, std::nullopt), " (f.cpp line 12)"},
      {filePos(method("A", "b"), "f.cpp", 0, 3), "A.b"},
      {filePos(std::nullopt, "f.cpp", 0, std::nullopt), ""},
      {method("A", "b"), "A.b"},
      {local, "local function #2"},
  };
  for (const auto& [item, text] : cases) EXPECT_EQ(stackItemText(item), text);
}

TEST(FailureReport, FramingAroundTextAndStack) {
  const std::string header = "An unhandled exception has occurred, and the program will attempt to recover.\n";
  auto failure = std::make_exception_ptr(std::runtime_error("Concat - no inputs"));
  EXPECT_EQ(failureReport(failure, {}), header + "Concat - no inputs\n");
  EXPECT_EQ(failureReport(failure, {method("A", "b"), nme::StackItem{}}),
            header + "Concat - no inputs\n\nCalled from A.b\nCalled from a C function");
  EXPECT_EQ(failureReport(std::make_exception_ptr(NativeFault("EXCEPTION_ACCESS_VIOLATION")), {}),
            header + "Native Exception\n");
  EXPECT_EQ(failureReport(std::make_exception_ptr(std::string("thrown text")), {}), header + "thrown text\n");
}

TEST(FailureReport, FunctionNamesBecomeMethodItems) {
  struct Case {
    const char* name;
    Kind kind;
    const char* cls;
    const char* method;
  } cases[] = {
      {"pnd::PendryApp::init()", Kind::Method, "pnd::PendryApp", "init"},
      {"void pnd::PendryApp::setMode(const std::string&)", Kind::Method, "pnd::PendryApp", "setMode"},
      {"int a::B<std::pair<int, int> >::c(int) const", Kind::Method, "a::B<std::pair<int, int> >", "c"},
      {"std::vector<int>::push_back(int&&)", Kind::Method, "std::vector<int>", "push_back"},
      {"main", Kind::CFunction, "", ""},
      {"free(void*)", Kind::CFunction, "", ""},
      {"", Kind::CFunction, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nme::StackItem item = stackItemForFunction(c.name);
    EXPECT_EQ(item.kind, c.kind);
    EXPECT_EQ(item.className, c.cls);
    EXPECT_EQ(item.method, c.method);
  }
}

TEST(FailureReport, ProgramFailureCarriesWhereItWasRaised) {
  try {
    Raiser::outer();
    FAIL() << "no failure";
  } catch (const Failure& f) {
    EXPECT_STREQ(f.what(), "Could not read the frame");
    const nme::CallStack& stack = f.callStack();
    ASSERT_FALSE(stack.empty());
    const nme::StackItem& raised = stack.front();
    EXPECT_EQ(raised.kind, Kind::FilePos);
    EXPECT_EQ(raised.file, "FailureDialog_test.cpp");
    EXPECT_GT(raised.line, 0);
    ASSERT_EQ(raised.enclosing.size(), 1u);
    EXPECT_EQ(stackItemText(raised.enclosing.front()), "pnd::testing::Raiser.raise");
    // Next comes the caller (the test program exports its symbols); the
    // constructor's own frames are left out.
    ASSERT_GE(stack.size(), 2u);
    EXPECT_EQ(stackItemText(stack[1]), "pnd::testing::Raiser.outer") << failureReport(std::current_exception(), stack);
    // The same stack when asked again, also from a copy.
    EXPECT_EQ(&f.callStack(), &stack);
    Failure copy(f);
    EXPECT_EQ(copy.callStack().size(), stack.size());
  }
}

// The dialog, shown for failures from a menu action, a listener and a
// queued job; after " Ok " the window works on and nothing was undone.
TEST_F(ShellTest, EscapedFailuresShowTheDialogAndTheWindowWorksOn) {
  build(categories({"a"}));
  shell->project = shell->createProject(SourceInfo::create({.imageName = "A.jpg"}), nullptr, nullptr);
  const ProjectRef open = shell->project;
  open->ado->setDo("Add Point", [] {}, [] {});
  int partial = 0;
  auto boom = [&partial](const std::string& where) {
    ++partial;  // done before the failure: stays done
    throw Failure("Failure in " + where);
  };
  auto menu = gm2d::MenuItem::create("Tools");
  menu->add(gm2d::MenuItem::create("Boom", [&](gm2d::MenuItem&) { boom("menu"); }));
  shell->menuBar()->add(menu);
  nme::ListenerHandle listener =
      host->stage()->addEventListener("poke", [&](nme::Event&) { boom("listener"); });

  const std::vector<std::pair<std::string, std::function<void()>>> sources = {
      {"menu", [&] { EXPECT_TRUE(shell->menuBar()->invoke("Tools/Boom")); }},
      {"listener", [&] {
         nme::Event poke("poke");
         host->stage()->dispatchEvent(poke);
       }},
      {"job", [&] {
         nme::runOnMainThread([&] { boom("job"); });
         host->pump();
       }},
  };
  for (const auto& [name, raise] : sources) {
    SCOPED_TRACE(name);
    ::testing::internal::CaptureStdout();
    raise();
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string header = "An unhandled exception has occurred, and the program will attempt to recover.\n";
    // Printed once, plainly, with the stack.
    EXPECT_EQ(out.find(header), 0u) << out;
    EXPECT_EQ(out.find(header, 1), std::string::npos);
    EXPECT_NE(out.find("Failure in " + name + "\n\nCalled from "), std::string::npos) << out;
    // The panel: the same report in a read-only, selectable, multi-line field.
    ASSERT_EQ(gm2d::testing::currentTitle(), "An Error Has Occurred");
    EXPECT_EQ(gm2d::testing::currentButtons(), std::vector<std::string>{" Ok "});
    auto panel = gm2d::currentDialog()->pane();
    std::shared_ptr<gm2d::ReadOnlyText> text;
    for (int i = 0; i < panel->numChildren(); ++i)
      if (auto t = std::dynamic_pointer_cast<gm2d::ReadOnlyText>(panel->getChildAt(i))) text = t;
    ASSERT_TRUE(text);
    EXPECT_EQ(text->getText() + "\n", out);
    EXPECT_TRUE(text->field()->multiline);
    EXPECT_TRUE(text->field()->selectable);
    EXPECT_FALSE(text->field()->isInput());
    // " Ok " through the stage.
    host->step();
    auto ok = panel->buttons().front();
    const nme::Point p = ok->localToGlobal(nme::Point(4, 4));
    click(p.x, p.y);
    EXPECT_EQ(gm2d::currentDialog(), nullptr);
  }
  EXPECT_EQ(partial, 3);
  EXPECT_EQ(shell->project, open);
  EXPECT_TRUE(open->isEdited());
  EXPECT_TRUE(failures.startup.empty());
  // The window still answers: a tool click switches the mode.
  shell->setMode("eraser");
  EXPECT_EQ(shell->recordingView()->mouseMode.kind, MouseMode::mmErase);
}


// A failure whose report is larger than the window (a long path in the
// message, a deep stack) shows inside the window, " Ok " in view and
// answering a click.
TEST_F(ShellTest, AReportLargerThanTheWindowKeepsOkInView) {
  build(categories({"a"}));
  std::string path;
  for (int i = 0; i < 80; ++i) path += "/hive-frames-2024";
  auto listener = host->stage()->addEventListener("poke", [&](nme::Event&) {
    throw Failure("Could not read \"" + path + "/frame.jpg\"");
  });
  ::testing::internal::CaptureStdout();
  nme::Event poke("poke");
  host->stage()->dispatchEvent(poke);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(gm2d::testing::currentTitle(), "An Error Has Occurred");
  EXPECT_EQ(gm2d::testing::currentRows().at(0) + "\n", out);  // the report kept whole
  host->step();
  auto frame = gm2d::currentDialog()->frame();
  const nme::Point corner = frame->localToGlobal(nme::Point(0, 0));
  EXPECT_GE(corner.x, 0);
  EXPECT_GE(corner.y, 0);
  EXPECT_LE(corner.x + frame->widgetWidth(), host->stage()->stageWidth());
  EXPECT_LE(corner.y + frame->widgetHeight(), host->stage()->stageHeight());
  auto ok = gm2d::currentDialog()->pane()->buttons().front();
  const nme::Point p = ok->localToGlobal(nme::Point(ok->widgetWidth() / 2, ok->widgetHeight() / 2));
  EXPECT_LE(p.x, host->stage()->stageWidth());
  EXPECT_LE(p.y, host->stage()->stageHeight());
  click(p.x, p.y);
  EXPECT_EQ(gm2d::currentDialog(), nullptr);
}

// A failure while the dialog is made must not escape the handler: the
// kit's start-up hook would end the program.
TEST_F(ShellTest, FailureWhileShowingTheDialogIsPrintedAndDropped) {
  build(categories({"a"}));
  shell->failDialog = true;
  ::testing::internal::CaptureStdout();
  nme::runOnMainThread([] { throw Failure("first"); });
  host->pump();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("first\n\nCalled from "), std::string::npos) << out;
  EXPECT_NE(out.find("\nCould not show the failure: no dialog today\n"), std::string::npos) << out;
  EXPECT_TRUE(failures.startup.empty());
  EXPECT_EQ(gm2d::currentDialog(), nullptr);
  // The next failure is shown as usual.
  shell->failDialog = false;
  ::testing::internal::CaptureStdout();
  nme::runOnMainThread([] { throw Failure("second"); });
  host->pump();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(gm2d::testing::currentTitle(), "An Error Has Occurred");
}

}  // namespace
}  // namespace pnd::testing
