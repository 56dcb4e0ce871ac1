// The judge of a decoder on the line model: what the central unit sent,
// where it lies in the recorded stream, and what the decoder showed, by
// decoded command and position, never by characters.
//
// - A packet shown is right where at least half its characters lie in the
//   span of a double packet that carried its command (copy 2 of one and
//   copy 1 of the next, both of that command, read as a double packet, are
//   that command there): a span runs from the first
//   character after the previous double packet to this one's last (its
//   pause and whatever a fault put there included), so each character
//   belongs to exactly one double packet.  (A packet shown a character
//   early, where one was lost, is still that command at that place.)
//   Every other packet shown is a phantom (never sent there), whether its
//   command was sent elsewhere or not at all.
// - Recall counts the double packets that came through clean: no injected
//   fault in their span (spike, foreign signal, lost, changed or added
//   character), both copies with the packet's count of characters, each
//   character the one the run's own alphabet gives for its bit or trit.
//   The alphabet is learned from the run: for each clean character (0x3F
//   and 0x00 for locomotive bits, 0x37/0x04/0x34 for accessory trits) the
//   character the UART delivered most often for it, under the packet's
//   mask, over the copies no fault touched.  An interface that reads 0x3E
//   for every 0x3F still delivers clean packets; where two bits come out
//   as one character, nothing is clean.  Of those, the ones for which a
//   packet with their command is shown over their span count as shown.
// - The recording may start anywhere: `phase` characters of the rendered
//   stream are not recorded (a recorder started at whatever character came
//   next), and the double packet cut by it is neither clean nor a place
//   for anything but its own command.
//
// The decoder's side is one function, AlignTrace (line_records.h): any
// decoder that gives the aligner's packet events can be judged.
//
//   CommandKey    a decoded packet's command as one number
//   SentPackets   the double packets of a rendering, in stream positions
//   RecordedFrom  its characters from `phase` on, timed from the recording's start
//   JudgeShown    the packets shown against what was sent
//   JudgeFromFirstChange  the same from the first double packet whose
//                 command differs from the one before it on (a stream
//                 of one packet repeated proves no alignment until then);
//                 nothing where the command never changes
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/dump/tests/line_records.h"
#include "tools/mm/mm_decode.h"
#include "tools/mm/mm_encode.h"
#include "tools/sim/line_render.h"

struct SentPacket {
    size_t truth;      // the rendering's truth it comes from
    uint64_t first;    // its span in the recorded stream
    uint64_t end;      // one past its last character
    uint64_t command;  // CommandKey of its clean copy
    bool untouched;    // no injected fault
    bool clean;        // untouched and in the run's alphabet: counts for recall
};

struct Judgement {
    size_t shown = 0;       // double packets shown
    size_t phantoms = 0;    // of them not sent at their place
    size_t untouched = 0;   // double packets no injected fault touched
    size_t clean = 0;       // of them in the run's alphabet
    size_t cleanShown = 0;  // of those, shown at their place
    uint64_t firstPhantomAt = ~0ull;
    MmDecoded firstPhantom{};
    std::vector<bool> shownAt;  // per sent packet: its command shown in its span
};

uint64_t CommandKey(const MmDecoded& decoded);

std::vector<SentPacket> SentPackets(const std::vector<SimLineChar>& chars,
                                    const std::vector<SimTruth>& truth, size_t phase);

std::vector<LineChar> RecordedFrom(const std::vector<SimLineChar>& chars, size_t phase);

Judgement JudgeShown(const std::vector<SentPacket>& sent, const AlignedTrace& aligned);
Judgement JudgeFromFirstChange(const std::vector<SentPacket>& sent, const AlignedTrace& aligned);

// "loco 34 mm2 speed 5 forward f0 on" and alike, for messages.
std::string CommandText(const MmDecoded& decoded);
