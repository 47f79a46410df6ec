// TG3MQCoder.cpp - compile-time checks of the MQ probability table: every
// successor lies inside the table and the first and last states are the
// standard's, so a mistyped row cannot send a context out of range.
#include "torvo/TG3MQCoder.h"

namespace {
constexpr bool successorsInRange() {
    for (const TG3MQState& s : kTG3MQStates) {
        if (s.nextMps >= kTG3MQStateCount || s.nextLps >= kTG3MQStateCount) return false;
        if (s.qe == 0 || s.qe > 0x5601) return false;
    }
    return true;
}
}  // namespace

static_assert(successorsInRange(), "MQ state table successor out of range");
static_assert(kTG3MQStates[0].qe == 0x5601 && kTG3MQStates[1].qe == 0x3401 &&
                  kTG3MQStates[2].qe == 0x1801 && kTG3MQStates[45].qe == 0x0001 &&
                  kTG3MQStates[46].qe == 0x5601,
              "MQ state table does not match the standard's");
