/*
 * Keeps an undo and redo history of named edits, each a list of paired do and undo actions. Jobs
 * gather in one open edit until it is finished and joins the history; undo and redo first close
 * the open edit, then move a whole edit between the two stacks. The names on top of the stacks are
 * published whenever they change.
 */
#include "platform/gm2d/Ado.h"

#include <stdexcept>

namespace gm2d {

void Ado::beginEdit(const std::string& name) {
  finishEdit();
  edit = Edit{name, {}};
}

void Ado::continueEdit(const std::string& name) {
  if (edit && edit->name != name) finishEdit();
  if (!edit) edit = Edit{name, {}};
}

void Ado::finishEdit() {
  if (!edit) return;
  std::optional<Edit> open = std::move(edit);
  // Moving from an optional leaves it engaged, so it is reset explicitly.
  edit.reset();
  // An edit without jobs vanishes and leaves the redo list intact.
  if (open->jobs.empty()) return;
  undone.clear();
  open->mark = ++lastMark_;
  edits.push_back(std::move(*open));
  reportChange();
}

void Ado::add(Action doAction, Action undoAction) {
  if (!edit) throw std::logic_error("add without begin");
  if (undoAction) {
    edit->jobs.push_back(Job{std::move(doAction), std::move(undoAction)});
  } else {
    // Without an undo action, the new do action replaces the last job's, whose undo stays. After
    // steps from 0 to 5 and then 9, undo returns to 0 and redo goes to 9.
    if (edit->jobs.empty()) throw std::logic_error("Can't continue without undo");
    edit->jobs.back().doAction = std::move(doAction);
  }
  reportChange();
}

void Ado::addDo(Action doAction, Action undoAction) {
  // Copied first, because the original is moved into the job.
  Action run = doAction;
  add(std::move(doAction), std::move(undoAction));
  if (run) run();
}

void Ado::setDo(const std::string& name, Action doAction, Action undoAction, bool merge) {
  finishEdit();
  undone.clear();
  if (merge && !edits.empty()) {
    // Merging reopens the latest edit under its old name; finishing it again gives it a new mark.
    edit = std::move(edits.back());
    edits.pop_back();
  } else {
    edit = Edit{name, {}};
  }
  Action run = doAction;
  edit->jobs.push_back(Job{std::move(doAction), std::move(undoAction)});
  if (run) run();
  finishEdit();
}

void Ado::editPhase(const std::string& name, Action doAction, Action undoAction, int flags) {
  if (flags & BEGIN) {
    setDo(name, std::move(doAction), std::move(undoAction));
  } else {
    continueEdit(name);
    Action run = doAction;
    // A later phase replaces only the do action, so undo still leads back to before the first
    // phase.
    if (!edit->jobs.empty()) edit->jobs.back().doAction = std::move(doAction);
    else edit->jobs.push_back(Job{std::move(doAction), std::move(undoAction)});
    if (run) run();
  }
  if (flags & END) finishEdit();
}

std::optional<std::string> Ado::undo() {
  finishEdit();
  if (edits.empty()) return std::nullopt;
  Edit e = std::move(edits.back());
  edits.pop_back();
  // Last job first, since later jobs may build on earlier ones; redo goes forwards.
  for (auto it = e.jobs.rbegin(); it != e.jobs.rend(); ++it)
    if (it->undoAction) it->undoAction();
  std::string name = e.name;
  undone.push_back(std::move(e));
  reportChange();
  return name;
}

std::optional<std::string> Ado::redo() {
  finishEdit();
  if (undone.empty()) return std::nullopt;
  Edit e = std::move(undone.back());
  undone.pop_back();
  for (auto& job : e.jobs)
    if (job.doAction) job.doAction();
  std::string name = e.name;
  edits.push_back(std::move(e));
  reportChange();
  return name;
}

void Ado::reportChange() {
  std::optional<std::string> u, r;
  if (!edits.empty()) u = edits.back().name;
  if (!undone.empty()) r = undone.back().name;
  // Two edits of the same name in a row cause no second notification.
  if (u == undoText && r == redoText) return;
  undoText = std::move(u);
  redoText = std::move(r);
  if (onUndoText) onUndoText();
}

}  // namespace gm2d
