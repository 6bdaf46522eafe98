#pragma once
// The labelling view: the open image, fitted into the view and zoomable,
// under one display layer per kind of label, in the shell's centre pane.
//
// One class in several source files: construction, binding, fit and the
// small settings (View.cpp), zoom, pan and hover (ViewTransform.cpp), and the
// mode setter with the layer redraws that later work fills in (ViewModes.cpp).
//
// Made in two phases through `create`: the constructor only stores, `init`
// builds the layers and listeners (it needs the view's own shared handle and
// calls overridable members).  The shell outlives the view, so the view
// holds it by reference; the bound Project is shared, and the image layer
// shows the project's bitmap, which so stays alive while shown.
//
// Everything runs on the main thread.

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gm2d/MouseWatcher.h"
#include "platform/gm2d/Skin.h"
#include "platform/nme/Bitmap.h"
#include "platform/nme/Event.h"
#include "platform/nme/Rectangle.h"
#include "platform/nme/Shape.h"
#include "platform/nme/Tilesheet.h"
#include "pnd/BitmapZoom.h"
#include "pnd/IPendryApp.h"
#include "pnd/MouseMode.h"
#include "pnd/OutputArray.h"
#include "pnd/PopMode.h"
#include "pnd/Project.h"
#include "pnd/Transformer.h"
#include "pnd/labels/LabelInfo.h"
#include "settings/Value.h"

namespace pnd {

namespace paint {
class PolyPainter;
}
class Seg;

class View : public nme::Sprite {
 public:
  // --- class switches: set before the view is made ----------------------------
  static inline bool invertY = false;      // polygon layer mirrored vertically
  static inline bool showPolys = false;    // read by the shell's menus
  static inline bool showLabels = false;   // polygons carry their category name
  static inline bool digitize = true;      // the shell may make a category current
  static inline bool allowSelect = true;   // first mode mmSelect, else mmDigitize
  static inline bool showDepth = false;    // a depth layer exists
  static inline bool showSegs = false;     // a segment layer and a paint brush exist
  static inline double minDragScale = 1.0;
  static inline int autoCoreSrc = -1;
  static inline int autoCoreDest = -1;
  static inline int PaintCursorCol = 0x00FFFF;
  static inline int bigSize = 4;
  static const LabelInfoRef procssRectInfo;
  static const LabelInfoRef procssCircleInfo;
  // The record bound to a new text label's entry: one String field "textVal".
  static settings::Value depthData;

  // The view, built: layers, listeners and the first mouse mode.
  template <class T = View, class... Args>
  static std::shared_ptr<T> create(Args&&... args) {
    auto view = std::make_shared<T>(std::forward<Args>(args)...);
    view->init();
    return view;
  }
  // Stores the shell and the categories only; `create` builds.
  View(IPendryApp& app, LabelInfoList labels);
  ~View() override;

