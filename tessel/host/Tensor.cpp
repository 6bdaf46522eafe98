/*
 * Carries out tensor operations by passing handles to the native library through bound primitives.
 * Handles of newly made tensors go through wrap, which registers them with the calling thread's
 * open scope so that endScope can release them together; unscope and release take a tensor out of
 * that scope again. Shape and type are asked of the library each time, not cached here. initClass
 * has to bind the primitives before tensors are used.
 */
#include "tessel/host/Tensor.h"

#include <climits>
#include <ostream>
#include <utility>

#include "platform/io/Trace.h"
#include "tessel/host/DataType.h"
#include "tessel/host/TensorScope.h"

namespace tessel {

using hostrt::Dyn;

// ---- the scope slot -------------------------------------------------------

namespace {
// One slot per thread: a tensor made on one thread never joins a scope opened on another.
thread_local std::unique_ptr<TensorScope> tOpenScope;
}  // namespace

TensorScope* TensorScopeSlot::get() const { return tOpenScope.get(); }
// Scopes do not stack here: setting a new one destroys the scope that was in the slot.
void TensorScopeSlot::set(std::unique_ptr<TensorScope> scope) const { tOpenScope = std::move(scope); }
// Moving from the unique_ptr leaves it null, so get answers null from then on.
std::unique_ptr<TensorScope> TensorScopeSlot::take() const { return std::move(tOpenScope); }

// ---- helpers ---------------------------------------------------------------

Dyn intList(const std::vector<int32_t>& values) { return hostrt::makeTyped<hostrt::IntArray>(values); }

namespace {

// Entry i of a host list as an integer; 0 past its end.
int listEntry(const Dyn& list, int i) {
  auto* a = hostrt::as<hostrt::ArrayValue>(list);
  // getSlice relies on this 0 for short lists: a missing start means the beginning of the
  // dimension, a missing end its full length.
  return a && i < a->length() ? hostrt::toInt(a->at(i)) : 0;
}

// The byte count of a byte buffer (a record with "length", or a byte array).
int bufferLength(const Dyn& bytes) {
  if (bytes.isNull()) throw hostrt::NullReferenceError();
  if (auto* a = hostrt::as<hostrt::ArrayValue>(bytes)) return a->length();
  return hostrt::toInt(hostrt::getField(bytes, "length"));
}

// The runtime's text form of a tensor handle; never throws.
std::string textForm(hvalue v) {
  // The runtime may ask for the text of a handle that can no longer be queried, so a failure
  // becomes a fixed text instead of an exception.
  try {
    return Tensor::handleToString(Dyn(v));
  } catch (const std::exception&) {
    return "Tensor(released)";
  }
}

// Absent becomes null, which keeps it distinct from the index 0.
Dyn optionalInt(std::optional<int> i) { return i ? hostrt::makeInt(*i) : Dyn(); }

}  // namespace

// ---- start-up ----------------------------------------------------------------

void Tensor::initClass(LibraryLoader& loader) {
  // The scope slot is thread-local storage that exists from the start; every
  // thread's slot begins empty.
#define TESSEL_TENSOR_BIND(name, signature) name.bindWith(loader, "tessel");
  // The list macro expands to one bindWith per primitive, so a primitive added to the list is
  // bound here without further change.
  TESSEL_TENSOR_PRIMITIVES(TESSEL_TENSOR_BIND)
#undef TESSEL_TENSOR_BIND
}

// ---- the handle ----------------------------------------------------------

bool Tensor::isReleased() const {
  // A released handle is still an object, but its native pointer is null. Anything that is not an
  // opaque object counts as not released, so release tests for null separately.
  auto* o = hostrt::as<hostrt::OpaqueValue>(handle_);
  return o && o->data.load() == nullptr;
}

// A null handle gives an empty Tensor and is not registered. Any other handle gets its text form
// and joins the open scope, if there is one.
Tensor Tensor::wrap(Dyn handle) {
  if (handle.isNull()) return {};
  hostrt::setTextForm(handle, &textForm);
  Tensor t(std::move(handle));
  if (TensorScope* scope = tensorScope.get()) scope->add(t);
  return t;
}

// An adopted handle joins the open scope as well, so endScope releases it unless unscope is called
// first.
Tensor Tensor::fromHandle(const Dyn& handle) { return wrap(handle); }

// ---- making ----------------------------------------------------------------

Tensor Tensor::create(const Dyn& data, int type, const Dyn& shape) { return wrap(tdFromDynamic(data, type, shape)); }
// Null data means no initial values. The contents are not to be relied on until written, which is
// why zeros clears them explicitly.
Tensor Tensor::empty(int type, const Dyn& shape) { return create(nullptr, type, shape); }
Tensor Tensor::fromBytes(const Dyn& bytes, int type, const Dyn& shape) { return create(bytes, type, shape); }

Tensor Tensor::zeros(int type, const Dyn& shape) {
  Tensor t = empty(type, shape);
  t.zero();
  return t;
}

// Multiplies the dimensions and fills that many elements from index 0: shape [2, 3] gives 6. An
// empty list gives a count of 1.
Tensor Tensor::ones(int type, const Dyn& shape) {
  auto* list = hostrt::as<hostrt::ArrayValue>(shape);
  // Checked before the tensor is made, so a bad shape leaves nothing to release.
  if (!list) throw hostrt::NullReferenceError();
  Tensor t = empty(type, shape);
  int64_t count = 1;
  for (int i = 0; i < list->length(); ++i) count *= hostrt::toInt(list->at(i));
  // The tensor exists, so its count fits the library's 32-bit element count.
  t.setAt(0, 1.0, static_cast<int>(count));
  return t;
}

// ---- scopes --------------------------------------------------------------

void Tensor::startScope() { tensorScope.set(std::make_unique<TensorScope>()); }

void Tensor::endScope() {
  // The slot is emptied first, so the releases below find no open scope.
  std::unique_ptr<TensorScope> scope = tensorScope.take();
  // Without an open scope, as on a second call in a row, nothing happens.
  if (scope) scope->release();
}

// Lets a result outlive endScope. Whoever keeps it then has to release it, unless it is added to a
// scope again.
Tensor Tensor::unscope() const {
  if (TensorScope* scope = tensorScope.get()) scope->remove(*this);
  return *this;
}

// ---- lifetime ---------------------------------------------------------------

void Tensor::release() const {
  // Done even for a handle already released, so the scope does not keep it for a later release.
  if (TensorScope* scope = tensorScope.get()) scope->remove(*this);
  // Makes a repeated release, or the release of an empty tensor, do nothing.
  if (handle_.isNull() || isReleased()) return;
  tdRelease(handle_);
}

Tensor Tensor::clone() const { return wrap(tdClone(handle_)); }

// ---- whole tensor ----------------------------------------------------------

void Tensor::zero() const { tdZero(handle_); }
void Tensor::print(int maxPerRow) const { tdPrint(handle_, maxPerRow); }
std::string Tensor::mapMemory() const { return tdMapMemory(handle_); }
void Tensor::mapMemoryTo(std::string_view name) const { tdMapMemoryTo(handle_, name); }

void Tensor::writeBytes(const Dyn& bytes, int offsetLow, int offsetHigh, std::optional<int> count) const {
  // The buffer's length is asked for only when no count is given; an explicit 0 stays 0.
  int n = count ? *count : bufferLength(bytes);
  tdWriteBytes(handle_, bytes, offsetLow, offsetHigh, n);
}

// ---- whole arrays ----------------------------------------------------------

void Tensor::setArray(const Dyn& values, int offset) const { tdSetArray(handle_, values, offset); }

// The array type chosen by the caller decides the element type of the copy. A tensor without
// elements gives an empty array and skips the native copy.
template <class Array>
Dyn Tensor::readAll() const {
  const int n = elementCount();
  Dyn array = hostrt::makeTyped<Array>();
  if (n > 0) {
    // Sized once, then filled by the library in one copy.
    hostrt::as<Array>(array)->items.resize(static_cast<size_t>(n));
    tdGetArray(handle_, array);
  }
  return array;
}

Dyn Tensor::getFloat32s() const { return readAll<hostrt::FloatArray>(); }
Dyn Tensor::getFloats() const { return readAll<hostrt::DoubleArray>(); }
Dyn Tensor::getInts() const { return readAll<hostrt::IntArray>(); }
Dyn Tensor::getBools() const { return readAll<hostrt::BoolArray>(); }

// ---- single elements -------------------------------------------------------

double Tensor::get(int i0, std::optional<int> i1, std::optional<int> i2, std::optional<int> i3,
                   std::optional<int> i4) const {
  return tdGetAt(handle_, i0, optionalInt(i1), optionalInt(i2), optionalInt(i3), optionalInt(i4));
}
double Tensor::at(int index) const { return tdAt(handle_, index); }
// The single-element case of setAt: a run of length 1.
void Tensor::set(int index, double value) const { tdSetAt(handle_, index, value, 1); }
void Tensor::setAt(int index, double value, int count) const { tdSetAt(handle_, index, value, count); }

// ---- blocks ----------------------------------------------------------------

Tensor Tensor::setSlice(const Dyn& start, const Dyn& end, const Tensor& source, const Dyn& offset) const {
  tdSetSlice(handle_, start, end, source.handle_, offset);
  return *this;
}

// Resolves the bounds per dimension, then copies that block into a new tensor. Negative starts,
// and ends of 0 or less, count from the dimension's end. For shape [4, 6], start [1, -2] and end
// [3, 0] become starts [1, 4] and ends [3, 6], so the result is [2, 2].
Tensor Tensor::getSlice(const Dyn& start, const Dyn& end) const {
  // With no bounds at all the slice is the whole tensor, so a clone does.
  if (start.isNull() && end.isNull()) return clone();
  const std::vector<int32_t> dims = shape();
  std::vector<int32_t> starts, sizes;
  bool pastEnd = false;
  for (int d = 0; d < static_cast<int>(dims.size()); ++d) {
    int s = start.isNull() ? 0 : listEntry(start, d);
    if (s < 0) s += dims[d];
    int e = end.isNull() ? dims[d] : listEntry(end, d);
    if (e <= 0) e += dims[d];
    // Bounds that meet or cross give size 0, never a negative one.
    const int size = e - s > 0 ? e - s : 0;
    // An end beyond the dimension is allowed: start 4 and end 8 on a dimension of 6 give size 4,
    // and 4 + 4 > 6 marks the result for clearing. The sum is taken in 64 bits so it cannot
    // overflow.
    if (static_cast<int64_t>(s) + size > dims[d]) pastEnd = true;
    starts.push_back(s);
    sizes.push_back(size);
  }
  Tensor result = empty(type(), intList(sizes));
  try {
    // Only the part inside this tensor is copied; the rest must read 0,
    // not whatever the new storage held.
    if (pastEnd) result.zero();
    // The null bounds cover the whole result; the starts are the offset into this tensor, which is
    // the source here.
    result.setSlice(nullptr, nullptr, *this, intList(starts));
  } catch (...) {
    // The caller never receives the result when the copy fails, so it is released here before the
    // exception goes on.
    result.release();
    throw;
  }
  return result;
}

// ---- channels ----------------------------------------------------------------

Tensor Tensor::getChannel(int channel, bool keepDims) const { return wrap(tdGetChannel(handle_, channel, keepDims)); }
Tensor Tensor::getMeanChannel(bool keepDims) const { return wrap(tdGetMeanChannel(handle_, keepDims, false)); }
// Uses the same primitive as getMeanChannel; the final flag tells the two apart, and the dimension
// is always kept.
Tensor Tensor::getMeanChannels() const { return wrap(tdGetMeanChannel(handle_, true, true)); }
Tensor Tensor::keepOneChannel(int channel) const { return wrap(tdKeepOneChannel(handle_, channel)); }

// ---- statistics ----------------------------------------------------------

double Tensor::min() const { return tdGetMin(handle_); }
double Tensor::max() const { return tdGetMax(handle_); }

double Tensor::mean() const {
  // The one operation that catches: -1 stands for a failure (though it is a
  // legal mean too).
  try {
    return tdGetMean(handle_);
  } catch (const std::exception& e) {
    corvane::io::trace(std::string("ERR:") + e.what());
  }
  return -1;
}

// ---- shape and type ------------------------------------------------------

int Tensor::height() const { return tdGetDimAt(handle_, 0); }
int Tensor::width() const { return tdGetDimAt(handle_, 1); }
// Reads the last dimension, whatever the rank: 3 for [5, 7, 3], but 7 for [5, 7]. Use
// imageChannels where a two-dimensional tensor should count as one channel.
int Tensor::channels() const { return tdGetDimAt(handle_, tdGetDimCount(handle_) - 1); }
int Tensor::dimensions() const { return tdGetDimCount(handle_); }

std::vector<int32_t> Tensor::shape() const {
  const int n = tdGetDimCount(handle_);
  std::vector<int32_t> out;
  out.reserve(n > 0 ? static_cast<size_t>(n) : 0);
  for (int i = 0; i < n; ++i) out.push_back(tdGetDimAt(handle_, i));
  return out;
}

// Only ranks 2 and 3 pass as images; [h, w] has one implied channel.
int Tensor::imageChannels() const {
  const int d = dimensions();
  if (d != 2 && d != 3) throw Error("imageChannels - not an image");
  return d == 2 ? 1 : tdGetDimAt(handle_, 2);
}

int Tensor::elementCount() const { return tdGetElementCount(handle_); }
int Tensor::type() const { return tdGetType(handle_); }
int Tensor::elementSize() const { return DataType::size(type()); }
int Tensor::dataSize() const { return elementCount() * elementSize(); }
std::string Tensor::typeName() const { return DataType::string(type()); }

// Works on a bare handle so that the runtime's text callback can use it too. It queries the
// library and may throw; textForm catches that.
std::string Tensor::handleToString(const Dyn& handle) {
  if (handle.isNull()) return "Tensor(null)";
  const int n = tdGetDimCount(handle);
  std::string text = "Tensor([";
  for (int i = 0; i < n; ++i) {
    if (i) text += ",";
    text += std::to_string(tdGetDimAt(handle, i));
  }
  return text + "] x " + DataType::string(tdGetType(handle)) + ")";
}

std::string operator+(const std::string& text, const Tensor& t) { return text + t.toString(); }
std::string operator+(const Tensor& t, const std::string& text) { return t.toString() + text; }
std::ostream& operator<<(std::ostream& out, const Tensor& t) { return out << t.toString(); }

// ---- element-wise arithmetic and comparison ------------------------------------

Tensor Tensor::add(const Tensor& other, bool inPlace, double weight, double otherWeight) const {
  // The same flag goes to the primitive and to inPlaceOr, so that the tensor answered agrees with
  // what the library did. The other operations with an inPlace argument follow this pattern.
  return inPlaceOr(inPlace, tdAdd(handle_, other.handle_, inPlace, weight, otherWeight));
}
Tensor Tensor::mult(const Tensor& other, bool inPlace) const {
  return inPlaceOr(inPlace, tdMult(handle_, other.handle_, inPlace));
}
Tensor Tensor::div(const Tensor& other, bool inPlace) const {
  return inPlaceOr(inPlace, tdDiv(handle_, other.handle_, inPlace));
}
Tensor Tensor::maxOf(const Tensor& other, bool inPlace, const Dyn& position) const {
  return inPlaceOr(inPlace, tdMaxOf(handle_, other.handle_, inPlace, position));
}
Tensor Tensor::clip(double low, double high, bool inPlace) const {
  return inPlaceOr(inPlace, tdClip(handle_, low, high, inPlace));
}
// Always changes this tensor; the returned value is the same handle, for chaining.
Tensor Tensor::setIf(double value) const {
  tdSetIf(handle_, value);
  return *this;
}
Tensor Tensor::threshold(double value, int mark) const { return wrap(tdThreshold(handle_, value, mark)); }
Tensor Tensor::transform(double offset, double scale, bool inPlace, int type) const {
  return inPlaceOr(inPlace, tdTransform(handle_, offset, scale, inPlace, type));
}
// A transform with offset 0 and scale 1, never in place, so only the element type changes and the
// source is left alone.
Tensor Tensor::astype(int type) const { return wrap(tdTransform(handle_, 0.0, 1.0, false, type)); }

// ---- reductions ----------------------------------------------------------------

Tensor Tensor::sumOverAxis(int axis, bool keep) const { return wrap(tdSumOverAxis(handle_, axis, keep)); }
Tensor Tensor::maxOverAxis(int axis, bool keep) const { return wrap(tdMaxOverAxis(handle_, axis, false, keep)); }
// Shares its primitive with maxOverAxis; the true flag asks for positions instead of values.
Tensor Tensor::argMaxOverAxis(int axis, bool keep) const { return wrap(tdMaxOverAxis(handle_, axis, true, keep)); }
Tensor Tensor::suppressNonMaxOverAxis(int axis) const {
  tdSuppressNonMaxOverAxis(handle_, axis);
  return *this;
}

// ---- positions of extremes ---------------------------------------------------

namespace {
// The cast is not checked, so pass only lists made by intList.
std::vector<int32_t> listOf(const Dyn& ints) { return hostrt::as<hostrt::IntArray>(ints)->items; }
}  // namespace

// The library writes the position into a list created here, which is then copied out as a plain
// vector. argMin differs only in the last flag.
std::vector<int32_t> Tensor::argMax(const Dyn& starts, const Dyn& ends) const {
  Dyn result = intList({});
  tdArgExtreme(handle_, starts, ends, result, true);
  return listOf(result);
}
std::vector<int32_t> Tensor::argMin(const Dyn& starts, const Dyn& ends) const {
  Dyn result = intList({});
  tdArgExtreme(handle_, starts, ends, result, false);
  return listOf(result);
}
int Tensor::argMaxRow(int row) const { return tdArgRowExtreme(handle_, row, true); }

// ---- layout and shape ----------------------------------------------------------

Tensor Tensor::reorder(const Dyn& order, bool releaseSource) const {
  Tensor result = wrap(tdReorder(handle_, order));
  // Reached only when the reorder succeeded; if it throws, the source is still usable.
  if (releaseSource) release();
  return result;
}
// Changes the shape of this tensor itself, so other Tensor objects holding the same handle see it
// too.
Tensor Tensor::setShape(const Dyn& shape) const {
  tdSetShape(handle_, shape);
  return *this;
}
void Tensor::setFlat() const { tdSetFlat(handle_); }
Tensor Tensor::resizeAxis(int axis, int size, int start) const {
  return wrap(tdResizeAxis(handle_, axis, size, start));
}
Tensor Tensor::rotate180(bool inPlace) const { return inPlaceOr(inPlace, tdRotate180(handle_, inPlace)); }

// ---- images ------------------------------------------------------------------------

Tensor Tensor::cropAndScale(int width, int height, const Tensor& target, bool releaseTarget) const {
  Tensor result = wrap(tdCropAndScale(handle_, width, height, target.handle_));
  // The result can be the target itself, and releasing it then would destroy what is returned. An
  // empty target is skipped.
  if (releaseTarget && target && !(target == result)) target.release();
  return result;
}

Tensor Tensor::downscale() const {
  const int d = dimensions();
  if (d != 2 && d != 3) throw Error("downscale is for images only");
  return wrap(tdDownscale(handle_));
}

// The output goes into the caller's dst, which is also returned; no new tensor is made or
// registered.
Tensor Tensor::runFilter(const Tensor& dst, const Dyn& filter, const Dyn& norm) const {
  tdRunFilterHalf(handle_, dst.handle_, filter, norm);
  return dst;
}

void Tensor::findLocalMaxima(const Dyn& onMaximum, double threshold) const {
  tdFindLocalMaxima(handle_, onMaximum, threshold);
}

void Tensor::findLocalMaxima(const std::function<void(int x, int y)>& onMaximum, double threshold) const {
  // Captures the callback by reference, which holds only while this method runs. The function
  // object must not be kept for calls after it returns.
  Dyn fn = hostrt::makeFunction(2, [&onMaximum](const Dyn& x, const Dyn& y) {
    onMaximum(hostrt::toInt(x), hostrt::toInt(y));
    return Dyn();
  });
  findLocalMaxima(fn, threshold);
}

void Tensor::setImageData(const Dyn& pixels, int stride) const { tdSetImageData(handle_, pixels, stride); }
void Tensor::getImageData(const Dyn& pixels, int stride, bool centred) const {
  tdGetImageData(handle_, pixels, stride, centred);
}

// ---- bytes and memory ------------------------------------------------------------

Dyn Tensor::getBytes() const {
  // A type without a positive element size gives an empty buffer, not an error.
  const int size = elementSize();
  if (size <= 0) return hostrt::makeBytes({});
  // The byte count from the shape in 64 bits: a 32-bit element count or
  // product could wrap and pass for a small buffer.
  int64_t bytes = size;
  for (int32_t d : shape()) {
    // Tested before multiplying, so bytes never exceeds INT32_MAX and the 64-bit product cannot
    // overflow. With 4-byte elements and shape [30000, 30000], bytes is 120000 after the first
    // dimension, and the next product, 3600000000, fails the test.
    if (d < 0 || bytes * d > INT32_MAX) throw Error("getBytes - tensor too large for a byte buffer");
    bytes *= d;
  }
  Dyn buffer = hostrt::makeBytes(std::vector<uint8_t>(static_cast<size_t>(bytes)));
  // A zero dimension makes the count 0, and the empty buffer is returned without a native call.
  if (bytes > 0) tdFillData(handle_, buffer);
  return buffer;
}

// Gives access to the tensor's own memory, whereas getBytes fills a separate buffer.
Dyn Tensor::data() const { return tdGetData(handle_); }

// ---- builders --------------------------------------------------------------------

void Tensor::buildBatch(const Tensor& dest, int slot, int channelOffset, const Tensor& src, int srcSlot, int oneHot,
                        int interp, int border, const Transform& transform, double transformScale, double gamma,
                        int scaling, double alpha, std::optional<double> valueOffset,
                        std::optional<double> valueScale) {
  // The primitive takes plain doubles, so an absent value offset is passed as 0.0 and an absent
  // value scale as 1.0. Like the other builders, this writes into a tensor the caller supplies and
  // registers nothing with the scope.
  tdBuildBatch(dest.handle_, slot, channelOffset, src.handle_, srcSlot, oneHot, interp, border, transform.toHost(),
               transformScale, gamma, scaling, alpha, valueOffset.value_or(0.0), valueScale.value_or(1.0));
}

void Tensor::buildRect(const Tensor& dest, const Tensor& src, int interp, int border, const Transform& transform,
                       double transformScale, int scaling) {
  // The transform is converted to its host form on each call, so later changes to the Transform
  // object need another call to take effect.
  tdBuildRect(dest.handle_, src.handle_, interp, border, transform.toHost(), transformScale, scaling);
}

void Tensor::buildPoints(const Tensor& target, int item, int channel, const Tensor& kernel,
                         const Transform& transform, double transformScale, const Dyn& points, double weight) {
  tdBuildPoints(target.handle_, item, channel, kernel.handle_, transform.toHost(), transformScale, points, weight);
}

void Tensor::buildObjsPos(const Tensor& target, int item, int channel, const Transform& transform,
                          double transformScale, const Dyn& points, double radiusA, double radiusB, double spare) {
  tdBuildObjsPos(target.handle_, item, channel, transform.toHost(), transformScale, points, radiusA, radiusB, spare);
}

void Tensor::buildMaskedValue(const Tensor& target, int item, int offset, const Tensor& source, double value,
                              double spare) {
  tdBuildMaskedValue(target.handle_, item, offset, source.handle_, value, spare);
}

void Tensor::buildDuplicate(const Tensor& target, int item, int offset, const Tensor& source, double spare) {
  tdBuildDuplicate(target.handle_, item, offset, source.handle_, spare);
}

// ---- column operations -------------------------------------------------------------
//
// Kept as the stored tabular encodings expect them: setHot leaves a row all
// zero for class 0 (only 0 < class < count is marked), and getColumnWeighted
// adds the first weight unweighted and never reads column 0.

void Tensor::setHot(const Tensor& t, const Dyn& values, int column, int count) {
  tdSetHot(t.handle_, values, column, count);
}

void Tensor::setColumn(const Tensor& t, const Dyn& values, int column, int count, double scale, double offset,
                       std::optional<int> style) {
  // An absent style is passed as 0, so the library cannot tell the two apart.
  tdSetColumn(t.handle_, values, column, count, scale, offset, style.value_or(0));
}

// The caller supplies the array that receives the results, unlike argMax, which creates its own.
// The two column readers below work the same way.
void Tensor::getArgmaxInts(const Tensor& t, const Dyn& result) { tdGetArgMaxInts(t.handle_, result); }

void Tensor::getColumnFloats(const Tensor& t, const Dyn& result, int column, double scale, double offset) {
  tdGetColumnFloats(t.handle_, result, column, scale, offset);
}

void Tensor::getColumnWeighted(const Tensor& t, const Dyn& result, const Tensor& weights) {
  tdGetColumnWeighted(t.handle_, result, weights.handle_);
}

}  // namespace tessel
