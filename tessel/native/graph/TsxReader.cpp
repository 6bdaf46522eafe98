/*
 * Decodes a model file held in memory from front to back and, separately, a block of quantization
 * records. The constructor checks the header and leaves pos_ just after it; each later read starts
 * at pos_ and moves it on, so calls must follow the order of the file. readRecord gathers a
 * layer's properties through readProperty, which picks a typed helper by property id. Input that
 * fails a check in the reader ends in an exception, whereas parseQuantBlock shares no state with
 * it and answers an empty list.
 */
#include "tessel/native/graph/TsxReader.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace tessel {

namespace {

// Value tags.
enum Tag : int32_t {
  TagInt = 0, TagTuple = 1, TagEnum = 2, TagString = 3, TagTensor4 = 4, TagTensor2 = 5, TagTensor1 = 6,
  TagFloat = 7, TagNone = 8,
};

// Property ids.
enum Property : int32_t {
  // There is no 18 here, so readProperty refuses that id as unknown.
  PropEnd = 0, PropName = 1, PropSkipped = 2, PropSize = 3, PropStrides = 4, PropFilters = 5, PropPadding = 6,
  PropActivation = 7, PropCrop = 8, PropKernel = 9, PropPool = 10, PropDilation = 11, PropShape = 12,
  PropWeights = 13, PropBias = 14, PropResize = 15, PropNormalization = 16, PropAspect = 17, PropAxis = 19,
  PropIntParam = 20, PropFloatParam = 21, PropExplicitPadding = 22,
};

__extension__ typedef __int128 Wide;

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// Builds the value from single bytes, lowest first, so neither the alignment of p nor the byte
// order of the machine matters: 02 01 00 00 gives 258. The caller must have checked that four
// bytes remain.
int32_t loadInt(const uint8_t* p) {
  uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
               static_cast<uint32_t>(p[3]) << 24;
  int32_t out;
  std::memcpy(&out, &v, 4);
  return out;
}

}  // namespace

// The reader keeps pointers into the caller's bytes, so these must stay alive while it reads.
TsxReader::TsxReader(const uint8_t* bytes, size_t count) : pos_(bytes), end_(bytes + (bytes ? count : 0)) {
  if (!bytes || count < 4) throw std::invalid_argument("missing data");
  if (std::memcmp(bytes, "tsx", 3) != 0) throw std::invalid_argument("mad magic");
  const uint8_t version = bytes[3];
  pos_ += 4;
  // This version has no flags and no info text: the body follows the four magic bytes directly.
  if (version == '1') return;
  if (version == '2') {
    flags_ = readInt();
  } else if (version != 'i') {
    throw std::invalid_argument("mad magic");
  }
  const int32_t length = readInt();
  if (length < 0) fail("invalid info length");
  if (static_cast<size_t>(length) > remaining()) fail("info too long");
  info_.assign(reinterpret_cast<const char*>(pos_), static_cast<size_t>(length));
  pos_ += length;
}

int32_t TsxReader::readInt() {
  if (remaining() < 4) fail("eof");
  const int32_t v = loadInt(pos_);
  pos_ += 4;
  return v;
}

float TsxReader::readFloat() {
  const int32_t bits = readInt();
  float v;
  std::memcpy(&v, &bits, 4);
  return v;
}

void TsxReader::readFloats(std::vector<float>& out, size_t count) {
  // The caller has checked that 4 x count bytes remain.
  out.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const int32_t bits = loadInt(pos_ + 4 * i);
    std::memcpy(&out[i], &bits, 4);
  }
  pos_ += 4 * count;
}

// The lengths of all blocks come first, then their bytes back to back. With lengths 3, 0, 2 the
// third block starts three bytes after the first, and the second stays empty but keeps its index.
void TsxReader::readDataBlocks(std::vector<std::vector<uint8_t>>& blocks) {
  readInt();  // reserved
  const int32_t n = readInt();
  if (n < 0) fail("invalid data length");
  // Every length is an int32 that must be there: a count that cannot fit
  // is refused before anything is sized by it.
  if (static_cast<uint64_t>(n) * 4 > remaining()) fail("eof");
  std::vector<int32_t> lengths;
  lengths.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) lengths.push_back(readInt());
  blocks.clear();
  blocks.resize(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    const int32_t length = lengths[static_cast<size_t>(i)];
    if (length == 0) continue;
    if (length < 0) fail("invalid data length");
    if (static_cast<size_t>(length) > remaining()) fail("data too long");
    blocks[static_cast<size_t>(i)].assign(pos_, pos_ + length);
    pos_ += length;
  }
}