  // --- fields --------------------------------------------------------------------
  bool autoCore = true;
  int viewWidth = 100, viewHeight = 100;
  std::shared_ptr<nme::Sprite> pointDisplay, textPointDisplay, polyDisplay, segsDisplay, rectDisplay, digiDisplay,
      depthDisplay;
  std::shared_ptr<BitmapZoom> bitmap;
  std::shared_ptr<nme::Bitmap> instanceBitmap;
  nme::BitmapDataRef instanceMap;
  nme::TilesheetRef tilesheet;
  double scale0 = 1;  // home zoom of the fitted image (not Data's scale0)
  LabelInfoList idTable;
  MouseMode mouseMode;  // assign through set_mouseMode
  ProjectRef project;
  bool solidPoly = true;
  bool showRadius = false;
  bool showText = true;
  bool showUpStick = false;
  bool showInstanceMap = false;
  std::shared_ptr<nme::Shape> cursorGfx;
  int markerSize = 10;
  int imageWidth = 0, imageHeight = 0;
  std::shared_ptr<Segs> lastSegs;
  double paintRadius1 = 10;
  double paintRadius2 = 7.0710678118654755;  // √50
  std::optional<MouseMode> keyDownMode;
  std::shared_ptr<gm2d::MouseWatcher> mouse;
  std::optional<nme::Point> downStage, downImage, downTrans;
  LabelInfoRef digiInfo;
  std::function<void()> andRunFunc;
  std::optional<std::vector<nme::Point>> digiPoints;
  std::optional<nme::Point> digiCursor;
  int dragPointId = 0, dragPolyId = 0, dragTextId = 0;
  std::vector<bool> polySelection, textSelection;
  double lastScale0 = -1, lastScale1 = -1;
  IPendryApp& pendryApp;
  bool depthVisible = true;
  std::function<void(const nme::Point&)> onProjectPos;
  int tpmBigSpace = 10, tpmFatSpace = 100;
  double tpm = 100;
  double polygonAlpha = 0.7;
  double polyOutlineSize = 3;
  double segAlpha = 0.1;
  std::optional<std::vector<std::vector<nme::Point>>> polyStack;
  std::optional<nme::Point> polyStackMouse;
  std::optional<std::vector<int>> polySegs;
  std::optional<std::map<int, bool>> polyRejectMaps;
  int polyStackPos = 0;
  std::shared_ptr<paint::PolyPainter> polyPainter;
  std::shared_ptr<Seg> lastTriedSeg;
  bool smoothing = true;
  std::shared_ptr<Transformer> trans;
  gm2d::Skin* skin = nullptr;

  // --- structure, binding and settings -------------------------------------------
  // Adds a display object above everything else.
  void addOverlay(const nme::DisplayObjectRef& overlay);
  virtual void setLabelInfo(const LabelInfoList& labels);
  void setSegAlpha(double alpha);
  void setPolyOutlineSize(double size);
  void setPolygonAlpha(double alpha);
  // Asks the stage for one redraw; nothing off stage.
  void invalidate();
  virtual void setSize(int width, int height);
  // Background, fit of the image (zoom and pan dropped), full redraw.
  void layout();
  // Every label layer, in a fixed order; neither the image nor the transform.
  virtual void rebuild();
  // polyTypes[polys[i]] := types[i] in the bound project's data (extends it).
  void setLabels(const std::vector<int>& polys, const std::vector<int>& types);
  // The category's id as the type of every selected polygon: one step
  // "Set Label".
  virtual void onLabelInfo(const LabelInfo& info);
  // Binds (or with null unbinds) an edit session and refits.
  virtual void setProject(const ProjectRef& project);

  // --- polygon display, segments, depth rulers and automatic cores --------------
  // Polygons filled visibly (else with alpha 0, still taking presses); a
  // redraw only on a change.
  virtual void setSolidPoly(bool on);
  // Up sticks on polygons other than LabelPoly; a redraw only on a change.
  virtual void setShowUp(bool on);
  // Shows the instance layer, made once per image; without an image (or its
  // bitmap) it stays hidden and showInstanceMap false.
  virtual void setShowInstanceMap(bool on);
  void setDepthVisible(bool on);
  // The depth proposed for a depth mark at pos (image coordinates):
  // interpolated between the depth ranges around it and rounded to the
  // default's decimal places; the default itself without two ranges around
  // pos, without an image, or for a depth that is not finite.
  std::string getDefaultDepthText(const nme::Point& pos, const std::string& defaultText) const;
  // The newest polygon of type autoCoreSrc grows the destination polygon
  // (type autoCoreDest) that overlaps it most vertically, a pointer position
  // in a destination's span winning, into the box around both, or else
  // becomes a new destination box; merged into the last undo step.  Callers
  // check `autoCore` and the polygon's category.  Nothing with either switch
  // below 0.
  virtual void updateAutoCores(const std::optional<nme::Point>& pos = std::nullopt);
  void setAutoCore(bool on);

