#pragma once
// The toolkit's own open dialog: answers the chosen file's name and bytes.
// A file that cannot be read shows an error box and answers nothing;
// Cancel answers nothing.

#include <functional>
#include <string>

#include "platform/nme/ByteArray.h"

namespace gm2d {

void openFileContents(const std::string& title, const std::string& filter, const std::string& folder, int flags,
                      std::function<void(const std::string& name, const nme::ByteArrayRef& bytes)> onResult);

}  // namespace gm2d