TsxRecord TsxReader::readRecord() {
  TsxRecord record;
  record.type = readInt();
  if (record.type < 0 || record.type > TsxLastType) fail("unknown layer type");
  readInt();  // the record's own index
  const int32_t inputCount = readInt();
  for (int32_t i = 0; i < inputCount; ++i) {
    record.inputs.push_back(readInt());
    // With this flag set each input is followed by one more int. It is dropped, but must be read
    // or everything after it would be taken from the wrong position.
    if (flags_ & 1) readInt();
  }
  for (;;) {
    const int32_t id = readInt();
    if (id == PropEnd) break;
    readProperty(id, record);
  }
  return record;
}

// A first value of zero or more is itself the single output; a negative one is minus the number of
// outputs that follow. So 5 gives {5}, and -2, 4, 7 gives {4, 7}. The 64-bit type keeps the
// negation from overflowing for the lowest int32.
std::vector<int32_t> TsxReader::readOutputs() {
  const int64_t first = readInt();
  if (first >= 0) return {static_cast<int32_t>(first)};
  std::vector<int32_t> outputs;
  for (int64_t i = 0; i < -first; ++i) outputs.push_back(readInt());
  return outputs;
}

std::vector<int32_t> TsxReader::readTuple() {
  const int32_t n = readInt();
  if (n < 0) fail("invalid tuple length");
  // Every element counts as a tag and a value.
  if (static_cast<uint64_t>(n) * 8 > remaining()) fail("tuple too long");
  std::vector<int32_t> values;
  values.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    const int32_t tag = readInt();
    // A none element has a tag but no value after it; storing 0 keeps the later elements at their
    // positions.
    if (tag == TagNone) {
      values.push_back(0);
    } else if (tag == TagInt) {
      values.push_back(readInt());
    } else {
      fail("expected int type");
    }
  }
  return values;
}

// Takes a bare int as well as a tuple, so a fresh list ends up with one element for the former.
void TsxReader::readIntList(std::vector<int32_t>& list) {
  const int32_t tag = readInt();
  if (tag == TagInt) {
    list.push_back(readInt());
  } else if (tag == TagTuple) {
    list = readTuple();
  } else {
    fail("expected tuple type");
  }
}

// One entry for each of one to three axes, and each entry is in turn a bare int or a tuple of its
// own.
void TsxReader::readCrop(std::vector<std::vector<int32_t>>& crop) {
  if (readInt() != TagTuple) fail("expected tuple type");
  const int32_t n = readInt();
  if (n < 1 || n > 3) fail("shape list too long");
  crop.resize(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    const int32_t tag = readInt();
    if (tag == TagInt) {
      crop[static_cast<size_t>(i)].push_back(readInt());
    } else if (tag == TagTuple) {
      crop[static_cast<size_t>(i)] = readTuple();
    } else {
      fail("expected tuple type");
    }
  }
}

int32_t TsxReader::readEnum(uint32_t limit, const char* typeName) {
  if (readInt() != TagEnum) fail("expected enum type");
  const int32_t v = readInt();
  // The cast turns a negative value into a very large one (-1 becomes 4294967295), so one
  // comparison refuses both ends of the range.
  if (static_cast<uint32_t>(v) >= limit) throw std::runtime_error(std::string("enum out of range:") + typeName);
  return v;
}

// The tag gives the rank, then come the dimensions and the floats. Dimensions 3, 3, 16, 32 make
// 4608 elements, so 18432 bytes must remain. dims and values are changed only once the shape has
// passed.
void TsxReader::readFloatTensor(std::vector<int32_t>& dims, std::vector<float>& values) {
  const int32_t tag = readInt();
  int rank;
  switch (tag) {
    case TagTensor4: rank = 4; break;
    case TagTensor2: rank = 2; break;
    case TagTensor1: rank = 1; break;
    default: fail("expected tensor4DF32 or typeTensor2DF32 type");
  }
  std::vector<int32_t> d;
  for (int i = 0; i < rank; ++i) d.push_back(readInt());
  // The product of at most four 32-bit values fits in 128 bits; every
  // dimension must be at least 1 and the elements must be in the file, so
  // no size of the file can overflow or overrun.
  Wide product = 1;
  bool bad = false;
  for (int32_t v : d) {
    product *= v;
    if (v < 1) bad = true;
  }
  if (!bad && product > static_cast<Wide>(remaining() / 4)) bad = true;
  if (bad) {
    const Wide lo = INT64_MIN, hi = INT64_MAX;
    // Clamped because the product may need more than the 64 bits that the format prints.
    const long long shown = static_cast<long long>(product < lo ? lo : product > hi ? hi : product);
    std::printf("count=%lld: size=%d %dx%d \n", shown, rank, d[0], rank > 1 ? d[1] : 1);
    std::fflush(stdout);
    fail("bad tensor shape");
  }
  const int64_t count = static_cast<int64_t>(product);
  dims = std::move(d);
  readFloats(values, static_cast<size_t>(count));
}