  // --- mouse modes ---------------------------------------------------------------
  // Sets the mode, abandoning a gesture in progress; shows the mode's cursor,
  // sets the drag threshold and refreshes the shell's status line.
  MouseMode set_mouseMode(MouseMode mode);
  // The mode a tool name selects (see mouseModeFor); drops a key-held mode
  // and the candidate stack.
  virtual void setMode(const std::string& mode);
  // The octagonal brush outline in cursorGfx, screen pixels.
  virtual void rebuildPaintCursor();
  // The rectangle spanned by the press point and the cursor; none without both.
  std::optional<nme::Rectangle> getDigitizeRect() const;
  // Pans so that the image point under the press stays under pos (stage);
  // after a move of the press that did not pan, the image point under the
  // pointer at that move.
  void doDrag(const nme::Point& pos);

  // --- digitising ------------------------------------------------------------------
  // Adds a point of that type at position (image layer coordinates) unless an
  // existing one lies closer than half a marker on screen: "Add Point".
  void addPoint(const nme::Point& position, int type);
  // Appends the pointer as a vertex of the polygon in progress; completes it
  // ("Add Polygon") as a rectangle from two corners (asRect) or at maxPoints
  // vertices (-1: left open for the keys and the right button).
  void addPolyPoint(const nme::MouseEvent& event, bool asRect, int maxPoints);
  // The next rectangle becomes the processing rectangle; then, with andRun,
  // back to digitising and andRun once.
  void selectTray(std::function<void()> andRun);
  // Asks for the text ("Create Point") and adds a text point of info's
  // category at position when confirmed while the same image is open.
  virtual void addTextPoint(const LabelInfoRef& info, const nme::Point& position);
  // Takes the polygons of the segment newly entered by a segments drag.
  void segsFromMouse(const nme::MouseEvent& event);
  // Replaces the image's points by the peaks of a heat map over the
  // processing rectangle: "Import Results", status unverified.
  void setResults(const OutputArray& results);
  // Rolls the vertex order of the selected polygons: "Roll Polygons".
  virtual void rollPolygon();
  // Erases under the eraser circle (markerSize·size screen pixels) at the
  // event's stage point: the selected polygon's vertices, or with nothing
  // selected the points and text points.  Every erase of a stroke joins one
  // step "Erase Points"; finish closes it.
  virtual void eraseByPoint(nme::MouseEvent& event, double size, bool finish);

  // --- input ---------------------------------------------------------------------
  void onWheel(nme::MouseEvent& event);
  void onMove(nme::MouseEvent& event);
  void onMiddleClick(nme::MouseEvent& event);
  virtual void onMouseDown(nme::MouseEvent& event);
  virtual void onMouseDrag(nme::MouseEvent& event);
  virtual void onMouseUp(nme::MouseEvent& event);
  virtual void onRightClick(nme::MouseEvent& event);
  virtual void onKeyDown(nme::KeyboardEvent& event);
  virtual void onKeyUp(nme::KeyboardEvent& event);

  // --- selection commands, deletion, keys and the eraser ----------------------
  // Selects every polygon whose category name differs from name (a type
  // without a category differs); the text selection stays.
  virtual void selectAllBut(const std::string& name);
  // Selects only the polygon step places after the first selected one
  // (polygon 0 when none is selected), wrapping around.
  virtual void selectNextPolygon(int step);
  // Deletes the selected polygons and text points as one step and selects
  // the polygon that moved into a single deleted one's place; in the
  // processing modes removes the processing rectangle or circle instead.
  virtual void onDelete();
  // Deletes, as one step, every polygon of the selected polygons'
  // categories (of the current category when none is selected).
  virtual void onDeleteByLabel();
  // Holds mode while a key is down; a held mode is kept (key auto-repeat).
  void pushKeyMode(MouseMode mode);
  // Returns to the mode saved by pushKeyMode.
  void popKeyMode();
  // Ends what a held key holds (the Space eraser and its step, the layers
  // hidden by "V") as the key's release would.  The shell calls it when it
  // shows a question: the dialog takes the release, which never comes here.
  void endKeyHolds();
  // Whether the Space key may hold the small eraser in the current mode.
  bool isModMode() const;
  // Ends or backs out of the gesture in progress.
  void popJob(PopMode reason);
  // Whether vertices may be erased from a polygon of this category.
  bool canErasePointFrom(int type) const;
  // The category of a label type; null for a type without one (negative,
  // past the table, or an empty entry).
  const LabelInfo* categoryOf(int type) const {
    return type >= 0 && size_t(type) < idTable.size() ? idTable[size_t(type)].get() : nullptr;
  }

