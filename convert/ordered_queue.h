// A bounded queue that keeps order across parallel work: one producer pushes items, workers
// claim them in push order and finish them in any order, one consumer pops them in push order.
// At most capacity items are between Push and Pop at once, so memory stays bounded however far
// the producer could run ahead. Abort ends every wait, for a run that stops early.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace vodu::convert {

template <typename T> class OrderedQueue {
public:
  struct Claimed {
    std::int64_t order = 0; // the item's place among those pushed, from 0
    T item;
  };

  explicit OrderedQueue(int capacity) : capacity_(capacity < 1 ? 1 : capacity) {}
  OrderedQueue(const OrderedQueue&) = delete;
  OrderedQueue& operator=(const OrderedQueue&) = delete;

  // Producer: waits for room, then queues item. False, dropping it, once aborted.
  bool Push(T item) {
    {
      std::unique_lock lock(mutex_);
      room_.wait(lock, [&] { return aborted_ || pushed_ - popped_ < capacity_; });
      if (aborted_) return false;
      waiting_.push_back(std::move(item));
      ++pushed_;
    }
    work_.notify_one();
    return true;
  }

  // Producer: no item follows.
  void Close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    work_.notify_all();
    done_.notify_all();
  }

  // Workers: the oldest item not yet claimed; nothing once the queue is closed and every item
  // claimed, or aborted.
  std::optional<Claimed> Claim() {
    std::unique_lock lock(mutex_);
    work_.wait(lock, [&] { return aborted_ || !waiting_.empty() || closed_; });
    if (aborted_ || waiting_.empty()) return std::nullopt;
    Claimed claimed{claimed_++, std::move(waiting_.front())};
    waiting_.pop_front();
    return claimed;
  }

  // Workers: hands back the item claimed as order, worked.
  void Finish(std::int64_t order, T item) {
    bool next = false;
    {
      std::lock_guard lock(mutex_);
      finished_.emplace(order, std::move(item));
      next = order == popped_;
    }
    if (next) done_.notify_one();
  }

  // Consumer: the next item in push order once it is finished; nothing once the queue is closed
  // and every item popped, or aborted.
  std::optional<T> Pop() {
    std::optional<T> item;
    {
      std::unique_lock lock(mutex_);
      done_.wait(lock, [&] {
        return aborted_ || finished_.count(popped_) != 0 || (closed_ && popped_ == pushed_);
      });
      const auto found = finished_.find(popped_);
      if (aborted_ || found == finished_.end()) return std::nullopt;
      item.emplace(std::move(found->second));
      finished_.erase(found);
      ++popped_;
    }
    room_.notify_one();
    return item;
  }

  // Whether every item there will be has been claimed: the queue is closed and none waits.
  bool Drained() {
    std::lock_guard lock(mutex_);
    return closed_ && waiting_.empty();
  }

  void Abort() {
    {
      std::lock_guard lock(mutex_);
      aborted_ = true;
    }
    room_.notify_all();
    work_.notify_all();
    done_.notify_all();
  }

private:
  const std::int64_t capacity_;
  std::mutex mutex_;
  std::condition_variable room_; // the producer: an item was popped
  std::condition_variable work_; // the workers: an item was pushed, or the queue closed
  std::condition_variable done_; // the consumer: the next item was finished, or the queue closed
  std::deque<T> waiting_;
  std::map<std::int64_t, T> finished_;
  std::int64_t pushed_ = 0;
  std::int64_t claimed_ = 0;
  std::int64_t popped_ = 0;
  bool closed_ = false;
  bool aborted_ = false;
};

} // namespace vodu::convert