void TsxReader::readProperty(int32_t id, TsxRecord& r) {
  switch (id) {
    case PropName: {
      if (readInt() != TagString) fail("expected string type");
      const int32_t n = readInt();
      if (n < 0) fail("invalid string length");
      if (static_cast<size_t>(n) > remaining()) fail("string too long");
      r.name.assign(reinterpret_cast<const char*>(pos_), static_cast<size_t>(n));
      pos_ += n;
      return;
    }
    case PropSkipped:
    case PropAxis:
    case PropIntParam:
    case PropExplicitPadding: {
      if (readInt() != TagInt) fail("expected int type");
      const int32_t v = readInt();
      if (id == PropAxis) r.axis = v;
      if (id == PropIntParam) r.intParam = v;
      // Kind 2 marks padding given as a number; PropPadding writes the same field with kinds 0 and
      // 1 only, so the later of the two properties wins.
      if (id == PropExplicitPadding) r.padding = Padding{2, v};
      return;
    }
    case PropSize: return readIntList(r.sizes);
    case PropStrides: return readIntList(r.strides);
    case PropFilters: return readIntList(r.filters);
    case PropKernel: return readIntList(r.kernelSizes);
    case PropPool: return readIntList(r.poolSizes);
    case PropDilation: return readIntList(r.dilations);
    case PropShape: return readIntList(r.shape);
    case PropCrop: return readCrop(r.crop);
    case PropPadding:
      r.padding = Padding{readEnum(2, "tessel::is::Type<enum tessel::ModelPadding>::name"), 0};
      return;
    case PropActivation: r.activation = readEnum(8, "tessel::is::Type<enum tessel::Activation>::name"); return;
    case PropResize: r.resizeMode = readEnum(3, "tessel::is::Type<enum tessel::ResizeMode>::name"); return;
    case PropNormalization:
      r.normalization = readEnum(2, "tessel::is::Type<enum tessel::ModelNormalization>::name");
      return;
    case PropAspect: r.aspect = readEnum(2, "tessel::is::Type<enum tessel::ModelAspect>::name"); return;
    case PropWeights: return readFloatTensor(r.weightDims, r.weights);
    case PropBias: {
      const int32_t tag = readInt();
      if (tag != TagTensor1 && tag != TagTensor2) fail("expected tensor1DF32 type");
      const int32_t n = readInt();
      // Dividing the bytes left, rather than multiplying n, avoids overflow and meets the
      // precondition of readFloats.
      if (n < 1 || static_cast<size_t>(n) > remaining() / 4) fail("bad tensor size");
      readFloats(r.bias, static_cast<size_t>(n));
      r.hasBias = true;
      return;
    }
    case PropFloatParam: {
      const int32_t tag = readInt();
      if (tag == TagInt) {
        // An int is converted by value, while readFloat takes the four bytes as the float's bit
        // pattern.
        r.floatParam = static_cast<float>(readInt());
      } else if (tag == TagFloat) {
        r.floatParam = readFloat();
      } else {
        fail("expected float type");
      }
      return;
    }
    // An id carries no length, so an unknown property cannot be stepped over.
    default: fail("unknown property");
  }
}

// Absent, short or foreign data and a count below 1 give an empty list. A record that does not fit
// also discards those already parsed, so the caller gets all the announced records or none.
std::vector<QuantRecord> parseQuantBlock(const uint8_t* bytes, size_t count) {
  std::vector<QuantRecord> records;
  if (!bytes || count < 8 || std::memcmp(bytes, "TSXQ", 4) != 0) return records;
  const uint8_t* p = bytes + 4;
  const uint8_t* end = bytes + count;
  auto left = [&] { return static_cast<uint64_t>(end - p); };
  // Does no bounds check of its own: the tests on left() must come before the reads they cover.
  auto next = [&] {
    const int32_t v = loadInt(p);
    p += 4;
    return v;
  };
  const int32_t n = next();
  if (n < 1) return records;
  for (int32_t i = 0; i < n; ++i) {
    if (left() <= 24) return {};
    QuantRecord rec;
    rec.reserved = next();
    for (int32_t& k : rec.kernel) k = next();
    const int32_t minCount = next();
    // The extra 4 covers the maximum count that follows the minimums: two minimums need 8 + 4 = 12
    // bytes.
    if (minCount < 0 || static_cast<uint64_t>(minCount) * 4 + 4 > left()) return {};
    for (int32_t j = 0; j < minCount; ++j) {
      const int32_t bits = next();
      float f;
      std::memcpy(&f, &bits, 4);
      rec.minimums.push_back(f);
    }
    const int32_t maxCount = next();
    if (maxCount < 0 || static_cast<uint64_t>(maxCount) * 4 > left()) return {};
    for (int32_t j = 0; j < maxCount; ++j) {
      const int32_t bits = next();
      float f;
      std::memcpy(&f, &bits, 4);
      rec.maximums.push_back(f);
    }
    records.push_back(std::move(rec));
  }
  return records;
}

}  // namespace tessel
