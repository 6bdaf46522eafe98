#pragma once
// Keyboard focus, the toolkit's own small form until the stage keeps one:
// one focused object per stage; keys and typed text go to it and bubble to
// the stage, or go to the stage itself when nothing (on that stage) has the
// focus.  The window layer sends keys through `sendKey` and `sendText`.

#include <string>

#include "platform/nme/DisplayObject.h"
#include "platform/nme/Event.h"
#include "platform/nme/Stage.h"

namespace gm2d {

void setFocus(nme::Stage& stage, const nme::DisplayObjectRef& object);
// The focused object when it is still on that stage, else null.
nme::DisplayObjectRef focusOf(const nme::Stage& stage);

// Dispatches a "keyDown" / "keyUp" event to the focus (or the stage).
void sendKey(nme::Stage& stage, nme::KeyboardEvent& event);
// Dispatches a "textInput" event to the focus (or the stage).
void sendText(nme::Stage& stage, const std::string& text);

}  // namespace gm2d
