// The program's value for one native n-dimensional array: a runtime handle of
// kind "Tensor" holding one counted reference on the library's tensor.
//
// A default-made Tensor is null.  Copies share the same handle and compare
// equal only to it (identity, not contents).  Every operation is one call of
// one bound primitive with the host's defaults filled in; failures reach the
// caller as tessel::Error carrying the library's message.
//
// Host arrays, byte buffers and other data cross as the runtime values
// themselves (hostrt::Dyn): the library reads or fills their storage in place.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hostrt/Value.h"
#include "tessel/host/Primitive.h"
#include "tessel/host/Transform.h"

namespace tessel {

class TensorScope;

// The primitives of Tensor, in binding order: X(name, signature).
#define TESSEL_TENSOR_PRIMITIVES(X)     \
  X(tdFromDynamic, "oioo")              \
  X(tdGetDimCount, "oi")                \
  X(tdGetDimAt, "oii")                  \
  X(tdGetElementCount, "oi")            \
  X(tdGetType, "oi")                    \
  X(tdGetData, "oo")                    \
  X(tdFillData, "oov")                  \
  X(tdWriteBytes, "ooiiiv")             \
  X(tdRelease, "ov")                    \
  X(tdPrint, "oiv")                     \
  X(tdClone, "oo")                      \
  X(tdZero, "ov")                       \
  X(tdReorder, "ooo")                   \
  X(tdCropAndScale, "oiioo")            \
  X(tdGetMin, "od")                     \
  X(tdGetMax, "od")                     \
  X(tdGetMean, "od")                    \
  X(tdSetFlat, "ov")                    \
  X(tdSetShape, "oov")                  \
  X(tdSetSlice, "ooooov")               \
  X(tdAt, "oid")                        \
  X(tdGetAt, "oiooood")                 \
  X(tdSetAt, "oidiv")                   \
  X(tdGetChannel, "oibo")               \
  X(tdGetMeanChannel, "obbo")           \
  X(tdKeepOneChannel, "oio")            \
  X(tdResizeAxis, "oiiio")              \
  X(tdSetImageData, "ooiv")             \
  X(tdGetImageData, "ooibv")            \
  X(tdThreshold, "odio")                \
  X(tdTransform, "oddbio")              \
  X(tdRotate180, "obo")                 \
  X(tdClip, "oddbo")                    \
  X(tdAdd, "oobddo")                    \
  X(tdMult, "oobo")                     \
  X(tdDiv, "oobo")                      \
  X(tdMaxOf, "ooboo")                   \
  X(tdSetIf, "odv")                     \
  X(tdArgExtreme, "oooobv")             \
  X(tdArgRowExtreme, "oibi")            \
  X(tdMaxOverAxis, "oibbo")             \
  X(tdSumOverAxis, "oibo")              \
  X(tdSuppressNonMaxOverAxis, "oiv")    \
  X(tdFindLocalMaxima, "oodv")          \
  X(tdGetArray, "oov")                  \
  X(tdSetArray, "ooiv")                 \
  X(tdMapMemory, "os")                  \
  X(tdMapMemoryTo, "osv")               \
  X(tdBuildBatch, "oiioiiiioddidddv")   \
  X(tdBuildRect, "ooiiodiv")            \
  X(tdBuildPoints, "oiioododv")         \
  X(tdBuildMaskedValue, "oiioddv")      \
  X(tdBuildDuplicate, "oiiodv")         \
  X(tdBuildObjsPos, "oiiododddv")       \
  X(tdDownscale, "oo")                  \
  X(tdRunFilterHalf, "oooov")           \
  X(tdSetHot, "ooiiv")                  \
  X(tdSetColumn, "ooiiddiv")            \
  X(tdGetArgMaxInts, "oov")             \
  X(tdGetColumnFloats, "ooiddv")        \
  X(tdGetColumnWeighted, "ooov")

// The calling thread's open scope: one thread-local slot, empty until the
// thread opens a scope.
class TensorScopeSlot {
 public:
  TensorScope* get() const;
  // Puts `scope` into the slot; a scope that was there is dropped, not
  // released (its tensors stay alive in their other holders).
  void set(std::unique_ptr<TensorScope> scope) const;
  // Empties the slot and answers what was in it.
  std::unique_ptr<TensorScope> take() const;
};

// A host list of 32-bit integers (shapes, orders, box corners).
hostrt::Dyn intList(const std::vector<int32_t>& values);

class Tensor {
 public:
  using Dyn = hostrt::Dyn;

  Tensor() = default;
  Tensor(std::nullptr_t) {}

  // Creates the scope slot, then binds the primitives in table order.
  static void initClass(LibraryLoader& loader = Loader::instance());

