#pragma once
// Message boxes and questions: a panel of text and buttons, shown at once.
// A question's buttons close it, then run their action (Cancel runs
// nothing but the close).

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/gm2d/Dialog.h"

namespace gm2d {

// One "Ok".
std::shared_ptr<Dialog> messageBox(const std::string& title, const std::string& text);

using Choice = std::pair<std::string, std::function<void()>>;
// Buttons in the order given; a null action only closes.
std::shared_ptr<Dialog> showQuestion(const std::string& title, const std::string& text,
                                     const std::vector<Choice>& choices);

}  // namespace gm2d
