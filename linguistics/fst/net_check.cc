#include "linguistics/fst/net_check.h"

#include <vector>

#include "linguistics/fst/fst_errors.h"
#include "linguistics/fst/net_reader.h"

namespace vorlane {

namespace {

class NetCheck {
 public:
  explicit NetCheck(const FSM* fsm)
      : fsm_(fsm), net_(fsm), len_(fsm->trans_length), end_(size_t{len_} + 1, 0), queued_(size_t{len_} + 1, false) {}

  bool run() {
    for (uint32_t i = 0; i < fsm_->net_count; ++i) {
      uint32_t start = fsm_->nets[i].start;
      if (!net_.follow(&start)) return false;
      queue(start);
    }
    while (!pending_.empty()) {
      const uint32_t at = pending_.back();
      pending_.pop_back();
      if (!parse(at)) return false;
    }
    return true;
  }

 private:
  void queue(uint32_t list) {
    if (queued_[list]) return;
    queued_[list] = true;
    pending_.push_back(list);
  }

  // Parses the list that starts at x, and every list nested in it, with an
  // explicit stack; remembers where each ends (one past its last byte) and
  // queues the targets of its pointers. False on damage.
  bool parse(uint32_t x) {
    enum Stage : uint8_t { kStart, kAfterBranch, kAfterSiblings };
    struct Task {
      uint32_t at;
      Stage stage;
    };
    std::vector<Task> tasks{{x, kStart}};
    uint32_t result = 0;  // where the list the last finished task parsed ends
    while (!tasks.empty()) {
      const Task t = tasks.back();
      tasks.pop_back();
      switch (t.stage) {
        case kStart: {
          if (t.at > len_) return false;
          if (end_[t.at] != 0) {
            result = end_[t.at];
            break;
          }
          const uint8_t b = net_.byte(t.at);
          if (b == 0) {
            result = end_[t.at] = t.at + 1;
          } else if (b < fsm_->alphabase) {
            uint32_t n = net_.pointer_length(t.at), target;
            if (n == 0 || !net_.pointer_target(t.at, &target)) return false;
            queue(target);
            result = end_[t.at] = t.at + n;
          } else {
            tasks.push_back({t.at, kAfterBranch});
            tasks.push_back({t.at + 1, kStart});
          }
          break;
        }
        case kAfterBranch:
          // result: where the arc's branch ends, which is where the next arc
          // of its state begins when it has the more bit.
          if (net_.byte(t.at) & kArcMore) {
            tasks.push_back({t.at, kAfterSiblings});
            tasks.push_back({result, kStart});
          } else {
            end_[t.at] = result;
          }
          break;
        case kAfterSiblings:
          end_[t.at] = result;
          break;
      }
    }
    return true;
  }

  const FSM* fsm_;
  NetReader net_;
  uint32_t len_;
  std::vector<uint32_t> end_;  // per position: where the list there ends, 0 while unknown
  std::vector<bool> queued_;
  std::vector<uint32_t> pending_;
};

}  // namespace

int32_t fst_check_nets(const FSM* fsm) {
  if (fsm->net_count == 0) return 0;
  return NetCheck(fsm).run() ? 0 : kFstDamaged;
}

}  // namespace vorlane
