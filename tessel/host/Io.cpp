#include "tessel/host/Io.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <optional>

#include "platform/io/BytesOutput.h"
#include "platform/json/Json.h"
#include "tessel/host/DataType.h"

namespace tessel {

using corvane::io::BytesInput;
using corvane::io::EndOfInput;
using hostrt::Dyn;

namespace {

constexpr const char* kMagic = "tqio";
constexpr const char* kDataMagic = "tqxd";

bool isTensorHandle(const Dyn& v) {
  auto* o = hostrt::as<hostrt::OpaqueValue>(v);
  return o && hostrt::kindName(o->kind) == "Tensor";
}

// A length read from the container: not negative, and no more than the
// input still holds (so nothing is allocated for bytes that are not there).
size_t checkedLength(int32_t n, size_t unitBytes, const BytesInput& in, const char* negative) {
  if (n < 0) throw Error(negative);
  const uint64_t bytes = static_cast<uint64_t>(n) * unitBytes;
  if (bytes > in.remaining()) throw EndOfInput();
  return static_cast<size_t>(n);
}

// A whole number within the 32-bit range, given as an integer or as a
// float without a fraction ("2.0", "1e1" from another writer); none for
// anything else.
std::optional<int32_t> wholeNumber(const Dyn& v) {
  if (v.type() == htInt) return hostrt::toInt(v);
  if (v.type() != htFloat) return std::nullopt;
  const double d = hostrt::toNumber(v);
  if (!(d >= INT32_MIN && d <= INT32_MAX) || d != std::trunc(d)) return std::nullopt;
  return static_cast<int32_t>(d);
}

// The record's "shape" as the integer list the library reads.
std::vector<int32_t> shapeOf(const Dyn& shape) {
  auto* list = hostrt::as<hostrt::ArrayValue>(shape);
  if (!list) throw Error("Bad shape");
  std::vector<int32_t> dims;
  for (int i = 0; i < list->length(); ++i) {
    const std::optional<int32_t> d = wholeNumber(list->at(i));
    if (!d) throw Error("Bad shape");
    dims.push_back(*d);
  }
  return dims;
}

// Tensors made for records whose blob is missing have no bytes of the input
// behind them, so a damaged container must not ask for gigabytes: their
// bytes are bounded in all, over every record of one decode (each such
// record of a few dozen bytes would otherwise ask for this much again).
constexpr uint64_t kMaxBloblessBytes = uint64_t{1} << 28;

// A tensor record found in the value: where its tensor goes and what it is.
struct TensorRecord {
  Dyn* slot;
  int type;
  std::vector<int32_t> dims;
  int32_t dataId;
};

// The bytes of a tensor of `type` and `dims`, stopping just past `limit`.
uint64_t bytesUpTo(int type, const std::vector<int32_t>& dims, uint64_t limit) {
  uint64_t bytes = static_cast<uint64_t>(std::max(DataType::size(type), 0));
  for (const int32_t d : dims)
    if (d >= 0) bytes = std::min(bytes * static_cast<uint64_t>(d), limit + 1);
  return bytes;
}

// The element type a record names.  The writer names a Float16 tensor by
// its type name, "Float16", which DataType::fromString does not take; the
// reader takes it here, so that such a tensor reads back.  Every other name
// is fromString's.
int recordType(const std::string& name) {
  constexpr int kFloat16 = DataType::Floating | 16;
  return name == DataType::string(kFloat16) ? kFloat16 : DataType::fromString(name);
}

// Finds every tensor record under `slot` and reads its fields; nothing is
// made yet.
void findRecords(Dyn& slot, int depth, std::vector<TensorRecord>& found) {
  if (depth > corvane::json::kMaxDepth) throw Error("Io - nesting too deep");
  if (auto* list = hostrt::as<hostrt::ValueArray>(slot)) {
    for (Dyn& item : list->items) findRecords(item, depth + 1, found);
    return;
  }
  auto* record = hostrt::as<hostrt::ObjectValue>(slot);
  if (!record) return;
  const Dyn flag = record->get(hostrt::fieldId("_tensor_"));
  if (flag.type() == htBool && hostrt::toBool(flag) && record->has(hostrt::fieldId("dataId"))) {
    const std::optional<int32_t> id = wholeNumber(record->get(hostrt::fieldId("dataId")));
    if (!id) throw Error("Bad dataId");
    const int type = recordType(hostrt::toText(record->get(hostrt::fieldId("type"))));
    found.push_back({&slot, type, shapeOf(record->get(hostrt::fieldId("shape"))), *id});
    return;
  }
  for (auto& field : record->fields) findRecords(field.second, depth + 1, found);
}

// A shape of at most 64 axes with one of length 0 and none negative: a
// tensor of no elements, which the writer writes (the library's tensors may
// have such axes) but the makers refuse to make from a shape.
bool isEmptyShape(const std::vector<int32_t>& dims) {
  constexpr size_t kMaxAxes = 64;
  return dims.size() <= kMaxAxes && std::ranges::find(dims, 0) != dims.end() &&
         std::ranges::none_of(dims, [](int32_t d) { return d < 0; });
}

// The tensor of such a record: made flat from an empty array, then given
// its shape.  Its blob has no bytes to give (a longer one is ignored, as
// for any record).
Tensor emptyTensor(int type, const std::vector<int32_t>& dims) {
  Tensor t = Tensor::create(intList({}), type);
  t.setShape(intList(dims));
  return t;
}

// Replaces every tensor record under `slot` by a new tensor: from its blob,
// or, when its dataId names no blob, of its type and shape with every
// element zero (never memory left as it was).  The blobless tensors are
// sized up before any tensor is made.
void remap(Dyn& slot, const std::vector<Dyn>& blobs) {
  std::vector<TensorRecord> records;
  findRecords(slot, 0, records);
  auto hasBlob = [&](const TensorRecord& r) {
    return r.dataId >= 0 && r.dataId < static_cast<int64_t>(blobs.size());
  };
  uint64_t blobless = 0;
  for (const TensorRecord& r : records) {
    if (hasBlob(r)) continue;
    blobless = std::min(blobless + bytesUpTo(r.type, r.dims, kMaxBloblessBytes), kMaxBloblessBytes + 1);
  }
  if (blobless > kMaxBloblessBytes) throw Error("Io - tensor without data too large");
  for (const TensorRecord& r : records) {
    if (isEmptyShape(r.dims))
      *r.slot = emptyTensor(r.type, r.dims).handle();
    else if (hasBlob(r))
      *r.slot = Tensor::fromBytes(blobs[static_cast<size_t>(r.dataId)], r.type, intList(r.dims)).handle();
    else
      *r.slot = Tensor::zeros(r.type, intList(r.dims)).handle();
  }
}

// Where each blob lies.  The writer puts all N (reserved, size) pairs
// first and then the N blobs; a container that gives each pair directly
// before its blob is read too.  The two orders agree for N of 0 and 1.
// For more, the pairs-first reading is taken unless it does not fit the
// input, or it leaves bytes over while the pair-by-pair reading ends
// exactly at the end of the input.  The input is left after the section.
struct BlobSpan {
  size_t start, size;
};

bool pairsFirst(BytesInput& in, size_t count, std::vector<BlobSpan>& spans) {
  std::vector<size_t> sizes;
  uint64_t total = 0;
  for (size_t k = 0; k < count; ++k) {
    if (in.remaining() < 8) return false;
    in.readInt32();  // reserved
    const int32_t size = in.readInt32();
    if (size < 0) return false;
    sizes.push_back(static_cast<size_t>(size));
    total += static_cast<uint64_t>(size);
  }
  if (total > in.remaining()) return false;
  size_t at = in.position();
  for (size_t size : sizes) {
    spans.push_back({at, size});
    at += size;
  }
  in.seek(at);
  return true;
}

bool pairByPair(BytesInput& in, size_t count, std::vector<BlobSpan>& spans) {
  for (size_t k = 0; k < count; ++k) {
    if (in.remaining() < 8) return false;
    in.readInt32();  // reserved
    const int32_t size = in.readInt32();
    if (size < 0 || static_cast<size_t>(size) > in.remaining()) return false;
    spans.push_back({in.position(), static_cast<size_t>(size)});
    in.seek(in.position() + static_cast<size_t>(size));
  }
  return true;
}

std::vector<BlobSpan> blobSection(BytesInput& in, size_t count) {
  const size_t start = in.position();
  std::vector<BlobSpan> first, second;
  const bool firstFits = pairsFirst(in, count, first);
  const size_t firstEnd = in.position();
  if (count >= 2 && !(firstFits && firstEnd == in.length())) {
    in.seek(start);
    if (pairByPair(in, count, second) && (!firstFits || in.position() == in.length())) return second;
  }
  if (!firstFits) {
    // The writer's order, read again for its own failure.
    in.seek(start);
    for (size_t k = 0; k < count; ++k) {
      in.readInt32();
      if (in.readInt32() < 0) throw Error("Bad blob size");
    }
    throw EndOfInput();
  }
  in.seek(firstEnd);
  return first;
}

}  // namespace

// ---- writing ------------------------------------------------------------------

Dyn Io::replace(const Dyn& value, std::vector<Tensor>& tensors) {
  if (!isTensorHandle(value)) return value;
  const Tensor t = Tensor::borrow(value);
  size_t k = 0;
  while (k < tensors.size() && !(tensors[k] == t)) ++k;
  if (k == tensors.size()) tensors.push_back(t);
  Dyn record = hostrt::makeObject();
  hostrt::setField(record, "_tensor_", hostrt::makeBool(true));
  hostrt::setField(record, "dataId", hostrt::makeInt(static_cast<int>(k)));
  hostrt::setField(record, "type", hostrt::makeString(t.typeName()));
  hostrt::setField(record, "shape", intList(t.shape()));
  return record;
}

nme::ByteArray Io::encode(const Dyn& value) {
  std::vector<Tensor> tensors;
  const std::string json =
      corvane::json::stringify(value, [&tensors](const Dyn& v) { return replace(v, tensors); }, 1);
  if (json.size() > INT32_MAX) throw Error("Io.encode - JSON text too long");

  // Each blob's bytes, taken once; their sizes go before them.
  std::vector<Dyn> blobs;
  std::vector<const std::vector<uint8_t>*> bytes;
  size_t total = 0;
  for (const Tensor& t : tensors) {
    blobs.push_back(t.getBytes());
    bytes.push_back(&hostrt::as<hostrt::ByteArrayValue>(hostrt::getField(blobs.back(), "b"))->items);
    total += bytes.back()->size();
  }

  corvane::io::BytesOutput out;
  out.reserve(24 + json.size() + 8 * tensors.size() + total);
  out.writeString(kMagic);
  out.writeInt32(version);
  out.writeInt32(static_cast<int32_t>(json.size()));
  out.writeString(json);
  out.writeInt32(0);
  out.writeString(kDataMagic);
  out.writeInt32(static_cast<int32_t>(tensors.size()));
  for (const auto* b : bytes) {
    out.writeInt32(0);
    out.writeInt32(static_cast<int32_t>(b->size()));  // getBytes keeps it within 32 bits
  }
  for (const auto* b : bytes) out.writeBytes(b->data(), b->size());
  return nme::ByteArray(out.take());
}

void Io::writeFile(const std::string& filename, const Dyn& value) { encode(value).writeFile(filename); }

// ---- reading ------------------------------------------------------------------

Dyn Io::decode(BytesInput& in) {
  if (in.readString(4) != kMagic) throw Error("Bad magic");
  in.readInt32();  // the version: every version reads as 1
  const size_t jsonLength = checkedLength(in.readInt32(), 1, in, "Bad JSON length");
  const std::string json = in.readString(jsonLength);
  in.readInt32();  // reserved
  if (in.readString(4) != kDataMagic) throw Error("Bad data magic");

  const size_t count = checkedLength(in.readInt32(), 8, in, "Bad blob count");
  std::vector<Dyn> blobs;
  blobs.reserve(count);
  const std::vector<BlobSpan> spans = blobSection(in, count);
  const size_t end = in.position();
  for (const BlobSpan& b : spans) {
    in.seek(b.start);
    blobs.push_back(hostrt::makeBytes(in.readBytes(b.size)));
  }
  in.seek(end);

  return remapTensors(corvane::json::parse(json), blobs);
}

Dyn Io::decodeBytes(const nme::ByteArray& bytes) {
  BytesInput in(bytes.data(), bytes.length());
  return decode(in);
}

Dyn Io::readFile(const std::string& filename) {
  BytesInput in = BytesInput::fromFile(filename);
  return decode(in);
}

Dyn Io::remapTensors(const Dyn& value, const std::vector<Dyn>& blobs) {
  Dyn result = value;
  remap(result, blobs);
  return result;
}

}  // namespace tessel
