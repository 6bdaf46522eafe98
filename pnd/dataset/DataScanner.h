#pragma once
// The background label loader: one process-wide worker that reads the label
// files of sources whose status is still unknown, most urgent (lowest
// priority value) first, and hands each fresh record to the main thread,
// where the source brings its summary up to date (`setHeaderData`).
//
// Threads.  `scan` and `removeAsync` run on any thread (sources are made on
// the main thread and on catalog and scan workers).  The lock guards the
// queue, the source being read and the start of the worker; files are read
// without it, and results are applied only on the main thread.

#include <functional>

#include "pnd/dataset/ItemInfo.h"

namespace pnd {

class Dataset;

class DataScanner {
 public:
  DataScanner() = delete;

  // Called on the main thread after each applied result.
  static std::function<void()> onUpdate;

  // Queues a source and wakes the worker (starting it on first use).  A
  // failure while queueing is dropped.
  static void scan(const SourceRef& source);
  // Takes the first queued occurrence of the source off the queue.
  static void removeAsync(const SourceInfo* source);
  // Whether a source of the dataset is queued or being read (its hand-over
  // not yet queued to the main thread).
  static bool hasPending(const Dataset* dataset);
  // Sources waiting.
  static size_t queued();

  // --- tests ------------------------------------------------------------------------
  // Empties the queue and removes the hooks (the worker stays).
  static void resetForTests();
  // Blocks until the queue is empty, nothing is being read and the worker
  // waits for a message (or was never started); false after `timeoutSeconds`.
  static bool waitUntilIdle(double timeoutSeconds);
  // Runs on the worker before it reads a chosen source's file.
  static std::function<void(const SourceRef&)> beforeRead;
};

}  // namespace pnd
