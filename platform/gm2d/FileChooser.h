#pragma once
// The in-app file dialogs: a folder field, the folder's entries (folders
// first, then the files matching the chosen filter), a name field and
// buttons.  A click on a folder enters it; a click on a file takes its
// name.  Kinds:
//   Open    the main button "Open"; MustExist refuses a missing file;
//   Save    "Save"; the path comes back as typed (joined to the folder
//           when relative), with the extension of the chosen filter added
//           to a name that has none ("report" with "*.csv" saves
//           "report.csv"; "report.txt" and "All Files" keep the name);
//           PromptOverwrite asks before replacing that file;
//   Folder  "Choose" answers the folder shown; only folders are listed;
//   Images  several files (JPEG and PNG, or all files) are ticked.
// A folder typed in the folder field counts as entered when the main
// button is pressed (Enter need not come first); one that is not there is
// refused ("Not a folder") and nothing is answered.  A typed folder may be
// relative to the folder shown or start with "~"; every folder is shown
// and answered as a plain path ("/data/frames", not "/data/frames/" or
// "/data/x/../frames").
// Every other close (Cancel, Escape, the close box) answers none.  Names
// that are not valid UTF-8 are shown readably and answered with their
// exact bytes.  A start folder that is gone falls back to the home folder;
// a folder that cannot be read shows no entries and says why.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gm2d/ComboBox.h"
#include "platform/gm2d/Dialog.h"
#include "platform/gm2d/FolderListing.h"
#include "platform/gm2d/ListControl.h"
#include "platform/gm2d/TextInput.h"
#include "platform/nme/FileDialogs.h"

namespace gm2d {

class FileChooser : public std::enable_shared_from_this<FileChooser> {
 public:
  static std::shared_ptr<FileChooser> show(const nme::FileDialogRequest& request,
                                           std::function<void(nme::FileDialogAnswer)> onResult);

  const std::string& folder() const { return folder_; }
  const std::vector<FolderEntry>& entries() const { return listing_.entries; }
  const std::string& status() const { return status_->getText(); }
  // Enters a folder (as typed in the folder field).
  void setFolder(const std::string& folder);
  // A click on the row of entry i.
  void clickRow(int row);
  // The main button.
  void accept();
  const std::shared_ptr<Dialog>& dialog() const { return dialog_; }

 private:
  FileChooser() = default;
  void build();
  void refresh();
  void finish(nme::FileDialogAnswer answer);
  // Enters the folder typed in the folder field when it differs from the
  // one listed; false when it is no folder.
  bool enterTypedFolder();
  std::string chosenPath() const;
  std::string withOfferedExtension(const std::string& path) const;

  nme::FileDialogRequest request_;
  std::function<void(nme::FileDialogAnswer)> onResult_;
  std::shared_ptr<Dialog> dialog_;
  std::shared_ptr<TextInput> folderInput_, nameInput_;
  std::shared_ptr<ListControl> list_;
  std::shared_ptr<ComboBox> filterCombo_;
  std::shared_ptr<TextLabel> status_;
  std::vector<std::string> filters_;
  std::string folder_;
  std::string pickedRaw_;  // the exact name of the file last clicked
  FolderListing listing_;
  bool answered_ = false;
};

// The provider of the in-app dialogs.
class InAppFileDialogs : public nme::FileDialogProvider {
 public:
  bool show(const nme::FileDialogRequest& request, std::function<void(nme::FileDialogAnswer)> onResult) override;
};
// Makes the in-app dialogs the file dialogs of the program.
void installInAppFileDialogs();

// The home folder ($HOME, else "/").
std::string homeFolder();

}  // namespace gm2d
