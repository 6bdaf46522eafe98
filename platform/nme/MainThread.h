#pragma once
// The queue of jobs for the main thread.
//
// Any thread posts; the main loop polls.  A poll runs every job queued before
// it began, oldest first; jobs that those jobs post wait for the next poll.
// Posting never blocks on the main thread: it only appends under a short lock
// and then calls the wake hook, which the window layer sets to wake its idle
// event loop.

#include <functional>

namespace nme {

using Job = std::function<void()>;

void runOnMainThread(Job job);

// Runs the jobs queued so far; answers how many ran.  When a job throws, the
// jobs after it stay queued in order and the failure passes to the caller.
int pollMainThreadJobs();

// Jobs queued and not run yet.
size_t pendingMainThreadJobs();

// Called after each post, on the posting thread (null: none).
void setMainThreadWakeHook(std::function<void()> hook);

// For a loop without a window: waits until a job is queued or the time passes
// (seconds; below 0 waits without end).  Answers whether a job is queued.
bool waitForMainThreadJobs(double timeoutSeconds);

// The main thread: the one that started the program, unless a host names
// another (`setMainThread`, called on the new main thread).
bool isMainThread();
void setMainThread();

}  // namespace nme
