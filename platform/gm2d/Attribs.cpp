/*
 * Layers sets of optional attributes. merged puts one set over another, and inState uses it to
 * flatten a set with the overrides of one state.
 */
#include "platform/gm2d/Attribs.h"

namespace gm2d {

Attribs& Attribs::forState(int state) {
  for (auto& [s, a] : states)
    if (s == state) return a;
  // The reference handed out lasts only until another state is added, since the vector may then
  // move its elements.
  states.emplace_back(state, Attribs{});
  return states.back().second;
}

const Attribs* Attribs::findState(int state) const {
  for (auto& [s, a] : states)
    if (s == state) return &a;
  return nullptr;
}

namespace {
template <class T>
void take(std::optional<T>& into, const std::optional<T>& from) {
  if (from) into = from;
}
}  // namespace

Attribs Attribs::merged(const Attribs& over) const {
  Attribs r = *this;
  r.states.clear();
  take(r.padding, over.padding);
  take(r.itemAlign, over.itemAlign);
  take(r.align, over.align);
  take(r.minSize, over.minSize);
  take(r.fill, over.fill);
  take(r.line, over.line);
  take(r.shape, over.shape);
  take(r.bold, over.bold);
  take(r.fontSize, over.fontSize);
  if (over.textFormat) r.textFormat = r.textFormat ? r.textFormat->merged(*over.textFormat) : *over.textFormat;
  take(r.itemHeight, over.itemHeight);
  take(r.margin, over.margin);
  r.states = states;
  for (auto& [s, a] : over.states) {
    // A state in both sets merges member by member; one found only in the upper set starts from an
    // empty entry.
    Attribs& mine = r.forState(s);
    mine = mine.merged(a);
  }
  return r;
}

Attribs Attribs::inState(int state) const {
  Attribs base = *this;
  const Attribs* o = findState(state);
  // The override found points into this object's list, not the copy's, so clearing the copy leaves
  // it valid.
  base.states.clear();
  return o ? base.merged(*o) : base;
}

}  // namespace gm2d
