/*
 * Drives the file, folder and image dialogs through a scripted provider, so no window opens. A
 * test queues answers, calls a dialog function and then checks the callback's result, the
 * provider's last request and the folder remembered under a preference key. Provider and
 * preferences are global, so the fixture resets them before and after each test. Callbacks have
 * run by the time the dialog call returns, which lets the checks follow directly.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/nme/FileDialogs.h"
#include "platform/nme/Preferences.h"

namespace nme {
namespace {

class FileDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Null does not leave the program without preferences: the table test below writes through
    // preferences() right after such a reset.
    setPreferences(nullptr);
    script = std::make_shared<ScriptedFileDialogs>();
    setFileDialogProvider(script);
  }
  void TearDown() override {
    setFileDialogProvider(nullptr);
    setPreferences(nullptr);
  }
  // Shared with the dialog code, so a test can still queue answers and read requests after handing
  // it over.
  std::shared_ptr<ScriptedFileDialogs> script;
};

TEST_F(FileDialogsTest, FolderMemoryByKey) {
  struct Case {
    const char* what;
    const char* stored;      // under the key before ("" for none)
    const char* initial;     // the caller's start folder
    // No value stands for a cancelled dialog.
    std::optional<std::string> answer;
    const char* startsIn;    // the provider's start folder
    const char* storedAfter;
  } cases[] = {
      {"no initial folder: the remembered one", "/data/hives", "", std::string("/data/hives/a.crvs"),
       "/data/hives", "/data/hives"},
      {"a chosen file stores its folder", "", "/photos", std::string("/photos/2024/b.crvs"), "/photos",
       "/photos/2024"},
      {"cancel stores nothing", "/old", "", std::nullopt, "/old", "/old"},
      {"a given folder wins", "/old", "/new", std::string("/new/c.crvs"), "/new", "/new"},
  };
  for (auto& c : cases) {
    // Each case starts from an empty store, so a folder remembered by the case before cannot leak
    // in.
    setPreferences(nullptr);
    if (*c.stored) preferences()->set("datasetname", c.stored);
    script->answers = {c.answer ? FileDialogAnswer(std::vector<std::string>{*c.answer}) : std::nullopt};
    // A marker that differs from a cancel: if the callback never ran, got would stay "unset" and
    // not match std::nullopt.
    std::optional<std::string> got = "unset";
    openFileDialog("Open Dataset", "", c.initial, "Dataset Files|*.crvs", "datasetname", FileDialogFlags::MUST_EXIST,
                   [&](std::optional<std::string> r) { got = r; });
    EXPECT_EQ(script->requests.back().folder, c.startsIn) << c.what;
    EXPECT_EQ(script->requests.back().flags, FileDialogFlags::MUST_EXIST) << c.what;
    EXPECT_EQ(got, c.answer) << c.what;
    // What is stored is the folder of the chosen file, not the one the dialog started in: starting
    // in "/photos" and choosing "/photos/2024/b.crvs" leaves "/photos/2024".
    EXPECT_EQ(rememberedFolder("datasetname"), c.storedAfter) << c.what;
  }
}

TEST_F(FileDialogsTest, SavePathComesBackExactly) {
  script->answers = {std::vector<std::string>{"out/report"}};
  std::optional<std::string> got;
  saveFileDialog("Export", "", "report", "CSV Files|*.csv", "exportName",
                 FileDialogFlags::SAVE | FileDialogFlags::PROMPT_OVERWRITE | FileDialogFlags::HIDE_READONLY,
                 [&](std::optional<std::string> r) { got = r; });
  // No ".csv" is appended, although the filter names that extension.
  EXPECT_EQ(got, "out/report");
  EXPECT_EQ(script->requests.back().name, "report");
  // Literal bits pin the flags' numeric values as well as their unchanged passage to the provider.
  EXPECT_EQ(script->requests.back().flags, 1 | 2 | 32);
  EXPECT_EQ(rememberedFolder("exportName"), "out");

  // A default path with a folder starts there, offering the name.
  script->answers = {std::nullopt};
  saveFileDialog("Backup", "", "/backups/hive.zip", "Dataset Backup Files(*.zip)|*.zip", "backupname", 0,
                 [&](std::optional<std::string> r) { got = r; });
  EXPECT_EQ(script->requests.back().folder, "/backups");
  EXPECT_EQ(script->requests.back().name, "hive.zip");
  // got still held "out/report" from the first dialog, so an empty value proves that the cancel
  // reached the callback.
  EXPECT_EQ(got, std::nullopt);
  // The start folder taken from the default path is not remembered when the dialog is cancelled.
  EXPECT_EQ(rememberedFolder("backupname"), "");
}

TEST_F(FileDialogsTest, FolderDialogRemembersTheFolderUnderLastDirectory) {
  script->answers = {std::vector<std::string>{"/exports/run1"}};
  std::optional<std::string> got;
  folderDialog("Directory", "", "", [&](std::optional<std::string> r) { got = r; });
  EXPECT_EQ(got, "/exports/run1");
  // Here the chosen path is itself the folder, so it is stored whole and not cut to its parent
  // "/exports".
  EXPECT_EQ(rememberedFolder("lastDirectory"), "/exports/run1");
}

TEST_F(FileDialogsTest, ImageDialogMayBeRefused) {
  EXPECT_EQ(rememberedFolder("imageDirectory"), "");
  script->answers = {std::vector<std::string>{"/pics/a.jpg", "/pics/b.png"}};
  std::vector<std::string> got;
  EXPECT_TRUE(multiImageDialog("Load Image", "Select file to process", "", [&](std::vector<std::string> f) { got = f; }));
  EXPECT_EQ(got.size(), 2u);
  EXPECT_EQ(rememberedFolder("imageDirectory"), "/pics");
  // A refusal differs from a cancel: the function returns false and the callback is not called.
  script->refuseImages = true;
  bool called = false;
  EXPECT_FALSE(multiImageDialog("Load Image", "", "", [&](std::vector<std::string>) { called = true; }));
  EXPECT_FALSE(called);
  // Without a provider every dialog cancels and images cannot be shown.
  setFileDialogProvider(nullptr);
  std::optional<std::string> r = "x";
  openFileDialog("t", "", "", "", "datasetname", 0, [&](std::optional<std::string> a) { r = a; });
  EXPECT_EQ(r, std::nullopt);
  EXPECT_FALSE(multiImageDialog("t", "", "", nullptr));
}

TEST_F(FileDialogsTest, FailingPreferencesNeverEndTheProgram) {
  // Both directions throw, so one dialog meets a failed read of the start folder and a failed
  // write of the chosen one.
  struct Broken : Preferences {
    std::string get(const std::string&) override { throw std::runtime_error("store gone"); }
    void set(const std::string&, const std::string&) override { throw std::runtime_error("store gone"); }
  };
  setPreferences(std::make_shared<Broken>());
  script->answers = {std::vector<std::string>{"/a/b.crvs"}};
  std::optional<std::string> got;
  openFileDialog("Open", "", "", "", "datasetname", 0, [&](std::optional<std::string> r) { got = r; });
  EXPECT_EQ(got, "/a/b.crvs");
  // The failed read counts as no remembered folder.
  EXPECT_EQ(script->requests.back().folder, "");
}

}  // namespace
}  // namespace nme
