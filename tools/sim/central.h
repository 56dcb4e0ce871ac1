// The central unit that the generator imitates: it plays a scenario and
// decides which double packet goes on the line next, and when.
//
// Time is line time in microseconds, as the signal would take on a track;
// the caller maps it to the clock (and may scale it).  Every burst is one
// double packet: copy 1 at startUs[0], copy 2 after the packet and the gap
// between copies, the next burst after the gap that follows the pair.
// A new command (a scenario line) is queued and sent SIM_NEW_COMMAND_REPEATS
// times; when the queue is empty the unit refreshes every known locomotive
// in turn (MM2 ones alternately their speed and one of F1..F4), and sends
// the idle packet while it knows none.  Scenario steps are applied when the
// line time reaches them; `pause` lets line time pass, `silence` leaves the
// line quiet and `stop` ends the play, both once the queue is empty.
//
// The protocol's gaps are the default; SimCentralSetTiming imitates a given
// central instead: its gap between the copies, between double packets and
// after a group (the double packets of one command), and how many double
// packets of each refresh packet it sends in a row (a widely used central:
// 1525, 4024 and 6025 us, two of each).
#pragma once

#include <cstdint>

#include "tools/mm/mm_encode.h"
#include "tools/sim/scenario.h"

constexpr int SIM_NEW_COMMAND_REPEATS = 3;
constexpr int SIM_QUEUE_SIZE = 64;
constexpr int SIM_TEXT_SIZE = 72;

enum SimPacketKind : unsigned char { SIM_PACKET_LOCO, SIM_PACKET_ACCESSORY, SIM_PACKET_IDLE };

struct SimPacket {
    SimPacketKind kind;
    MmTrit trits[MM_PACKET_TRITS];
    uint8_t chars[MM_LOCO_CHARS];
    int count;                 // characters of one copy: 18 locomotive, 9 accessory
    char text[SIM_TEXT_SIZE];  // the command in scenario words, for the log
};

struct SimBurst {
    SimPacket packet;
    long long startUs[2];  // line time of each copy's first character
    long long endUs;       // line time at which the next burst may start
};

struct SimLocoState {
    bool known;
    MmFormat format;
    bool f0;
    int speed;
    MmDirection direction;
    bool functions[5];  // F1..F4 at 1..4
    int refreshTurn;
};

struct SimQueued {
    SimPacket packet;
    int remaining;
};

struct SimCentralTiming {
    long long copyGapUs;   // between the copies; 0: the protocol's
    long long pairGapUs;   // after a double packet within a group; 0: the protocol's
    long long groupGapUs;  // after a group's last double packet; 0: as pairGapUs
    int refreshRepeats;    // double packets of each refresh packet in a row; 0: one
};

struct SimCentral {
    const SimScenario* scenario;
    int nextStep;
    long long nowUs;      // line time of the next burst
    long long resumeUs;   // a pause holds the scenario until then
    long long pairGapUs;  // gap after every double packet
    SimLocoState locos[MM_ADDRESS_COUNT];
    uint8_t order[MM_ADDRESS_COUNT];  // known locomotives in the order they appeared
    int knownCount;
    int refreshNext;
    SimQueued queue[SIM_QUEUE_SIZE];
    int queueHead;
    int queueSize;
    SimCentralTiming timing;
    SimPacket refreshPacket;  // the refresh packet being repeated
    int refreshLeft;          // its double packets still to send
};

// Starts the play of `scenario` at line time 0.  `pairGapUs` 0 keeps the
// protocol's gap after each double packet; more forces longer silences.
void SimCentralInit(SimCentral* central, const SimScenario* scenario, long long pairGapUs);

// After SimCentralInit: the gaps and refresh repeats of another central.
void SimCentralSetTiming(SimCentral* central, const SimCentralTiming& timing);

// The next double packet; false once the scenario has reached `stop`.
bool SimCentralNext(SimCentral* central, SimBurst* burst);
