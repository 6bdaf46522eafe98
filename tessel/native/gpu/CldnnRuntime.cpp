/*
 * Finds the clDNN entry points and builds the records passed to them. Calls go through runtime(),
 * which prefers a table set by replaceRuntime over the library's own; fail() reads its error text
 * by the same route, so a replaced table also supplies the messages.
 */
#include "tessel/native/gpu/CldnnRuntime.h"

#include <atomic>
#include <mutex>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/core/DynamicLibrary.h"

namespace tessel::cldnn {

namespace {

const Runtime& libraryRuntime() {
  // A function-local static is filled once even when several threads arrive together; a replaced
  // table keeps the library from being loaded at all.
  static const Runtime table = [] {
    Runtime r;
    DynamicLibrary& library = runtimeLibrary(tessel::Runtime::Cldnn);
#define TESSEL_CLDNN_RESOLVE(member, name, result, params) \
  r.member = reinterpret_cast<result(*) params>(library.getProc(name));
    TESSEL_CLDNN_ENTRIES(TESSEL_CLDNN_RESOLVE)
#undef TESSEL_CLDNN_RESOLVE
    return r;
  }();
  return table;
}

// Not owned: a table put here must outlive its use.
std::atomic<const Runtime*> replaced{nullptr};

}  // namespace

const Runtime& runtime() {
  const Runtime* table = replaced.load(std::memory_order_acquire);
  return table ? *table : libraryRuntime();
}

const Runtime* replaceRuntime(const Runtime* table) {
  return replaced.exchange(table, std::memory_order_acq_rel);
}

void fail(const std::string& message) {
  const auto lastError = runtime().getLastErrorMessage;
  const char* text = lastError ? lastError() : nullptr;
  throwToHost(message + ": " + (text ? text : "?"));
}

Tensor tensor(int32_t batch, int32_t features, int32_t x, int32_t y) {
  Tensor t{1, 1, 2, {batch, features, x, y, 1, 1, 1, 1}};
  return t;
}

Layout layout(int32_t batch, int32_t features, int32_t x, int32_t y, size_t dataType) {
  Layout l{};
  l.dataType = dataType;
  l.format = kFormatBfyx;
  l.size = tensor(batch, features, x, y);
  l.padding.lowerSize = tensor(0, 0, 0, 0);
  l.padding.upperSize = tensor(0, 0, 0, 0);
  return l;
}

}  // namespace tessel::cldnn
