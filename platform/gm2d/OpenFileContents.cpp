/*
 * Builds an open request, hands it to the file chooser and, in the chooser's answer callback,
 * reads the first chosen path whole into memory before passing it on.
 */
#include "platform/gm2d/OpenFileContents.h"

#include <exception>

#include "platform/gm2d/FileChooser.h"
#include "platform/gm2d/MessageBox.h"

namespace gm2d {

void openFileContents(const std::string& title, const std::string& filter, const std::string& folder, int flags,
                      std::function<void(const std::string& name, const nme::ByteArrayRef& bytes)> onResult) {
  nme::FileDialogRequest r;
  r.kind = nme::FileDialogRequest::Kind::Open;
  r.title = title;
  r.filter = filter;
  r.folder = folder;
  // The caller's flags are kept and only gain MUST_EXIST, so passing 0 still asks for an existing
  // file.
  r.flags = flags | nme::FileDialogFlags::MUST_EXIST;
  FileChooser::show(r, [onResult = std::move(onResult)](nme::FileDialogAnswer answer) {
    if (!answer || answer->empty()) return;
    const std::string& path = answer->front();
    nme::ByteArrayRef bytes;
    try {
      bytes = std::make_shared<nme::ByteArray>(nme::ByteArray::readFile(path));
    } catch (const std::exception& e) {
      messageBox("Error", displayName(e.what()));
      return;
    }
    // Stands outside the try, so an exception thrown by the caller's callback is not reported as a
    // read error.
    if (onResult) onResult(path, bytes);
  });
}

}  // namespace gm2d