  // ---- the handle
  const Dyn& handle() const { return handle_; }
  bool isNull() const { return handle_.isNull(); }
  explicit operator bool() const { return !handle_.isNull(); }
  friend bool operator==(const Tensor& a, const Tensor& b) { return a.handle_ == b.handle_; }
  // True once the handle's native reference has been given back.
  bool isReleased() const;

  // ---- making tensors
  // `data`: null, a number, a host numeric array (or nested arrays of them)
  // or a byte buffer; `type` -1 takes the type from the data; `shape` a host
  // integer list or null.
  static Tensor create(const Dyn& data, int type = -1, const Dyn& shape = nullptr);
  static Tensor empty(int type, const Dyn& shape);
  static Tensor zeros(int type, const Dyn& shape);
  // Fails with the runtime's null-reference error for a null shape.
  static Tensor ones(int type, const Dyn& shape);
  static Tensor fromBytes(const Dyn& bytes, int type, const Dyn& shape = nullptr);
  // Wraps a handle that another primitive answered.
  static Tensor fromHandle(const Dyn& handle);
  // Wraps a handle the caller already owns, for reading it: the tensor does
  // not enter the open scope, so ending the scope cannot release it.
  static Tensor borrow(const Dyn& handle) { return Tensor(handle); }

  // ---- scopes (per thread; at most one open)
  static void startScope();
  static void endScope();
  Tensor unscope() const;

  // ---- lifetime
  // Takes the tensor out of the open scope and gives its native reference
  // back.  Null and already released tensors are left alone.
  void release() const;
  Tensor clone() const;

  // ---- whole tensor
  void zero() const;
  void print(int maxPerRow = 12) const;
  std::string mapMemory() const;
  void mapMemoryTo(std::string_view name) const;
  // `count` defaults to the buffer's length (a null buffer then fails with
  // the runtime's null-reference error); negative means no limit.
  void writeBytes(const Dyn& bytes, int offsetLow, int offsetHigh, std::optional<int> count = std::nullopt) const;

  // ---- whole arrays (float, double, int and bool host arrays)
  void setArray(const Dyn& values, int offset = 0) const;
  Dyn getFloat32s() const;
  Dyn getFloats() const;
  Dyn getInts() const;
  Dyn getBools() const;
  Dyn getArray() const { return getFloat32s(); }

  // ---- single elements
  // One index: a flat index.  Two to five: one per dimension.
  double get(int i0, std::optional<int> i1 = {}, std::optional<int> i2 = {}, std::optional<int> i3 = {},
             std::optional<int> i4 = {}) const;
  double at(int index) const;
  void set(int index, double value) const;
  void setAt(int index, double value, int count = 1) const;

  // ---- blocks
  Tensor setSlice(const Dyn& start, const Dyn& end, const Tensor& source, const Dyn& offset) const;
  // Start entries default to 0, end entries to the axis end; 0 or negative
  // ends and negative starts count from the axis end.  Places of the block
  // outside this tensor are 0.
  Tensor getSlice(const Dyn& start = nullptr, const Dyn& end = nullptr) const;

  // ---- channels
  Tensor getChannel(int channel, bool keepDims = true) const;
  Tensor getMeanChannel(bool keepDims = true) const;
  Tensor getMeanChannels() const;
  Tensor keepOneChannel(int channel) const;

  // ---- statistics
  double min() const;
  double max() const;
  // -1 when the primitive fails (after tracing "ERR:" and the message).
  double mean() const;

  // ---- shape and type
  int height() const;
  int width() const;  // -1 for one dimension
  int channels() const;  // the last axis, whatever the rank
  int dimensions() const;
  std::vector<int32_t> shape() const;
  int imageChannels() const;
  int elementCount() const;
  int type() const;
  int elementSize() const;
  int dataSize() const;
  std::string typeName() const;

  // ---- text form: "Tensor([480,640,3] x Float32)", "Tensor(null)"
  std::string toString() const { return handleToString(handle_); }
  static std::string handleToString(const Dyn& handle);

  // ---- element-wise arithmetic and comparison
  // With inPlace this tensor is changed and answered; otherwise a new tensor
  // (Float32 for add, mult and div).
  Tensor add(const Tensor& other, bool inPlace = false, double weight = 1.0, double otherWeight = 1.0) const;
  Tensor mult(const Tensor& other, bool inPlace = false) const;
  Tensor div(const Tensor& other, bool inPlace = false) const;
  Tensor maxOf(const Tensor& other, bool inPlace = false, const Dyn& position = nullptr) const;
  Tensor clip(double low, double high, bool inPlace = false) const;
  Tensor setIf(double value) const;
  Tensor threshold(double value, int mark = 1) const;
  Tensor transform(double offset, double scale = 1.0, bool inPlace = false, int type = -1) const;
  Tensor astype(int type) const;

