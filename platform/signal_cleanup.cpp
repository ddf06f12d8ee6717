#include "platform/signal_cleanup.h"

#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace vodu::platform {
namespace {

enum EntryState : int {
  Free,    // may be claimed
  Filling, // claimed; its name is being written and the handler passes it over
  Live,    // the handler removes dirfd/name
};

constexpr std::size_t MaxTrackedName = 256; // bytes with the terminating zero; NAME_MAX + 1

struct Entry {
  std::atomic<int> state{Free};
  int dirfd = -1;
  char name[MaxTrackedName] = {};
};

static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

// Zero-initialised storage: pages that no entry touched are never committed.
Entry entries[TemporaryTableSize];
std::atomic<int> nextHint{0}; // where the search for a free entry starts
std::atomic<bool>* stopFlag = nullptr;
// Threads between TrackTemporary and TemporaryCreated, and whether the handler has begun: with
// both sequentially consistent, a thread either is counted before the handler looks or sees
// that it has begun.
std::atomic<int> creating{0};
std::atomic<bool> ending{false};

extern "C" void OnEndSignal(int signal) {
  if (signal == SIGINT && stopFlag != nullptr && !stopFlag->exchange(true)) return;
  EndBySignal(signal);
}

} // namespace

int TrackTemporary(int dirfd, const char* name) {
  creating.fetch_add(1);
  if (ending.load()) {
    creating.fetch_sub(1);
    for (;;)
      ::pause();
  }
  const std::size_t length = std::strlen(name);
  if (length >= MaxTrackedName) return -1;
  const int start = nextHint.load(std::memory_order_relaxed);
  for (int k = 0; k < TemporaryTableSize; ++k) {
    const int index = (start + k) % TemporaryTableSize;
    Entry& entry = entries[index];
    int expected = Free;
    if (!entry.state.compare_exchange_strong(expected, Filling, std::memory_order_acquire))
      continue;
    entry.dirfd = dirfd;
    std::memcpy(entry.name, name, length + 1);
    entry.state.store(Live, std::memory_order_release);
    nextHint.store((index + 1) % TemporaryTableSize, std::memory_order_relaxed);
    return index;
  }
  return -1;
}

void TemporaryCreated() { creating.fetch_sub(1); }

void ForgetTemporary(int entry) {
  if (entry < 0 || entry >= TemporaryTableSize) return;
  entries[entry].state.store(Free, std::memory_order_release);
}

void EndBySignal(int signal) noexcept {
  ending.store(true);
  constexpr timespec Pause{0, 1000000}; // 1 ms
  for (int waited = 0; creating.load() > 0 && waited < 1000; ++waited)
    ::nanosleep(&Pause, nullptr);
  for (Entry& entry : entries)
    if (entry.state.load(std::memory_order_acquire) == Live) ::unlinkat(entry.dirfd, entry.name, 0);
  ::_exit(128 + signal);
}

void EndOnSignals(std::atomic<bool>* gracefulStop) {
  stopFlag = gracefulStop;
  struct sigaction action {};
  action.sa_handler = OnEndSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
  // While one of them is handled the others wait, so two never race through the table.
  for (const int s : signals)
    sigaddset(&action.sa_mask, s);
  for (const int s : signals) {
    // A signal ignored from the start stays ignored: nohup's SIGHUP, a background job's SIGINT.
    struct sigaction inherited {};
    if (::sigaction(s, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
    ::sigaction(s, &action, nullptr);
  }
}

} // namespace vodu::platform
