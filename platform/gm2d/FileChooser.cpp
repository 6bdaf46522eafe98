/*
 * Shows a file or folder chooser as a gm2d dialog and hands the answer to a callback. build()
 * makes the widgets for the request's kind, refresh() fills the list from folder_, and clicks,
 * typed folders and "Up" go through setFolder(), which lists again. accept() checks the choice and
 * finish() delivers it; closing the dialog any other way answers nullopt. answered_ is shared by
 * these paths and keeps the callback to one call. Names are shown through displayName(), while
 * paths are built from the raw names in listing_.
 */
#include "platform/gm2d/FileChooser.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/gm2d/MessageBox.h"
#include "platform/gm2d/Skin.h"

namespace gm2d {

namespace fs = std::filesystem;
using Kind = nme::FileDialogRequest::Kind;

// An unset or empty HOME, or one that is not a folder, gives "/".
std::string homeFolder() {
  const char* home = std::getenv("HOME");
  std::error_code ec;
  if (home && *home && fs::is_directory(home, ec)) return home;
  return "/";
}

namespace {
// The error_code overload reports failure through ec instead of throwing, so an unreadable path
// simply counts as no folder.
bool isFolder(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}
bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}
// An absolute name replaces the folder: "/data" and "a.png" give "/data/a.png", but "/data" and
// "/tmp/a.png" give "/tmp/a.png". A folder ending in "/" gets no second slash.
std::string join(const std::string& folder, const std::string& name) {
  if (name.empty()) return folder;
  if (name[0] == '/') return name;
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// A folder as the user gives it, as a plain absolute path: "~" is the home
// folder, a relative path is read from the folder shown (not from the
// program's working folder), and "." / ".." / a trailing "/" are resolved,
// so that "Up" from "/data/frames/" goes to "/data".
std::string folderPath(const std::string& shown, const std::string& typed) {
  // Empty input stays empty, and isFolder() refuses it; joined to the shown folder it would pass
  // as that folder.
  if (typed.empty()) return "";
  std::string path = typed;
  // With home "/home/u", "~/a" becomes "/home/u/a". "~x" does not match and is read as a relative
  // name.
  if (path == "~" || path.rfind("~/", 0) == 0) path = homeFolder() + path.substr(1);
  else if (path[0] != '/') path = join(shown, path);
  // This works on the text alone, without looking at the disk or following links.
  // "/data/frames/.." comes out as "/data/", which is why trailing slashes are then cut; the size
  // test keeps "/" itself.
  std::string normal = fs::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}
}  // namespace

// build() has to come before refresh(), which writes into the widgets. The caller may drop the
// returned pointer, because the dialog's onClose holds the chooser.
std::shared_ptr<FileChooser> FileChooser::show(const nme::FileDialogRequest& request,
                                               std::function<void(nme::FileDialogAnswer)> onResult) {
  auto c = std::shared_ptr<FileChooser>(new FileChooser());
  c->request_ = request;
  c->onResult_ = std::move(onResult);
  // A start folder the program gives relative is its working folder's.
  std::error_code ec;
  const std::string start = folderPath(fs::current_path(ec).string(), request.folder);
  c->folder_ = isFolder(start) ? start : homeFolder();
  c->build();
  c->refresh();
  c->dialog_->show();
  return c;
}

// The widget callbacks hold the chooser weakly, since the chooser owns those widgets. It must
// already be owned by a shared_ptr here, or weak_from_this() is empty and shared_from_this()
// throws.
void FileChooser::build() {
  const Skin& skin = Skin::getSkin();
  std::string title = request_.title.empty() ? "Choose File" : request_.title;
  auto panel = Panel::create(displayName(title));
  std::weak_ptr<FileChooser> weak = weak_from_this();
  if (!request_.message.empty()) panel->addLabel(displayName(request_.message));

  folderInput_ = TextInput::create(displayName(folder_), "folder", 360);
  // Enter on the folder shown, untouched, keeps it: its name may not be
  // UTF-8, and the readable text shown for it names no folder.
  folderInput_->onEnter = [weak] {
    if (auto self = weak.lock()) self->enterTypedFolder();
  };
  panel->addLabelUI("Folder", folderInput_);

  list_ = ListControl::create([] {
    Attribs a;
    a.fill = FillSolid(0xFFFFFF);
    a.line = LineSolid(1, Skin::getSkin().buttonLineColour);
    a.shape = ShapeRect;
    return a;
  }());
  list_->getLayout()->setBestSize(skin.toPixels(420), skin.toPixels(240));
  list_->onSelect = [weak](int row) {
    if (auto self = weak.lock()) self->clickRow(row);
  };
  panel->addUI(list_);

  if (request_.kind == Kind::Open || request_.kind == Kind::Save) {
    nameInput_ = TextInput::create(displayName(request_.name), "name", 360);
    nameInput_->onEnter = [weak] {
      if (auto self = weak.lock()) self->accept();
    };
    panel->addLabelUI("Name", nameInput_);
  }
  if (request_.kind != Kind::Folder) {
    if (!request_.filter.empty()) filters_.push_back(request_.filter);
    filters_.push_back("");
    std::vector<std::string> names;
    // One name per filter in the same order, so the combo's index is also the index into filters_.
    for (auto& f : filters_) names.push_back(displayName(filterDescription(f)));
    filterCombo_ = ComboBox::create(names, 0, "filter");
    filterCombo_->onChange = [weak](int) {
      if (auto self = weak.lock()) self->refresh();
    };
    panel->addLabelUI("Files", filterCombo_);
  }
  status_ = panel->addLabel("");

  panel->addTextButton("Up", [weak] {
    // The parent of "/" is "/", so "Up" at the root stays there.
    if (auto self = weak.lock()) self->setFolder(fs::path(self->folder_).parent_path().string());
  });
  const char* main = request_.kind == Kind::Save ? "Save" : request_.kind == Kind::Folder ? "Choose" : "Open";
  panel->addTextButton(main, [weak] {
    if (auto self = weak.lock()) self->accept();
  });
  panel->addTextButton("Cancel", nullptr);

  dialog_ = Dialog::create(panel);
  // Every close but an answer answers none.  The chooser lives as long as
  // its dialog is open: the close callback holds it and lets go of itself.
  std::weak_ptr<Dialog> weakDialog = dialog_;
  dialog_->onClose = [keep = shared_from_this(), weakDialog] {
    // finish() sets answered_ before it closes the dialog, so a real answer is not followed by
    // nullopt.
    if (!keep->answered_) {
      keep->answered_ = true;
      if (keep->onResult_) keep->onResult_(std::nullopt);
    }
    if (auto d = weakDialog.lock()) d->onClose = nullptr;
  };
}

// Rows must stay in the order of listing_.entries: clickRow(), the tick handler and accept() all
// use a row number as an index into it.
void FileChooser::refresh() {
  std::vector<std::string> patterns;
  if (request_.kind == Kind::Images && filters_.size() > 0 && filterCombo_ && filterCombo_->getIndex() == 0)
    patterns = filterPatterns("x|*.jpg;*.jpeg;*.png");
  else if (filterCombo_)
    patterns = filterPatterns(filters_.at(filterCombo_->getIndex()));
  listing_ = listFolder(folder_, patterns, request_.kind == Kind::Folder);
  folderInput_->setText(displayName(folder_));
  status_->setText(listing_.readable ? "" : "Cannot read this folder: " + listing_.error);
  list_->holdUpdates(true);
  list_->clear();
  auto icon = Folder::toBitmap(Skin::getSkin().scale());
  for (auto& e : listing_.entries) list_->addRow(e.folder ? icon : nullptr, displayName(e.name));
  list_->holdUpdates(false);
  if (request_.kind == Kind::Images) {
    list_->setMultiSelect({});
    std::weak_ptr<FileChooser> weak = weak_from_this();
    // Stops at the first ticked folder, because setFolder() replaces the very entries this loop is
    // reading.
    list_->onMultiSelect = [weak](const std::vector<bool>& flags) {
      auto self = weak.lock();
      if (!self) return;
      // A ticked folder is entered instead.
      for (size_t i = 0; i < flags.size() && i < self->listing_.entries.size(); ++i)
        if (flags[i] && self->listing_.entries[i].folder)
          return self->setFolder(join(self->folder_, self->listing_.entries[i].name));
    };
  }
}

// A refused folder leaves folder_, the listing and the picked file alone. The message is set
// without a refresh(), which would overwrite the status line.
void FileChooser::setFolder(const std::string& typed) {
  const std::string folder = folderPath(folder_, typed);
  if (!isFolder(folder)) {
    folderInput_->setText(displayName(folder_));
    status_->setText("Not a folder: " + displayName(typed));
    return;
  }
  folder_ = folder;
  // The picked name belonged to the folder just left; kept, it could stand in for an equal-looking
  // name typed here.
  pickedRaw_.clear();
  refresh();
}

void FileChooser::clickRow(int row) {
  if (row < 0 || row >= int(listing_.entries.size())) return;
  const FolderEntry& e = listing_.entries[row];
  // join() builds a new string before the listing is replaced. After setFolder() the reference e
  // is no longer valid, hence the immediate return.
  if (e.folder) return setFolder(join(folder_, e.name));
  pickedRaw_ = e.name;
  if (nameInput_) nameInput_->setText(displayName(e.name));
}

// Once the user edits the name it differs from the picked file's shown text, and the typed text is
// used. An absolute path typed as the name leaves folder_ out of the result.
std::string FileChooser::chosenPath() const {
  std::string typed = nameInput_ ? nameInput_->getText() : std::string();
  // The shown name of a clicked file stands for its exact bytes.
  if (!pickedRaw_.empty() && typed == displayName(pickedRaw_)) typed = pickedRaw_;
  if (typed.empty()) return "";
  return join(folder_, typed);
}

// With ".png" offered, "/data/shot" becomes "/data/shot.png". "/data/shot.jpg" is kept, and so is
// "/data/v1.2", since ".2" counts as an extension.
std::string FileChooser::withOfferedExtension(const std::string& path) const {
  if (!filterCombo_) return path;
  const std::string ext = filterExtension(filters_.at(filterCombo_->getIndex()));
  const std::string name = path.substr(path.find_last_of('/') + 1);
  if (ext.empty() || name.empty() || !fs::path(name).extension().empty()) return path;
  return path + ext;
}

// Returns true when folder_ is the folder the field asks for, so that accept() may go on; on false
// the status line already says why.
bool FileChooser::enterTypedFolder() {
  const std::string typed = folderInput_->getText();
  if (typed == displayName(folder_)) {
    // The folder shown may have been removed since it was listed.
    if (isFolder(folder_)) return true;
    status_->setText("Not a folder: " + displayName(folder_));
    return false;
  }
  // Has to be worked out before setFolder() changes folder_. Typing "sub" in "/data" means
  // "/data/sub"; asked afterwards, it would mean "/data/sub/sub".
  const bool entered = isFolder(folderPath(folder_, typed));
  setFolder(typed);  // otherwise "Not a folder", and the field shows the folder listed
  return entered;
}

void FileChooser::accept() {
  if (answered_) return;
  // A folder typed without Enter is the one the dialog shows: the answer is
  // for it, not for the folder listed before.
  if (!enterTypedFolder()) return;
  switch (request_.kind) {
    case Kind::Folder:
      return finish(std::vector<std::string>{folder_});
    case Kind::Images: {
      std::vector<std::string> files;
      // Ticked folders are skipped, and the files are returned in list order.
      const auto& flags = list_->getMultiSelected();
      for (size_t i = 0; i < flags.size() && i < listing_.entries.size(); ++i)
        if (flags[i] && !listing_.entries[i].folder) files.push_back(join(folder_, listing_.entries[i].name));
      if (files.empty()) {
        status_->setText("Tick one or more files");
        return;
      }
      return finish(files);
    }
    case Kind::Open: {
      std::string path = chosenPath();
      if (path.empty()) return status_->setText("Choose a file");
      // Naming a folder opens it and leaves the dialog up, so an Open request is not answered with
      // a folder.
      if (isFolder(path)) return setFolder(path);
      if ((request_.flags & nme::FileDialogFlags::MUST_EXIST) && !exists(path))
        return status_->setText("File not found: " + displayName(path));
      return finish(std::vector<std::string>{path});
    }
    case Kind::Save: {
      std::string path = chosenPath();
      if (path.empty()) return status_->setText("Type a file name");
      if (isFolder(path)) return setFolder(path);
      // Comes before the overwrite check, so that the check and the question are about the name
      // handed back: typing "shot" asks about "shot.png".
      path = withOfferedExtension(path);
      if ((request_.flags & nme::FileDialogFlags::PROMPT_OVERWRITE) && exists(path)) {
        // The question returns at once and the chooser stays open beneath it. Ok finishes with the
        // path copied here, while Cancel leaves the chooser ready for another name.
        std::weak_ptr<FileChooser> weak = weak_from_this();
        showQuestion("Replace File", "\"" + displayName(path) + "\" already exists.\nReplace it?",
                     {{"Ok",
                       [weak, path] {
                         if (auto self = weak.lock()) self->finish(std::vector<std::string>{path});
                       }},
                      {"Cancel", nullptr}});
        return;
      }
      return finish(std::vector<std::string>{path});
    }
  }
}

// The order matters. answered_ is set first because closing runs onClose, which would otherwise
// answer nullopt. keep holds the chooser while onClose gives up its own reference. The dialog is
// closed by name, as another may lie above it, and the callback runs last, so it can open a new
// dialog.
void FileChooser::finish(nme::FileDialogAnswer answer) {
  if (answered_) return;
  answered_ = true;
  auto keep = shared_from_this();
  closeDialog(dialog_);
  if (onResult_) onResult_(std::move(answer));
}

// Returns as soon as the chooser is shown; the answer comes later through onResult.
bool InAppFileDialogs::show(const nme::FileDialogRequest& request,
                            std::function<void(nme::FileDialogAnswer)> onResult) {
  FileChooser::show(request, std::move(onResult));
  return true;
}

void installInAppFileDialogs() { nme::setFileDialogProvider(std::make_shared<InAppFileDialogs>()); }

}  // namespace gm2d