  // ---- reductions along an axis
  Tensor sumOverAxis(int axis, bool keep = false) const;
  Tensor maxOverAxis(int axis, bool keep = false) const;
  Tensor argMaxOverAxis(int axis, bool keep = false) const;
  Tensor suppressNonMaxOverAxis(int axis) const;

  // ---- positions of extremes (one coordinate per axis)
  std::vector<int32_t> argMax(const Dyn& starts = nullptr, const Dyn& ends = nullptr) const;
  std::vector<int32_t> argMin(const Dyn& starts = nullptr, const Dyn& ends = nullptr) const;
  int argMaxRow(int row) const;

  // ---- layout and shape
  // With releaseSource this tensor is released once the new one exists.
  Tensor reorder(const Dyn& order, bool releaseSource = false) const;
  Tensor setShape(const Dyn& shape) const;
  void setFlat() const;
  Tensor resizeAxis(int axis, int size, int start = 0) const;
  Tensor rotate180(bool inPlace = false) const;

  // ---- images
  // Answers `target` itself when it fits; with releaseTarget a target that
  // did not fit is released.
  Tensor cropAndScale(int width, int height, const Tensor& target = {}, bool releaseTarget = false) const;
  // Fails with "downscale is for images only" unless 2 or 3 dimensions.
  Tensor downscale() const;
  Tensor runFilter(const Tensor& dst, const Dyn& filter, const Dyn& norm) const;
  // `onMaximum` is a host function of (x, y).
  void findLocalMaxima(const Dyn& onMaximum, double threshold) const;
  void findLocalMaxima(const std::function<void(int x, int y)>& onMaximum, double threshold) const;
  void setImageData(const Dyn& pixels, int stride) const;
  void getImageData(const Dyn& pixels, int stride, bool centred) const;

  // ---- bytes and memory
  // A new byte buffer with a copy of the tensor's bytes; fails when they do
  // not fit one.
  Dyn getBytes() const;
  // A "data" handle on the tensor's memory; valid while the tensor lives.
  Dyn data() const;

  // ---- builders (one primitive each; the transform is read by field name)
  static void buildBatch(const Tensor& dest, int slot, int channelOffset, const Tensor& src, int srcSlot, int oneHot,
                         int interp, int border, const Transform& transform, double transformScale, double gamma,
                         int scaling, double alpha, std::optional<double> valueOffset = std::nullopt,
                         std::optional<double> valueScale = std::nullopt);
  static void buildRect(const Tensor& dest, const Tensor& src, int interp, int border, const Transform& transform,
                        double transformScale, int scaling);
  static void buildPoints(const Tensor& target, int item, int channel, const Tensor& kernel,
                          const Transform& transform, double transformScale, const Dyn& points, double weight);
  // `spare`: a trailing number the builders do not use.
  static void buildObjsPos(const Tensor& target, int item, int channel, const Transform& transform,
                           double transformScale, const Dyn& points, double radiusA, double radiusB, double spare);
  static void buildMaskedValue(const Tensor& target, int item, int offset, const Tensor& source, double value,
                               double spare);
  static void buildDuplicate(const Tensor& target, int item, int offset, const Tensor& source, double spare);

  // ---- column operations on two-dimensional Float32 tensors
  static void setHot(const Tensor& t, const Dyn& values, int column, int count);
  // `style` defaults to 0 (the cosine form).
  static void setColumn(const Tensor& t, const Dyn& values, int column, int count, double scale, double offset,
                        std::optional<int> style = std::nullopt);
  static void getArgmaxInts(const Tensor& t, const Dyn& result);
  static void getColumnFloats(const Tensor& t, const Dyn& result, int column, double scale, double offset);
  static void getColumnWeighted(const Tensor& t, const Dyn& result, const Tensor& weights);

  // ---- bindings
#define TESSEL_TENSOR_DECLARE(name, signature) static inline Primitive<signature> name{#name};
  TESSEL_TENSOR_PRIMITIVES(TESSEL_TENSOR_DECLARE)
#undef TESSEL_TENSOR_DECLARE

  static inline const TensorScopeSlot tensorScope{};

 private:
  explicit Tensor(Dyn handle) : handle_(std::move(handle)) {}
  // Installs the text form and enters the open scope; null stays null.
  static Tensor wrap(Dyn handle);
  template <class Array>
  Dyn readAll() const;
  Tensor inPlaceOr(bool inPlace, Dyn answer) const { return inPlace ? *this : wrap(std::move(answer)); }

  Dyn handle_;
};

std::string operator+(const std::string& text, const Tensor& t);
std::string operator+(const Tensor& t, const std::string& text);
std::ostream& operator<<(std::ostream& out, const Tensor& t);

}  // namespace tessel
