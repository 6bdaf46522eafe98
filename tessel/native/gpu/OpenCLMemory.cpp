// Device buffers and the transfers of the OpenCL context, with the ways a
// read can wait (the wait modes).
#include <chrono>
#include <cstdio>
#include <thread>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/gpu/OpenCLContext.h"
#include "tessel/native/graph/Layer.h"

namespace tessel::ocl {

namespace {

void sleepMs(int32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// CL_EVENT_COMMAND_EXECUTION_STATUS (preset -1); false when the query fails.
bool eventStatus(cl_event event, cl_int& status) {
  // The preset is negative like an OpenCL error status, so a failed query cannot be taken for
  // CL_COMPLETE, which is 0.
  status = -1;
  auto info = Cl::clGetEventInfo();
  queueStep("beinEnque", "CL_EVENT_COMMAND_EXECUTION_STATUS");
  const bool ok = info && info(event, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof status, &status, nullptr) == CL_SUCCESS;
  queueStep("endEnque", "CL_EVENT_COMMAND_EXECUTION_STATUS");
  return ok;
}

// A blocking wait for the event; answers the milliseconds it took.
double timedWait(cl_event event) {
  const double start = getTimeSeconds();
  queueStep("beinEnque", "clWaitForEvents");
  if (auto wait = Cl::clWaitForEvents()) wait(1, &event);
  queueStep("endEnque", "clWaitForEvents");
  return (getTimeSeconds() - start) * 1000.0;
}

}  // namespace

// OpenCL refuses a buffer of zero bytes, so an empty request ends in the throw.
AcceleratorBuffer OpenCLContext::alloc(const Tensor*, size_t bytes) {
  auto create = Cl::clCreateBuffer();
  cl_int err = CL_SUCCESS;
  cl_mem m = create ? create(context, CL_MEM_READ_WRITE, bytes, nullptr, &err) : nullptr;
  if (!m || err != CL_SUCCESS) throwToHost("oclAlloc - could not create buffer");
  return toBuffer(m);
}

void OpenCLContext::free(AcceleratorBuffer buffer) {
  finishQueue();  // the queue is drained first; its result does not matter
  auto release = Cl::clReleaseMemObject();
  if (!release || release(toMem(buffer)) != CL_SUCCESS) throwToHost("oclFree - could not clReleaseMemObject");
}

// The write does not block: `src` must stay valid and unchanged until the queue has carried it
// out. uploadConverted finishes the queue before it returns; this method does not.
void OpenCLContext::upload(AcceleratorBuffer dst, const void* src, size_t bytes) {
  auto write = Cl::clEnqueueWriteBuffer();
  if (!write) throwToHost("oclUpload - could not clEnqueueWriteBuffer");
  queueStep("beinEnque", "upload");
  const cl_int err = write(queue, toMem(dst), CL_FALSE, 0, bytes, src, 0, nullptr, nullptr);
  queueStep("endEnque", "upload");
  if (err != CL_SUCCESS) {
    std::printf("Error in clEnqueueWriteBuffer %d\n", err);
    throwToHost("oclUpload - could not clEnqueueWriteBuffer");
  }
}

void OpenCLContext::uploadConverted(AcceleratorBuffer dst, const void* src, size_t bytes, uint8_t layout,
                                    const Tensor* owner) {
  Accelerator::uploadConverted(dst, src, bytes, layout, owner);
  if (finishQueue() != CL_SUCCESS) throwToHost("oclUpload - could not finish the queue");
}

void OpenCLContext::download(void* dst, AcceleratorBuffer src, size_t bytes) {
  auto read = Cl::clEnqueueReadBuffer();
  if (!read) throwToHost("oclDownload - could not clEnqueueReadBuffer");
  queueStep("beinEnque", "download");
  if (waitMode == 0) {
    queueStep("beinEnque", "enqueReadBufferBlocking");
    const cl_int err = read(queue, toMem(src), CL_TRUE, 0, bytes, dst, 0, nullptr, nullptr);
    queueStep("endEnque", "enqueReadBufferBlocking");
    if (err != CL_SUCCESS) throwToHost("oclDownload - could not clEnqueueReadBuffer");
    queueStep("endEnque", "download");
    return;
  }
  cl_event event = nullptr;
  queueStep("beinEnque", "enqueReadBufferWaitable");
  const cl_int err = read(queue, toMem(src), CL_FALSE, 0, bytes, dst, 0, nullptr, &event);
  queueStep("endEnque", "enqueReadBufferWaitable");
  if (err != CL_SUCCESS) throwToHost("oclDownload - could not clEnqueueReadBuffer");
  // The event is released however the wait ends.
  struct Release {
    cl_event e;
    ~Release() {
      if (e)
        if (auto f = Cl::clReleaseEvent()) f(e);
    }
  } release{event};
  // Asking for an event's status does not submit the queue, so without the flush the polling modes
  // could wait on a read the device was never given. A missing entry point counts as a failed
  // flush.
  queueStep("beinEnque", "flush");
  auto flush = Cl::clFlush();
  const cl_int flushed = flush ? flush(queue) : CL_INVALID_OPERATION;
  queueStep("endEnque", "flush");
  if (flushed != CL_SUCCESS) throwToHost("oclDownload - could not flush queue");
  waitForRead(event);
  queueStep("endEnque", "download");
}

// Mode 1 blocks, 3 polls with 1 ms sleeps, 4 does so up to a learned count and then blocks, and 5
// sleeps once for a learned time and then blocks. The learned number lives in `slot` and carries
// over to later reads. Modes 3, 4 and 5 can also set waitMode to 0, which makes later downloads
// use the blocking read.
void OpenCLContext::waitForRead(cl_event event) {
  int32_t& slot = sleepSlots[selectedSlot];  // the slot selected when the call started
  switch (waitMode) {
    case 1:
      timedWait(event);
      return;
    case 3:
    case 4: {
      int32_t sleeps = 0;
      for (;;) {
        // Mode 3 does not enter here and polls until the read is complete. If it needed 5 sleeps
        // it stores 4, and mode 4 then sleeps at most 4 times before blocking. Within mode 4 the
        // count can only fall.
        if (waitMode == 4 && sleeps >= slot) {
          // Past the learned count: block, and learn a shorter count when
          // that wait was long (twice the timer period, in milliseconds).
          if (timedWait(event) > 2.0 * timerPeriod && slot > 0) --slot;
          return;
        }
        cl_int status = -1;
        if (!eventStatus(event, status)) throwToHost("oclDownload - could not clGetEventInfo");
        if (status < 0) throwToHost("oclDownload - bad clGetEventInfo");
        if (status == CL_COMPLETE) {
          // Complete at the very first query is taken to mean that the query itself waited, which
          // makes polling pointless.
          if (sleeps == 0) {
            waitMode = 0;
            std::printf("clGetEventInfo is blocking!\n");
          } else {
            slot = sleeps - 1;
          }
          return;
        }
        sleepMs(1);
        ++sleeps;
      }
    }
    case 5: {
      cl_int status = -1;
      eventStatus(event, status);  // a failing query counts as not complete
      if (status == CL_COMPLETE) {
        // The sixth early completion switches to the blocking read, but only while no read has
        // been seen pending; after that the count stands still.
        if (!sawPending && ++earlyCompletions > 5) waitMode = 0;
        return;
      }
      sawPending = true;
      sleepMs(slot);
      // r is the wait left after the sleep, in timer periods. Below 0.5 the sleep was too long and
      // loses 1 ms; from 0.5 to 2.5 it stays; 3 adds 1 and 12 adds 5. The test for 10 must come
      // before the one for 2.5, which would catch it too. The result stays within 0 to 100, so 98
      // + 5 becomes 100.
      const double r = timedWait(event) / timerPeriod;
      if (r < 0.5)
        slot = slot > 0 ? slot - 1 : 0;
      else if (r > 10)
        slot += 5;
      else if (r > 2.5)
        slot += 1;
      if (slot > 100) slot = 100;
      return;
    }
    default:
      timedWait(event);
      return;
  }
}

}  // namespace tessel::ocl
