// The net check's one pass against the parse that remembers list ends: on
// random transition areas (sound and damaged, pointers of every kind) they
// give the same result, and a file whose pointers make the one pass read
// the same bytes again and again is decided by the other.
#include "linguistics/fst/net_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "linguistics/fst/fsm.h"
#include "linguistics/fst/fst_errors.h"

namespace vorlane {
namespace {

constexpr uint8_t kShortOp = 0x10, kMediumOp = 0x20, kLongOp = 0x30, kAlphabase = 0x40;

// An FSM of the given transition area and net starts; its short and medium
// pointer tables (3-byte entries) hold the given targets.
std::unique_ptr<FSM> hand_fsm(const std::vector<uint8_t>& trans, const std::vector<uint32_t>& starts,
                              const std::vector<uint32_t>& short_targets = {},
                              const std::vector<uint32_t>& medium_targets = {}) {
  auto fsm = std::make_unique<FSM>();
  fsm->alphabase = kAlphabase;
  fsm->short_op = kShortOp;
  fsm->medium_op = kMediumOp;
  fsm->long_op = kLongOp;
  fsm->pointer_width = 3;
  fsm->trans_length = static_cast<uint32_t>(trans.size());
  fsm->trans.reset(new uint8_t[trans.size() + 1]);
  std::copy(trans.begin(), trans.end(), fsm->trans.get());
  fsm->trans[trans.size()] = 0;
  std::vector<uint8_t> table;
  for (const auto* targets : {&short_targets, &medium_targets}) {
    for (uint32_t t : *targets) {
      table.push_back(static_cast<uint8_t>(t >> 16));
      table.push_back(static_cast<uint8_t>(t >> 8));
      table.push_back(static_cast<uint8_t>(t));
    }
  }
  fsm->table_length = static_cast<uint32_t>(table.size());
  fsm->table.reset(new uint8_t[table.size() + 1]);
  std::copy(table.begin(), table.end(), fsm->table.get());
  fsm->short_table = 0;
  fsm->short_count = static_cast<uint32_t>(short_targets.size());
  fsm->medium_table = static_cast<uint32_t>(short_targets.size() * 3);
  fsm->medium_count = static_cast<uint32_t>(medium_targets.size());
  fsm->net_count = static_cast<uint32_t>(starts.size());
  fsm->nets.reset(new FstNet[starts.size()]);
  for (size_t i = 0; i < starts.size(); ++i) fsm->nets[i].start = starts[i];
  return fsm;
}

void long_pointer(std::vector<uint8_t>* out, uint32_t target) {
  out->push_back(static_cast<uint8_t>(kLongOp + (target >> 16)));
  out->push_back(static_cast<uint8_t>(target >> 8));
  out->push_back(static_cast<uint8_t>(target));
}

TEST(NetCheck, OnePassAndRememberedEndsAgreeOnRandomAreas) {
  std::mt19937 rng(20261213);
  int sound = 0, damaged = 0;
  for (int round = 0; round < 40000; ++round) {
    const uint32_t len = 1 + rng() % 40;
    std::vector<uint8_t> trans(len);
    for (uint8_t& b : trans) {
      switch (rng() % 8) {
        case 0: case 1: b = 0; break;                                           // end of a list
        case 2: b = static_cast<uint8_t>(kShortOp + rng() % 4); break;          // short pointer
        case 3: b = static_cast<uint8_t>(kMediumOp + rng() % 2); break;         // medium pointer
        case 4: b = kLongOp; break;                                             // long pointer
        default: b = static_cast<uint8_t>(kAlphabase + (rng() % 48) * 4 + (rng() % 2) * kArcMore);  // arc
      }
      // Now and then a byte that is an operand rather than a list.
      if (rng() % 6 == 0) b = static_cast<uint8_t>(rng() % len);
    }
    std::vector<uint32_t> starts(1 + rng() % 2), shorts(rng() % 4), mediums(rng() % 3);
    for (uint32_t& s : starts) s = rng() % len;
    for (uint32_t& t : shorts) t = rng() % (len + 2);
    for (uint32_t& t : mediums) t = rng() % (len + 2);
    auto fsm = hand_fsm(trans, starts, shorts, mediums);
    const int32_t remembered = fst_check_nets_within(fsm.get(), 0);
    EXPECT_EQ(fst_check_nets_within(fsm.get(), UINT64_MAX), remembered) << "round " << round;
    EXPECT_EQ(fst_check_nets(fsm.get()), remembered) << "round " << round;
    (remembered == 0 ? sound : damaged) += 1;
  }
  // Both kinds were met often.
  EXPECT_GT(sound, 2000);
  EXPECT_GT(damaged, 2000);
}

// A run of arcs, and a net whose pointers lead into it from its end back to
// its start: a pass from each target reads the rest of the run again. The
// check still decides, within its budget, and alike on a sound and a
// damaged run.
TEST(NetCheck, PointersIntoOneRunOverAndOverAreDecided) {
  const uint32_t run = 30000;
  for (bool damaged : {false, true}) {
    std::vector<uint8_t> trans(run, 0xC0);  // arcs without the more bit
    if (damaged) {
      long_pointer(&trans, 0xFFFFF);  // ends the run with a pointer past the area
    } else {
      trans.push_back(0);
    }
    const uint32_t start = static_cast<uint32_t>(trans.size());
    for (uint32_t k = 1; k < run; ++k) {
      trans.push_back(k + 1 < run ? 0xC2 : 0xC0);
      long_pointer(&trans, k);
    }
    auto fsm = hand_fsm(trans, {start});
    EXPECT_EQ(fst_check_nets(fsm.get()), damaged ? kFstDamaged : 0);
    EXPECT_EQ(fst_check_nets_within(fsm.get(), 0), damaged ? kFstDamaged : 0);
  }
}

}  // namespace
}  // namespace vorlane
