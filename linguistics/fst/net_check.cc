#include "linguistics/fst/net_check.h"

#include <vector>

#include "linguistics/fst/fst_errors.h"
#include "linguistics/fst/net_reader.h"

namespace vorlane {

namespace {

// The check as one pass over the bytes: a list is parsed the way
// NetReader::skip passes over one, by counting the lists still to come
// (an arc with the more bit adds one, a 0 byte or a pointer ends one), so
// each byte costs a load and a compare. Every position where a list begins
// is marked; such a list parses whole (it is a part of the list being
// parsed). A pointer's target needs its own parse only when no parse has
// marked it. Parses from targets that begin inside bytes parsed before
// read them again; they stop at a budget, and NetCheck (below), linear
// whatever the file holds, decides instead.
class ListScan {
 public:
  ListScan(const FSM* fsm, uint64_t budget)
      : fsm_(fsm), net_(fsm), t_(fsm->trans.get()), len_(fsm->trans_length), alphabase_(fsm->alphabase),
        marked_(size_t{len_} / 64 + 1, 0), budget_(budget) {}

  enum Result { kSound, kDamaged, kOverBudget };

  Result run() {
    for (uint32_t i = 0; i < fsm_->net_count; ++i) {
      uint32_t start = fsm_->nets[i].start;
      if (!net_.follow(&start)) return kDamaged;
      targets_.push_back(start);
    }
    while (!targets_.empty()) {
      const uint32_t at = targets_.back();
      targets_.pop_back();
      if (is_marked(at)) continue;
      Result r = scan(at);
      if (r != kSound) return r;
    }
    return kSound;
  }

 private:
  bool is_marked(uint32_t at) const { return (marked_[at >> 6] >> (at & 63)) & 1; }
  void mark(uint32_t at) { marked_[at >> 6] |= uint64_t{1} << (at & 63); }

  Result scan(uint32_t at) {
    uint64_t pos = at;
    uint64_t open = 1;
    // The marks of one 64-position word gather here before they are stored.
    uint64_t word = pos >> 6, bits = 0;
    Result result = kSound;
    while (true) {
      if (pos > len_) {
        result = kDamaged;
        break;
      }
      if (budget_ == 0) {
        result = kOverBudget;
        break;
      }
      --budget_;
      if ((pos >> 6) != word) {
        marked_[word] |= bits;
        word = pos >> 6;
        bits = 0;
      }
      bits |= uint64_t{1} << (pos & 63);
      const uint8_t b = t_[pos];
      if (b >= alphabase_) {
        open += (b & kArcMore) >> 1;
        ++pos;
        continue;
      }
      uint32_t n = 1;
      if (b != 0) {
        uint32_t target;
        n = net_.pointer_length(static_cast<uint32_t>(pos));
        if (n == 0 || !net_.pointer_target(static_cast<uint32_t>(pos), &target)) {
          result = kDamaged;
          break;
        }
        targets_.push_back(target);
      }
      pos += n;
      if (--open == 0) break;
    }
    marked_[word] |= bits;
    return result;
  }

  const FSM* fsm_;
  NetReader net_;
  const uint8_t* t_;
  uint32_t len_;
  uint8_t alphabase_;
  std::vector<uint64_t> marked_;
  std::vector<uint32_t> targets_;
  uint64_t budget_;
};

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

int32_t fst_check_nets(const FSM* fsm) { return fst_check_nets_within(fsm, 4 * (uint64_t{fsm->trans_length} + 1)); }

int32_t fst_check_nets_within(const FSM* fsm, uint64_t budget) {
  if (fsm->net_count == 0) return 0;
  switch (ListScan(fsm, budget).run()) {
    case ListScan::kSound: return 0;
    case ListScan::kDamaged: return kFstDamaged;
    case ListScan::kOverBudget: break;
  }
  return NetCheck(fsm).run() ? 0 : kFstDamaged;
}

}  // namespace vorlane
