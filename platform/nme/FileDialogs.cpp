/*
 * Builds a request for each kind of dialog, passes it to the current provider and turns the
 * provider's answer into the caller's callback. The start folder is the caller's, or the one kept
 * in the preferences under the dialog's key. When paths are chosen, the callback wrapper stores
 * the folder before it calls the caller, so a dialog opened from that callback already starts
 * there. The provider slot never holds null: setting null puts the cancelling provider back.
 */
#include "platform/nme/FileDialogs.h"

#include <exception>

#include "platform/nme/Preferences.h"
#include "platform/nme/Sys.h"

namespace nme {

namespace {
// Refusing Images makes `multiImageDialog` answer false, while the other kinds are cancelled at
// once, inside `show`.
class CancelAll : public FileDialogProvider {
 public:
  bool show(const FileDialogRequest& request, std::function<void(FileDialogAnswer)> onResult) override {
    if (request.kind == FileDialogRequest::Kind::Images) return false;
    onResult(std::nullopt);
    return true;
  }
};

std::shared_ptr<FileDialogProvider>& slot() {
  static std::shared_ptr<FileDialogProvider> provider = std::make_shared<CancelAll>();
  return provider;
}

std::string initialFolderFor(const std::string& given, const std::string& key) {
  return given.empty() ? rememberedFolder(key) : given;
}

// One chosen path: remembers its folder (or the path itself for a folder)
// and passes it on.
std::function<void(FileDialogAnswer)> single(const std::string& key, bool isFolder, PathResult onResult) {
  return [key, isFolder, onResult = std::move(onResult)](FileDialogAnswer answer) {
    // An empty list counts as Cancel too, and the remembered folder stays as it was.
    if (!answer || answer->empty()) {
      if (onResult) onResult(std::nullopt);
      return;
    }
    const std::string& path = answer->front();
    // For a file "/data/a.csv" this keeps "/data"; a bare "a.csv" gives "", which `rememberFolder`
    // ignores.
    rememberFolder(key, isFolder ? path : folderOf(path));
    if (onResult) onResult(path);
  };
}
}  // namespace

void setFileDialogProvider(std::shared_ptr<FileDialogProvider> provider) {
  slot() = provider ? std::move(provider) : std::make_shared<CancelAll>();
}

std::shared_ptr<FileDialogProvider> fileDialogProvider() { return slot(); }

std::string folderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  // A file directly under the root keeps the slash: "/a.csv" gives "/", since "" would mean no
  // folder.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string rememberedFolder(const std::string& key) {
  try {
    return preferences()->get(key);
  } catch (const std::exception& e) {
    Sys::println("Could not read the folder remembered under " + key + ": " + e.what());
    return "";
  }
}

void rememberFolder(const std::string& key, const std::string& folder) {
  if (key.empty() || folder.empty()) return;
  try {
    preferences()->set(key, folder);
  } catch (const std::exception& e) {
    Sys::println("Could not remember the folder under " + key + ": " + e.what());
  }
}

void openFileDialog(const std::string& title, const std::string& message, const std::string& initialFolder,
                    const std::string& filter, const std::string& key, int flags, PathResult onResult) {
  FileDialogRequest r;
  r.kind = FileDialogRequest::Kind::Open;
  r.title = title, r.message = message, r.filter = filter, r.flags = flags;
  r.folder = initialFolderFor(initialFolder, key);
  // The local copy keeps the provider alive if a callback installs another one during `show`.
  auto provider = slot();
  // A provider that answers false has called nothing, so the caller gets its Cancel here.
  // `onResult` is copied into `single`, not moved, because it may be needed afterwards.
  if (!provider->show(r, single(key, false, onResult)) && onResult) onResult(std::nullopt);
}

void saveFileDialog(const std::string& title, const std::string& message, const std::string& defaultPath,
                    const std::string& filter, const std::string& key, int flags, PathResult onResult) {
  FileDialogRequest r;
  r.kind = FileDialogRequest::Kind::Save;
  // SAVE is added to whatever the caller passes: PROMPT_OVERWRITE (2) becomes 3.
  r.title = title, r.message = message, r.filter = filter, r.flags = flags | FileDialogFlags::SAVE;
  std::string folder = folderOf(defaultPath);
  // "/data/out.csv" splits into folder "/data" and name "out.csv"; a bare "out.csv" is the name as
  // it stands, and the remembered folder is used.
  r.name = folder.empty() ? defaultPath : defaultPath.substr(defaultPath.find_last_of('/') + 1);
  r.folder = initialFolderFor(folder, key);
  auto provider = slot();
  if (!provider->show(r, single(key, false, onResult)) && onResult) onResult(std::nullopt);
}

void folderDialog(const std::string& title, const std::string& message, const std::string& initialFolder,
                  PathResult onResult, const std::string& key) {
  FileDialogRequest r;
  r.kind = FileDialogRequest::Kind::Folder;
  r.title = title, r.message = message;
  r.folder = initialFolderFor(initialFolder, key);
  auto provider = slot();
  if (!provider->show(r, single(key, true, onResult)) && onResult) onResult(std::nullopt);
}

bool multiImageDialog(const std::string& title, const std::string& message, const std::string& startFolder,
                      std::function<void(std::vector<std::string>)> onResult) {
  FileDialogRequest r;
  r.kind = FileDialogRequest::Kind::Images;
  r.title = title, r.message = message;
  r.filter = "Image Files|*.jpg;*.jpeg;*.png";
  r.folder = initialFolderFor(startFolder, "imageDirectory");
  // Unlike the single-path dialogs, a refusal is returned to the caller and `onResult` is not
  // called for it.
  return slot()->show(r, [onResult = std::move(onResult)](FileDialogAnswer answer) {
    std::vector<std::string> files = answer ? *answer : std::vector<std::string>{};
    // Only the first file decides the remembered folder; on Cancel the list is empty, nothing is
    // stored and the caller gets the empty list.
    if (!files.empty()) rememberFolder("imageDirectory", folderOf(files.front()));
    if (onResult) onResult(files);
  });
}

bool ScriptedFileDialogs::show(const FileDialogRequest& request, std::function<void(FileDialogAnswer)> onResult) {
  // A refused request is not recorded and uses up no answer.
  if (request.kind == FileDialogRequest::Kind::Images && refuseImages) return false;
  requests.push_back(request);
  FileDialogAnswer a;
  if (!answers.empty()) {
    a = answers.front();
    // The answer leaves the queue before the callback runs, so a dialog opened from within it
    // takes the next one.
    answers.erase(answers.begin());
  }
  onResult(a);
  return true;
}

}  // namespace nme
