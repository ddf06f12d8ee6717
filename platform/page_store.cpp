#include "platform/page_store.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "platform/memory_limit.h"

namespace vodu::platform {
namespace {

// Blocks kept at most: a run's workers each give back a mosaic and two encoder buffers.
constexpr std::size_t MaxKeptBlocks = 256;

struct Store {
  std::mutex mutex;
  std::vector<PageBlock> kept;
  std::size_t keptBytes = 0;
  std::size_t inUse = 0;     // bytes of the blocks taken and not given back
  std::size_t peakInUse = 0; // the most inUse has been
};

Store& TheStore() {
  static Store* store = new Store; // never destroyed: threads may give blocks back at exit
  return *store;
}

std::size_t SystemPageSize() {
  static const std::size_t size = [] {
    const long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? std::size_t(page) : std::size_t(4096);
  }();
  return size;
}

void Unmap(const PageBlock& block) {
  if (block.data != nullptr) ::munmap(block.data, block.bytes);
}

// The most the kept blocks may hold beyond those in use: a sixteenth of the memory the machine
// allows (1/16 of 4 GiB when that cannot be read).
std::size_t KeptAllowance() {
  static const std::size_t allowance = [] {
    const std::uint64_t limit = MemoryLimit();
    return std::size_t((limit != 0 ? limit : std::uint64_t(4) << 30) / 16);
  }();
  return allowance;
}

// Moves kept blocks, largest first, into stale until they hold no more than ceiling. Called
// with the store's mutex held.
void TrimKept(Store& store, std::size_t ceiling, std::vector<PageBlock>& stale) {
  if (store.keptBytes <= ceiling) return;
  std::sort(store.kept.begin(), store.kept.end(),
            [](const PageBlock& a, const PageBlock& b) { return a.bytes < b.bytes; });
  while (!store.kept.empty() && store.keptBytes > ceiling) {
    stale.push_back(store.kept.back());
    store.keptBytes -= store.kept.back().bytes;
    store.kept.pop_back();
  }
}

// Whether a kept block of have bytes is taken for a request of want: at most an eighth larger.
bool Fits(std::size_t have, std::size_t want) { return have >= want && have - want <= want / 8; }

} // namespace

PageBlock TakePages(std::size_t bytes, PageSize commit) {
  const std::size_t page = SystemPageSize();
  if (bytes == 0 || bytes > SIZE_MAX - page) return {};
  const std::size_t rounded = (bytes + page - 1) / page * page;
  Store& store = TheStore();
  std::vector<PageBlock> stale;
  {
    std::lock_guard lock(store.mutex);
    auto best = store.kept.end();
    for (auto at = store.kept.begin(); at != store.kept.end(); ++at)
      if (Fits(at->bytes, rounded) && (best == store.kept.end() || at->bytes < best->bytes))
        best = at;
    if (best != store.kept.end()) {
      PageBlock block = *best;
      store.kept.erase(best);
      store.keptBytes -= block.bytes;
      store.inUse += block.bytes;
      store.peakInUse = std::max(store.peakInUse, store.inUse);
      block.zero = false;
      return block;
    }
    // A new block: the kept ones go, largest first, until the memory mapped is no more than
    // the most that was ever in use (or than what is in use with the new block, when more).
    const std::size_t ceiling = std::max(store.peakInUse, store.inUse + rounded);
    TrimKept(store, ceiling - std::min(ceiling, store.inUse + rounded), stale);
  }
  for (const PageBlock& block : stale)
    Unmap(block);
  void* p = ::mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return {};
  if (commit == PageSize::HugeWhenLarge && rounded >= HugePagesFrom)
    ::madvise(p, rounded, MADV_HUGEPAGE);
  {
    std::lock_guard lock(store.mutex);
    store.inUse += rounded;
    store.peakInUse = std::max(store.peakInUse, store.inUse);
  }
  return {static_cast<std::uint8_t*>(p), rounded, true};
}

void GiveBackPages(PageBlock block) {
  if (block.data == nullptr) return;
  Store& store = TheStore();
  std::vector<PageBlock> stale;
  {
    std::lock_guard lock(store.mutex);
    store.inUse -= block.bytes;
    if (store.kept.size() < MaxKeptBlocks) {
      store.kept.push_back(block);
      store.keptBytes += block.bytes;
    } else {
      stale.push_back(block);
    }
    TrimKept(store, std::max(store.inUse, KeptAllowance()), stale);
  }
  for (const PageBlock& b : stale)
    Unmap(b);
}

void FreeKeptPages() {
  Store& store = TheStore();
  std::vector<PageBlock> stale;
  {
    std::lock_guard lock(store.mutex);
    stale.swap(store.kept);
    store.keptBytes = 0;
    store.peakInUse = store.inUse;
  }
  for (const PageBlock& block : stale)
    Unmap(block);
}

std::size_t KeptPageBytes() {
  Store& store = TheStore();
  std::lock_guard lock(store.mutex);
  return store.keptBytes;
}

} // namespace vodu::platform
