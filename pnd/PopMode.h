#pragma once
// Why the labelling view's `popJob` ends or backs out of the gesture in
// progress: a case's index is its position, its name is its text form.

#include <string_view>

namespace pnd {

// The cases, declared once: name, in index order.
#define PND_POP_MODES(X) \
  X(popEscape)           \
  X(popRight)            \
  X(popBack)             \
  X(popEnter)

#define PND_ENUM_CASE(name) name,
// popEscape: the Escape key; popRight: the right button; popBack: Backspace;
// popEnter: Enter while a polygon category is being digitised.
enum class PopMode { PND_POP_MODES(PND_ENUM_CASE) };
#undef PND_ENUM_CASE

// The case's name ("popRight").
std::string_view name(PopMode mode);

}  // namespace pnd