  // --- layer redraws and selection (filled in with the label layers) --------------
  virtual void rebuildSegs();
  // The marker sheet in the form showRadius selects; true when a new sheet
  // was built.
  virtual bool rebuildMarker();
  virtual void rebuildPoints();
  virtual void rebuildTextPoints();
  virtual void rebuildRect();
  virtual void rebuildInstanceMap();
  // Index of the point nearest to pos (image coordinates) within two marker
  // diameters on screen; the earliest of equally near points; -1 for none.
  template <class List>
  int findClosest(const List& points, const nme::Point& pos) const {
    double best = 2.0 * markerSize / trans->scale;
    int result = -1;
    for (size_t i = 0; i < points.size(); ++i) {
      const double d = distanceTo(points[i], pos);
      if (d < best) {
        best = d;
        result = int(i);
      }
    }
    return result;
  }
  void setShowRadius(bool on);
  void setShowText(bool on);
  void setSmooth(bool on);
  virtual void rebuildPolys();
  virtual void rebuildDepth();
  // The polygon in progress with its rubber band to the cursor.
  virtual void rebuildDigi();

  // --- selection and the candidate polygon stack ---------------------------------
  // Empties both selections (a list of any length counts, set flags or not),
  // redrawing the emptied layers when redraw; answers whether either was
  // non-empty.
  virtual bool clearSelection(bool redraw);
  // The indices of the set flags, ascending.
  static std::vector<int> getIds(const std::vector<bool>& flags);
  std::vector<int> getSelectedPids() const;
  std::vector<int> getSelectedTids() const;
  // The vertices of a stored polygon as plain points (missing ones left out).
  static std::vector<nme::Point> vertexValues(const Polygon& polygon);
  // The first polygon of the open image with exactly these vertices, in
  // order; -1 for none (also without an image or polygons).
  int findPoly(const std::vector<nme::Point>& vertices) const;
  // Adopts the polygon with the shell's current category: adds it ("Add
  // Polygon"), or relabels an equal stored one of another category ("Set
  // Polygon Type"); merge joins the previous step.  False, changing nothing,
  // for fewer than 2 vertices, no image, no current category, or an equal
  // polygon of that category.
  bool trySetPoly(const std::vector<nme::Point>& vertices, bool merge, const std::optional<nme::Point>& position);
  // Offers the candidates (position: the current one; ids: the segment of
  // each; point: where they were taken, image coordinates).  An empty list
  // withdraws the stack.
  void setPolyStack(std::optional<std::vector<std::vector<nme::Point>>> candidates, int position,
                    std::optional<std::vector<int>> ids, std::optional<nme::Point> point);
  // Withdraws the stack; without one at position 0, nothing (no redraw).
  virtual void clearPolyStack();
  // Records the segments of every candidate but the current one as passed
  // over; nothing at position 0 or without a current category.
  void polyStackRejects();

 protected:
  // The building: layers, listeners, the first mode.
  virtual void init();

