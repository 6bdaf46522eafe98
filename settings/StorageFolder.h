// The application storage folder, where the settings records live.
//
// The platform kit owns the real answer (it derives the folder from the
// package identity set at start-up) and binds it with
// `setStorageFolderProvider` before the first record is read.  Until then the
// store uses `defaultStorageFolder()`.
#pragma once

#include <functional>
#include <string>

namespace settings {

using StorageFolderProvider = std::function<std::string()>;

// ${XDG_DATA_HOME:-$HOME/.local/share}/Pendry/Corvane (an XDG_DATA_HOME that
// is not absolute is ignored, as the XDG rules say).
std::string defaultStorageFolder();
// The folder in use: the installed provider's answer, else the default.
std::string storageFolder();
// Installs a provider; an empty function restores the default.  Returns the
// provider that was installed before.
StorageFolderProvider setStorageFolderProvider(StorageFolderProvider provider);

}  // namespace settings
