// The window layer's own queue of events: codes with the control that produced them.
#pragma once

#include <deque>

namespace vodu::platform {

struct QueuedEvent {
  int code = 0;
  int control = -1; // the control's number, -1 for events that name no control

  bool operator==(const QueuedEvent&) const = default;
};

// First in, first out. An event equal to the newest one still waiting is not added again, so a
// burst of identical notices (a held arrow, a flurry of close requests) waits as one.
class EventQueue {
public:
  void Push(QueuedEvent event) {
    if (events_.empty() || !(events_.back() == event)) events_.push_back(event);
  }
  bool Empty() const { return events_.empty(); }
  QueuedEvent Take() {
    QueuedEvent event = events_.front();
    events_.pop_front();
    return event;
  }
  void Clear() { events_.clear(); }

private:
  std::deque<QueuedEvent> events_;
};

} // namespace vodu::platform
