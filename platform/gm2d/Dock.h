#pragma once
// Dock positions and pane flags.

namespace gm2d {

struct Dock {
  // Where a dockable goes: a side, over the host's area (a tab of it or the
  // document area's pane) or the host's bar.
  static constexpr int DOCK_LEFT = 1;
  static constexpr int DOCK_RIGHT = 2;
  static constexpr int DOCK_TOP = 3;
  static constexpr int DOCK_BOTTOM = 4;
  static constexpr int DOCK_OVER = 5;
  static constexpr int DOCK_BAR = 6;

  // Pane flags: a pane with DONT_DESTROY keeps its content when removed,
  // so it can be shown again.
  static constexpr int DONT_DESTROY = 4;
};

inline constexpr int DOCK_LEFT = Dock::DOCK_LEFT;
inline constexpr int DOCK_RIGHT = Dock::DOCK_RIGHT;
inline constexpr int DOCK_TOP = Dock::DOCK_TOP;
inline constexpr int DOCK_BOTTOM = Dock::DOCK_BOTTOM;
inline constexpr int DOCK_OVER = Dock::DOCK_OVER;
inline constexpr int DOCK_BAR = Dock::DOCK_BAR;

}  // namespace gm2d
