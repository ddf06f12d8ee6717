// Ending on a signal without leaving temporary files behind. A file replacement registers its
// temporary file here while it exists; a catchable end signal then removes every registered
// file and ends the process with status 128 + signal number, as shells report a signal's end.
// The table is fixed, so the handler only reads it: unlinkat and _exit are all it calls.
#pragma once

#include <atomic>

namespace vodu::platform {

// Live temporary files at most; a replacement beyond them is not removed by a signal (a later
// run's RemoveStaleTemporaries removes it once its writer is gone).
inline constexpr int TemporaryTableSize = 2048;

// Registers name (at most 255 bytes), relative to the open folder dirfd, for removal on a
// signal, before the file is created; TemporaryCreated follows once the create call returned,
// whether it made the file or not. Returns the entry to forget, or -1 when the table is full or
// the name too long. Thread-safe and lock-free. Once an end signal is being handled it does not
// return: the process is about to end, and no new file may appear behind the handler's back.
int TrackTemporary(int dirfd, const char* name);
void TemporaryCreated();
// Ends the removal on a signal: call once the file is gone or renamed, before dirfd closes.
void ForgetTemporary(int entry);

// Catches SIGINT, SIGTERM, SIGHUP and SIGPIPE: each removes the tracked temporary files and
// ends the process with 128 + the signal's number (130, 143, 129, 141). With gracefulStop, the
// first SIGINT only sets *gracefulStop (the caller finishes the work in progress and stops);
// a second one ends the process as the others do. A signal that the process was started with
// ignored (nohup's SIGHUP, a background job's SIGINT) stays ignored. Call from the main thread
// before other threads start.
void EndOnSignals(std::atomic<bool>* gracefulStop = nullptr);

// What the handler does: waits (a second at most) for the files other threads are creating at
// that moment, removes the tracked temporary files and _exits with 128 + signal.
// Async-signal-safe. Only a create call that outlasts the wait leaves its file behind; its lock
// ends with the process, so the next RemoveStaleTemporaries takes it.
[[noreturn]] void EndBySignal(int signal) noexcept;

} // namespace vodu::platform
