// Typed entries of the tensor primitives for creation, shape, data transfer
// and image data (the tables are TensorPrims.cpp and ImagePrims.cpp).
#pragma once

#include <cstdint>

#include "hostrt/HostApi.h"

namespace tessel::prims {

// ---- creation, shape and data transfer
hvalue fromDynamic(hvalue data, int32_t type, hvalue shape);
hvalue clone(hvalue tensor);
void release(hvalue tensor);
int32_t getType(hvalue tensor);
int32_t getDimCount(hvalue tensor);
int32_t getDimAt(hvalue tensor, int32_t axis);
int32_t getElementCount(hvalue tensor);
void setShape(hvalue tensor, hvalue shape);
void setFlat(hvalue tensor);
hvalue getData(hvalue tensor);
// Answers a null string of length 0 when the tensor's data yields no mapping name.
HostString mapMemory(hvalue tensor);
void mapMemoryTo(hvalue tensor, HostString name);
// Copies into the array's own storage; a null array, or one without float, double, int or bool
// storage, is left alone without an error.
void getArray(hvalue tensor, hvalue array);
// Offers the array's values from `first` to its end: 10 values with first = 4 leave 6. A `first`
// equal to the length is still valid.
void setArray(hvalue tensor, hvalue array, int32_t first);
void fillData(hvalue tensor, hvalue bytes);
// The byte offset comes in two 32-bit halves: low 16 and high 1 mean 4294967312. An offset at or
// past the tensor's end copies nothing, and a longer range is cut at that end.
void writeBytes(hvalue tensor, hvalue bytes, int32_t offsetLow, int32_t offsetHigh, int32_t count);
double at(hvalue tensor, int32_t index);
double getAt(hvalue tensor, int32_t i0, hvalue i1, hvalue i2, hvalue i3, hvalue i4);
void setAt(hvalue tensor, int32_t first, double value, int32_t count);
void zero(hvalue tensor);
void print(hvalue tensor, int32_t limit);

// ---- image data
void setImageData(hvalue tensor, hvalue pixels, int32_t step);
void getImageData(hvalue tensor, hvalue pixels, int32_t step, bool centred);
hvalue cropAndScale(hvalue tensor, int32_t width, int32_t height, hvalue reuse);
hvalue getChannel(hvalue tensor, int32_t channel, bool keepAxis);
hvalue keepOneChannel(hvalue tensor, int32_t channel);
hvalue rotate180(hvalue tensor, bool inPlace);
hvalue downscale(hvalue tensor);
hvalue getMeanChannel(hvalue tensor, bool keepAxis, bool fill);
hvalue resizeAxis(hvalue tensor, int32_t axis, int32_t newLength, int32_t offset);
hvalue reorder(hvalue tensor, hvalue axes);

}  // namespace tessel::prims
