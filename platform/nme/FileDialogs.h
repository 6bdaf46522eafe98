#pragma once
// The file dialogs, with their folder memory.  Results arrive by callback on
// the main thread; a cancelled dialog answers none.  Who shows the dialogs
// is a provider: the toolkit's in-app dialogs, or a scripted one in tests;
// without one every dialog is cancelled and the multi-image dialog cannot
// be shown.
//
// Folder memory: the folder last chosen with a dialog is kept under the
// dialog's key in the preferences (record "fileOpen": "datasetname",
// "backupname", "exportName", "imageDirectory", "lastDirectory").  A dialog
// opened without a start folder starts in the folder kept under its key.
// A failing preferences store is traced, never fatal.
//
// The window program installs the toolkit's in-app dialogs as its provider;
// until then (and in a bare window) every dialog is cancelled and the
// multi-image dialog answers "cannot show", so callers take their fallback.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nme {

struct FileDialogFlags {
  static constexpr int SAVE = 1;
  static constexpr int PROMPT_OVERWRITE = 2;
  static constexpr int MUST_EXIST = 4;
  static constexpr int HIDE_READONLY = 32;
};

struct FileDialogRequest {
  enum class Kind { Open, Save, Folder, Images };
  Kind kind = Kind::Open;
  std::string title, message;
  std::string folder;  // where the dialog starts
  std::string name;    // the file name offered (save)
  std::string filter;  // "Description|*.ext" ("" for all files)
  int flags = 0;
};

using FileDialogAnswer = std::optional<std::vector<std::string>>;

class FileDialogProvider {
 public:
  virtual ~FileDialogProvider() = default;
  // Shows the dialog; `onResult` gets the chosen paths (one for every kind
  // but Images) or none for Cancel.  Answers false, calling nothing, when
  // it cannot show this kind of dialog.
  virtual bool show(const FileDialogRequest& request, std::function<void(FileDialogAnswer)> onResult) = 0;
};

void setFileDialogProvider(std::shared_ptr<FileDialogProvider> provider);
std::shared_ptr<FileDialogProvider> fileDialogProvider();

using PathResult = std::function<void(std::optional<std::string>)>;

void openFileDialog(const std::string& title, const std::string& message, const std::string& initialFolder,
                    const std::string& filter, const std::string& key, int flags, PathResult onResult);
// The chosen path comes back exactly as the dialog answers it: nothing here
// adds an extension (the in-app dialog gives a name typed without one the
// extension of its chosen filter).
void saveFileDialog(const std::string& title, const std::string& message, const std::string& defaultPath,
                    const std::string& filter, const std::string& key, int flags, PathResult onResult);
void folderDialog(const std::string& title, const std::string& message, const std::string& initialFolder,
                  PathResult onResult, const std::string& key = "lastDirectory");
// JPEG and PNG images, or all files; several may be chosen.  Answers false
// when the dialog cannot be shown (then nothing is called).
bool multiImageDialog(const std::string& title, const std::string& message, const std::string& startFolder,
                      std::function<void(std::vector<std::string>)> onResult);

// The folder kept under the key ("" when none).
std::string rememberedFolder(const std::string& key);
void rememberFolder(const std::string& key, const std::string& folder);
// The folder part of a path ("" when it has none).
std::string folderOf(const std::string& path);

// A provider for tests: answers from a queue (none = Cancel) and records
// every request; `refuseImages` makes the multi-image dialog unavailable.
class ScriptedFileDialogs : public FileDialogProvider {
 public:
  std::vector<FileDialogAnswer> answers;
  std::vector<FileDialogRequest> requests;
  bool refuseImages = false;
  bool show(const FileDialogRequest& request, std::function<void(FileDialogAnswer)> onResult) override;
};

}  // namespace nme
