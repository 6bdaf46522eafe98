#include "tessel/native/core/BackendEntries.h"

#include <mutex>

namespace tessel {

namespace {

BackendEntries filledTable() {
  BackendEntries entries;
  fillOpenCLEntries(entries);
  fillCudaEntries(entries);
  fillCldnnEntries(entries);
  return entries;
}

struct Table {
  std::mutex lock;
  BackendEntries entries = filledTable();
};

// Made on first use, so a replacement made while the library loads (a test
// build's static initialiser) finds it ready.
Table& table() {
  static Table t;
  return t;
}

}  // namespace

BackendEntries backendEntries() {
  Table& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  return t.entries;
}

BackendEntries replaceBackendEntries(const BackendEntries& entries) {
  Table& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  BackendEntries previous = t.entries;
  t.entries = entries;
  return previous;
}

}  // namespace tessel
