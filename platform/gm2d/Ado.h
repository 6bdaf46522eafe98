#pragma once
// The undo manager: a list of done steps, a list of undone steps and at most
// one open step.  A step is a named list of (do, undo) pairs of actions.
// Used on one thread (the main thread); takes no lock.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace gm2d {

class Ado {
 public:
  using Action = std::function<void()>;

  struct Job {
    Action doAction;
    Action undoAction;
  };
  struct Edit {
    std::string name;
    std::vector<Job> jobs;
    // Names the state the history reaches with this step on top: given when
    // the step is closed, kept through undo and redo.
    std::uint64_t mark = 0;
  };

  // Phase bits of editPhase.
  static constexpr int BEGIN = 1;
  static constexpr int UPDATE = 2;
  static constexpr int END = 4;
  static constexpr int ALL = 7;

  std::vector<Edit> edits;    // undo list, newest last
  std::vector<Edit> undone;   // redo list, newest last
  std::optional<Edit> edit;   // the open step

  // Names of the top steps of the two lists; none when a list is empty.
  std::optional<std::string> undoText;
  std::optional<std::string> redoText;
  // Called (no argument) when either text changes.
  std::function<void()> onUndoText;

  bool hasBegun() const { return edit.has_value(); }
  // Steps on the undo list.
  size_t stepCount() const { return edits.size(); }
  // The state the done steps lead to: 0 before any step, otherwise the mark
  // of the top step.  Undo and redo back to a state give its mark again; a
  // step closed after an undo, or merged into the top step, gives a new one,
  // so equal step counts need not be equal states.
  std::uint64_t stateMark() const { return edits.empty() ? 0 : edits.back().mark; }
  // An open step holds changes not yet on the undo list.
  bool hasOpenChanges() const { return edit && !edit->jobs.empty(); }

  // Closes the open step, then opens an empty one.
  void beginEdit(const std::string& name);
  // Closes an open step of another name; opens one when none is open then.
  void continueEdit(const std::string& name);
  // Keeps the open step when it holds a pair (emptying the redo list);
  // drops an empty one without touching anything.
  void finishEdit();

  // Appends (do, undo) to the open step; with a null undo, replaces the do
  // action of its last pair.  Throws std::logic_error "add without begin"
  // with no open step, "Can't continue without undo" with no pair to continue.
  void add(Action doAction, Action undoAction);
  // add, then runs doAction.
  void addDo(Action doAction, Action undoAction);
  // One complete step: closes the open one and empties the redo list, then
  // with merge reopens the newest step (keeping its name), else opens a new
  // one; appends the pair, runs do and closes.
  void setDo(const std::string& name, Action doAction, Action undoAction, bool merge = false);
  // A value changed in phases: BEGIN makes a complete step; otherwise the
  // step of that name is continued (its pair's do replaced, or the pair
  // added) and do runs; END closes it.
  void editPhase(const std::string& name, Action doAction, Action undoAction, int flags);

  // Close the open step first; answer the name of the step undone/redone,
  // none when its list is empty.
  std::optional<std::string> undo();
  std::optional<std::string> redo();

 private:
  void reportChange();

  std::uint64_t lastMark_ = 0;
};

}  // namespace gm2d