 private:
  template <class P>
  static double distanceTo(const std::shared_ptr<P>& p, const nme::Point& pos) {
    return p ? distanceTo(*p, pos) : std::numeric_limits<double>::infinity();
  }
  static double distanceTo(const nme::Point& p, const nme::Point& pos) { return std::hypot(p.x - pos.x, p.y - pos.y); }
  // The tile a point of type t shows inside the processing circle.
  double categoryTile(int type) const;
  void buildMarkerSheet();
  bool buildRadiusSheet(double s0, double s1);
  bool radiusForm_ = false;  // the sheet holds only the category tiles
  void addLayers();
  void addListeners();
  // A stage point in the image layer's own pixels (y mirrored when invertY).
  nme::Point imagePoint(const nme::Point& stagePos) const;
  // Image points as the transformer gives them (y down) in the polygon
  // layer's own coordinates: y mirrored in a mirrored view (invertY), so a
  // polygon made or touched by the pointer lies where the pointer was.
  nme::Point polygonLayerPoint(nme::Point imagePos) const;
  std::vector<nme::Point> polygonLayerPoints(std::vector<nme::Point> imagePoints) const;
  // The releases of the digitising, text, segments and paint modes.
  // True when a processing rectangle ran its follow-up action, which ends
  // the release.
  bool digitizeRelease(const nme::MouseEvent& event);
  // The polygon a click selects at a release on a polygon: the one its
  // press reached, else the one under the release; -1 when the release is
  // on no polygon.
  int clickedPolyId(const nme::MouseEvent& event) const;
  // One drag move by mode; true when it panned.
  bool dragMove(nme::MouseEvent& event, const nme::Point& pos);
  // The pointer's last stage position (hover, press, drag or wheel).
  std::optional<nme::Point> lastPointer_;
  // The image point a pan keeps under the pointer: the press point, or the
  // pointer's place at the last move of this press that did not pan.
  std::optional<nme::Point> panFrom_;
  // Disarms a vertex or text drag and closes its step.
  void endDrag();
  // Disarms a vertex or text drag: its indices and the labels it holds are
  // forgotten (the press, its end and a press abandoned with its image).
  void disarmDrag();
  // The polygon and text point an armed drag holds, so a drag never moves
  // a label that took a deleted one's index.
  PolygonRef dragPoly_;
  TextPointRef dragText_;
  // The vertex a vertex drag last put in place.  When the polygon's vertex
  // order changes under the drag (Roll Polygon while the button is held),
  // the drag goes on at that vertex's new index.
  nme::PointRef dragVertex_;
  void followDragVertex();
  // A dialog shown while the button is held takes the rest of the press:
  // the press ends without acting (its open step closed, a band or brush
  // shape gone), and its later moves and release do nothing.
  bool pressTakenByDialog();
  void endPress();
  // The polygon a selecting press reached (index and polygon, -1 and none
  // when it reached none).  The click's release selects this one: the
  // press's redraw may have put another polygon on top under the pointer.
  int pressPolyId_ = -1;
  PolygonRef pressPoly_;
  // The session the button was pressed on.  A press outlives no image: when
  // another one is bound while the button is held (a key opened the next
  // photograph), the rest of its drag and its release do nothing.
  std::weak_ptr<Project> pressProject_;
  bool pressedOnThisImage() const { return project && pressProject_.lock() == project; }
  // Ends the press of the image bound before: disarms its vertex or text
  // drag (whose step was that session's) and gives the mode back its drag
  // threshold, which the drag had set to 0.
  void abandonPress();
  // What the release of Space and of "V" does.
  void releaseSpace();
  void releaseV();
  void textRelease();
  void segsRelease(const nme::MouseEvent& event);
  void paintRelease(const nme::MouseEvent& event);
  std::vector<nme::ListenerHandle> listeners_;
  // The eraser's step: opens "Erase Points" unless this eraser's step is
  // the open one (a step another gesture left open is closed first).
  void openEraseStep();
  bool eraseStepIsOpen() const;
  // Ends a stroke without erasing at its end: closes the eraser's step when
  // it is the open one.
  void closeEraseStroke();
  void erasePolygonVertices(int poly, const nme::Point& centre, double r2);
  void erasePointsAndTexts(const nme::Point& centre, double r2);
  void followDraggedVertex(int poly, const Polygon& old, const Polygon& kept);
  std::weak_ptr<gm2d::Ado> eraseAdo_;  // whose open step the eraser opened
  PolygonRef erasePoly_;               // the polygon of the step's last pair
};

}  // namespace pnd
