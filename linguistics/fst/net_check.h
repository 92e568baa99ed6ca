// The check every transducer passes when it is loaded: each net parsed once,
// from its start location, the way the walks read its branches.
//
// A net is a depth-first serialisation: each arc byte is followed by the
// arcs of the state it leads to, a state's arcs end at a 0 byte or a
// pointer, and an arc with the more bit is followed, after its own branch,
// by the next arc of its state (the walks find it by counting, NetReader::
// skip). The check parses every such list that a net's start and its
// pointers lead to: every byte it reads lies in the transition area and
// every pointer is sound and leads to an arc or a 0 byte. A net that fails
// would send a walk into bytes that are no net, where branches and
// alternatives mean nothing and a walk can only end by its step budget;
// the file is refused as damaged (-2) at load instead. Tables are parsed as
// their bytes read (a walk bounds every entry it reads by itself).
//
// The work is linear in the transition area, and in the usual file one
// pass over it at the cost of a load and a compare a byte (the lists are
// counted, as NetReader::skip counts them, and a pointer's target that a
// pass has already parsed as the start of a list is not parsed again); a
// file whose pointers lead into the middle of lists over and over is
// parsed instead with each position's list end remembered, so that no
// position is parsed as the start of a list more than once.
#pragma once

#include <cstdint>

#include "linguistics/fst/fsm.h"

namespace vorlane {

// 0 when every net of the FSM parses, else -2.
int32_t fst_check_nets(const FSM* fsm);

// The same with the one pass given budget bytes to read (fst_check_nets
// gives it four times the transition area) before the parse that remembers
// list ends decides; for tests, which compare the two.
int32_t fst_check_nets_within(const FSM* fsm, uint64_t budget);

}  // namespace vorlane
