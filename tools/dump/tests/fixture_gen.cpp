// fixture-gen: writes the small traces that tests/fixtures/TESTLIST runs
// through pelitrax-dump, each with its truth: the generator's central unit
// played as pelitrax-sim --device FILE --rate max plays it (the same
// options, the same seed), cut into records as the recorder cuts them;
// and windows of line-sweep's family of lines, recorded as it records them.
//
//   fixture-gen DIR [--chars]
//
// For each case DIR/NAME.trc and DIR/NAME.truth: one line per double
// packet sent, its line time in µs, the faults that touched it and the
// command, as pelitrax-sim --log names it.  --chars also writes the
// characters as the UART delivered them (DIR/NAME.chars), to compare with
// what pelitrax-sim --device writes.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/dump/tests/line_family.h"
#include "tools/dump/tests/line_judge.h"
#include "tools/dump/tests/line_records.h"
#include "tools/sim/line_render.h"

namespace {

struct Case {
    const char* name;
    const char* scenario;
    void (*setUp)(SimLineOptions*);
    long long durationUs;
    long long loseAt;  // the index of one character lost on the line, -1 none
    size_t firstChar;  // the recording starts with this character (0: the first)
};

void Clean(SimLineOptions*) {}
void Foreign(SimLineOptions* o) {
    o->line = true;
    o->accessoryWaveform = true;
    o->jitterNs = 1000;
    o->dccRate = 0.3;
}
// An interface and UART that read every bit a little off: asymmetric
// edges, majority sampling, a slow clock, a slow central, jittered edges.
void Skewed(SimLineOptions* o) {
    o->line = true;
    o->asymmetryNs = -10000;
    o->uartMajority = true;
    o->uartClockPpm = -10000;
    o->centralBitNs = 216000;
    o->jitterNs = 2000;
    o->edgeJitter = true;
}
void Spikes(SimLineOptions* o) {
    o->line = true;
    o->accessoryWaveform = true;
    o->jitterNs = 1000;
    o->spikesPerSecond = 8;
}

constexpr const char* ONE_MM1 = "loco 3 mm1 speed 7";
constexpr const char* ONE_MM1_AFTER_SILENCE = "silence 30ms; loco 3 mm1 speed 7";
// MM2: the central's refresh sends the speed in between F1..F4.
constexpr const char* ONE_MM2 = "loco 34 mm2 speed 4 reverse f0 on";
constexpr const char* TURNOUTS =
    "loco 12 mm2 speed 3; loco 40 mm1 speed 9; accessory 5 red on; pause 40ms; "
    "accessory 5 red off; accessory 17 green on; pause 40ms; accessory 17 green off";
constexpr const char* TWO_LOCOS = "loco 12 mm2 speed 3 forward; loco 40 mm1 speed 9";
constexpr const char* IDLE = "pause 1s";

const Case CASES[] = {
    {"mm1_periodic", ONE_MM1, Clean, 250'000, -1, 0},
    {"mm1_after_silence", ONE_MM1_AFTER_SILENCE, Clean, 280'000, -1, 0},
    {"mm2_refresh", ONE_MM2, Clean, 300'000, -1, 0},
    {"mm2_refresh_lost_char", ONE_MM2, Clean, 300'000, 500, 0},
    {"turnout_copies", TURNOUTS, Clean, 300'000, -1, 0},
    {"dcc_between", TWO_LOCOS, Foreign, 300'000, -1, 0},
    {"spike", TWO_LOCOS, Spikes, 400'000, -1, 0},
    // No locomotive: the idle packet, the recording begun 7 characters in,
    // on a clean line and on a skewed one.
    {"idle_mid_stream", IDLE, Clean, 200'000, -1, 7},
    {"idle_skewed", IDLE, Skewed, 600'000, -1, 7},
};

// Windows of the family of lines (line_family.h): a profile and fault set
// run on the tuned half's line of a seed, recorded as line-sweep records
// it, up to `lastChar`.
struct FamilyCase {
    const char* name;
    size_t profile;   // FAMILY_PROFILES
    size_t faultRow;  // FamilyFaultRows()
    uint64_t seed;
    size_t lastChar;  // recorded characters kept
};

const FamilyCase FAMILY_CASES[] = {
    // One MM1 locomotive whose speed changes, spurious characters; the
    // rotation that read as a refresh of loco 12 was shown from char 5002.
    {"family_speed_rotation", 0, 2, 80, 8000},
    // Eight locomotives whose packets begin alike, lost characters: a
    // rotation that read as MM2 F2 packets of loco 8, never its speed
    // packet, was shown from char 51.  (Seed 98 of MM1 only with spikes,
    // the first case, is covered by the one-fault rule as well.)
    {"family_lone_function", 4, 1, 137, 1500},
    // Eight locomotives whose packets end alike, spikes: a rotation that
    // read as a refresh of loco 27 won by repeating it, from char 358.
    // (The first case, one locomotive's refresh with lost characters, is
    // covered by the one-fault rule and the seen bonus's sharing too.)
    {"family_refresh_repeats", 3, 3, 116, 1500},
    // Many locomotives on a line whose edges are so far off that the UART
    // reads every pulse as 0x00: no bits, no packet (loco 40 MM1 step 14,
    // the all-long packet, was shown throughout).
    {"family_one_character", 2, 1, 116, 3000},
    // Many locomotives with spurious characters: after a damaged packet the
    // look-ahead's end spared a stretch of hundreds of characters its fault,
    // and a rotation shown there was loco 156, from char 102.
    {"family_soft_end", 2, 2, 35, 1500},
    // Turnouts among many locomotives, clean, on a line whose UART reads
    // every 104 µs pulse as 0x04: each turnout command read as function
    // decoder 40, F1..F4 on (from char 5622; seed 37's case, from char
    // 8235, is covered by the function decoder's cost as well).
    {"family_accessory_one_character", 7, 0, 73, 6500},
    // One MM1 locomotive, clean: its speed goes from the direction change
    // code (step 1) to step 6, which its rotation by a trit reads as a
    // change of both speed and F0; it was noise throughout.
    {"family_two_controls", 0, 0, 239, 15000},
    // One MM1 locomotive with DCC between its packets: after its speed
    // went from step 2 to 11, the new run read two trits off is step 2
    // again, a packet shown before, and its bonus counted per double
    // packet outweighed the truth (loco 80 step 2 shown from char 35577).
    {"family_seen_once", 0, 5, 157, 36800},
    // Turnouts among many locomotives, lost characters: an accessory packet
    // read a trit off is an old function decoder's wherever its fifth trit
    // is an H (function decoder 40, F1..F4 on, at char 6294).
    {"family_function_decoder", 7, 1, 179, 7000},
    // Many locomotives with mfx-like bursts: the bursts' characters read
    // as MM bits a bit off too, and the clean packets between them were
    // taken for a misread MM signal's rotations (loco 53 at 1.138 s).
    {"family_between_bursts", 2, 6, 9, 4500},
    // A central's refresh of one locomotive with DCC between, on a line
    // that takes 0x20 for a long bit: DCC's preamble, one character
    // repeated, read as loco 40 step 14 between two bursts (char 32216).
    {"family_dcc_preamble", 1, 5, 82, 33000},
    // MM1 locomotives with mfx-like bursts on a line that merges bits: runs
    // of 0x20 between the bursts, each placed by its ends alone, read as
    // loco 40 at step 14 (from char 792).
    {"family_one_character_run", 6, 6, 143, 1500},
    // One MM1 locomotive with spikes: a character added where its speed
    // changed, and the rotation that needed no fault there (loco 124 MM2,
    // from char 13794) won by that one fault and was shown to the end.
    {"family_spike_at_change", 0, 3, 188, 14600},
    // Idle packets with mfx-like bursts: among damaged idle packets, a
    // clean-looking one rotated a character (loco 192 MM1 stop) was shown,
    // from char 980.  (The first case, seed 231 clean, is covered by the
    // seen bonus's sharing as well.)
    {"family_idle_rotated", 5, 6, 115, 2000},
    // Many locomotives on a line whose UART reads short pulses as 0x3E:
    // nothing was read before the alphabet was first learned, at 2048
    // characters.
    {"family_early_alphabet", 2, 0, 13, 1500},
    // Turnouts among many locomotives on a line that reads short pulses as
    // 0x3E: accessory 869 red (L O U O L L L L H) read as 877, its second
    // O delivered as 0x00 after the U, in both copies, from char 7136.
    {"family_skewed_trit", 7, 0, 87, 7600},
    // One MM1 locomotive, clean, its speed going from step 7 to 4: every
    // rotation that reads the change as one control reads one address's
    // run stopping for good where another's begins (loco 2 at step 5, then
    // loco 29 at step 4); it was noise throughout.
    {"family_handover", 0, 0, 3, 15000},
    // One MM1 locomotive, clean, from step 4 to 5: the rotation by a
    // character less reads loco 155's MM2 speed packets, then its F3
    // packets only, at a new speed (noise throughout).
    {"family_packet_handover", 0, 0, 12, 15500},
    // One MM1 locomotive, clean, on a line that drops a character now and
    // then: read a character off, its packets are an MM2 locomotive's
    // function packets whose state no speed packet of it carries.
    {"family_refresh_state", 0, 0, 37, 15500},
};

bool WriteFile(const std::string& path, const void* data, size_t size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) {
        std::perror(path.c_str());
        return false;
    }
    return true;
}

std::string TruthText(const SimTruth* truth, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; i++) {
        char faults[96];
        SimFaultNames(truth[i].faults[0] | truth[i].faults[1], faults, sizeof faults);
        char line[SIM_TEXT_SIZE + 160];
        std::snprintf(line, sizeof line, "%lld%s%s # %s\n", truth[i].startUs, faults[0] ? " !" : "",
                      faults, truth[i].text);
        text += line;
    }
    return text;
}

bool WriteCase(const Case& c, const std::string& dir, bool withChars) {
    static SimScenario scenario;  // large: not on the stack
    SimScenarioInit(&scenario);
    char error[160] = "";
    if (!SimScenarioAddText(&scenario, c.scenario, c.name, error, sizeof error)) {
        std::fprintf(stderr, "fixture-gen: %s: %s\n", c.name, error);
        return false;
    }
    SimLineOptions options{};
    options.seed = 1;
    c.setUp(&options);
    std::vector<SimLineChar> chars(c.durationUs / 100);
    std::vector<SimTruth> truth(c.durationUs / 3000);
    SimRenderOutput out{chars.data(), chars.size(), 0, truth.data(), truth.size(), 0};
    if (!SimRenderScenario(&scenario, 0, options, c.durationUs, -1, &out)) {
        std::fprintf(stderr, "fixture-gen: %s: no room\n", c.name);
        return false;
    }
    std::vector<LineChar> stream;
    std::vector<uint8_t> values;
    for (size_t i = 0; i < out.charCount; i++) {
        if (static_cast<long long>(i) == c.loseAt || i < c.firstChar) continue;
        stream.push_back({chars[i].value, static_cast<double>(chars[i].timeUs)});
        values.push_back(chars[i].value);
    }
    const std::vector<uint8_t> trace = CutIntoTrace(stream);
    const std::string base = dir + "/" + c.name;
    std::string truthText = TruthText(truth.data(), out.truthCount);
    if (c.loseAt >= 0)
        truthText += "# character " + std::to_string(c.loseAt) + " lost on the line\n";
    if (c.firstChar > 0)
        truthText += "# recorded from character " + std::to_string(c.firstChar) + "\n";
    return WriteFile(base + ".trc", trace.data(), trace.size()) &&
           WriteFile(base + ".truth", truthText.data(), truthText.size()) &&
           (!withChars || WriteFile(base + ".chars", values.data(), values.size()));
}

bool WriteFamilyCase(const FamilyCase& c, const std::string& dir) {
    const std::vector<const LineRow*> faults = FamilyFaultRows();
    const uint64_t row = c.profile * faults.size() + c.faultRow;
    const Rendered r =
        RenderFamily(FAMILY_PROFILES[c.profile], *faults[c.faultRow], c.seed, row, FAMILY_TUNED);
    if (!r.ok) {
        std::fprintf(stderr, "fixture-gen: %s: %s\n", c.name, r.error.c_str());
        return false;
    }
    const FamilyLine line = DrawLine(c.seed, row, FAMILY_TUNED);
    const size_t phase = FamilyPhase(r.chars, line);
    std::vector<LineChar> stream = RecordedFrom(r.chars, phase);
    if (stream.size() > c.lastChar) stream.resize(c.lastChar);
    const std::vector<uint8_t> trace = CutIntoTrace(stream);
    // The commands sent before the last character kept.
    const long long lastUs = r.chars[phase + stream.size() - 1].timeUs;
    size_t sent = 0;
    while (sent < r.truth.size() && r.truth[sent].startUs <= lastUs) sent++;
    std::string truthText = TruthText(r.truth.data(), sent);
    truthText += "# " + std::string(FAMILY_PROFILES[c.profile].name) + " / " +
                 faults[c.faultRow]->name + ", seed " + std::to_string(c.seed) +
                 ", recorded from character " + std::to_string(phase) + ", " +
                 std::to_string(stream.size()) + " characters\n";
    const std::string base = dir + "/" + c.name;
    return WriteFile(base + ".trc", trace.data(), trace.size()) &&
           WriteFile(base + ".truth", truthText.data(), truthText.size());
}

}  // namespace

int main(int argc, char** argv) {
    const bool withChars = argc == 3 && std::strcmp(argv[2], "--chars") == 0;
    if (argc != 2 && !withChars) {
        std::fprintf(stderr, "usage: fixture-gen DIR [--chars]\n");
        return 2;
    }
    for (const Case& c : CASES)
        if (!WriteCase(c, argv[1], withChars)) return 1;
    for (const FamilyCase& c : FAMILY_CASES)
        if (!WriteFamilyCase(c, argv[1])) return 1;
    return 0;
}
