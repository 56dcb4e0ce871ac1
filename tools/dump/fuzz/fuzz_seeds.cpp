// fuzz-seeds: writes the fuzzer's seed corpus, traces shaped like a line
// and longer than the stream aligner's buffer, so that fuzzing starts
// where the buffer fills and is shifted: the generator's central unit
// (one locomotive, many, turnouts, MM1 only) through its line model with
// every kind of fault, cut into records as the recorder cuts them.
//
//   fuzz-seeds DIR
//
// Each file is the fuzz target's input: one byte of options, then a trace.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/dump/decode/stream_aligner.h"
#include "tools/dump/tests/line_records.h"
#include "tools/sim/line_render.h"

namespace {

struct Seed {
    const char* name;
    const char* scenario;
    void (*setUp)(SimLineOptions*);
    unsigned char options;  // the fuzz target's first byte
};

void Clean(SimLineOptions*) {}
void Lost(SimLineOptions* o) {
    o->dropRate = 0.0005;
}
void Changed(SimLineOptions* o) {
    o->glitchRate = 0.001;
}
void Added(SimLineOptions* o) {
    o->insertRate = 0.0005;
}
void Line(SimLineOptions* o) {
    o->line = true;
    o->accessoryWaveform = true;
    o->jitterNs = 1000;
}
void Spikes(SimLineOptions* o) {
    Line(o);
    o->spikesPerSecond = 5;
}
void Foreign(SimLineOptions* o) {
    Line(o);
    o->dccRate = 0.1;
    o->mfxRate = 0.05;
}
void Inverted(SimLineOptions* o) {
    Line(o);
    o->inverted = true;
}

constexpr const char* ONE_LOCO = "loco 34 mm2 speed 4 reverse f0 on";
constexpr const char* ONE_MM1 = "loco 3 mm1 speed 7";
constexpr const char* ALIKE =
    "loco 1 mm2 speed 5 forward f0 on; loco 12 mm2 speed 5 forward f0 on; "
    "loco 34 mm2 speed 5 forward f0 on; loco 78 mm2 speed 5 forward f0 on; "
    "loco 80 mm2 speed 5 forward f0 on; loco 81 mm2 speed 5 forward f0 on";
constexpr const char* TURNOUTS =
    "loco 12 mm2 speed 3; loco 40 mm1 speed 9; accessory 5 red on; pause 50ms; "
    "accessory 5 red off; accessory 17 green on; pause 50ms; accessory 17 green off; "
    "accessory 200 red on; pause 50ms; accessory 200 red off; repeat 20";

const Seed SEEDS[] = {
    {"one-loco", ONE_LOCO, Clean, 0x00},
    {"one-loco-lost", ONE_LOCO, Lost, 0x04},
    {"one-mm1-changed", ONE_MM1, Changed, 0x00},
    {"alike-added", ALIKE, Added, 0x06},
    {"many-lost", nullptr, Lost, 0x08},
    {"many-line", nullptr, Line, 0x00},
    {"many-spikes", nullptr, Spikes, 0x4D},
    {"many-foreign", nullptr, Foreign, 0x06},
    {"inverted", nullptr, Inverted, 0x1A},
    {"turnouts-line", TURNOUTS, Line, 0x28},
    {"turnouts-changed", TURNOUTS, Changed, 0x30},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz-seeds DIR\n");
        return 2;
    }
    static SimScenario scenario;                  // large: not on the stack
    constexpr long long DURATION_US = 6'000'000;  // about 28 000 characters
    std::vector<SimLineChar> chars(DURATION_US / 150);
    std::vector<SimTruth> truth(DURATION_US / 3000);
    for (const Seed& seed : SEEDS) {
        SimScenarioInit(&scenario);
        char error[160] = "";
        const char* text = seed.scenario ? seed.scenario : SimDefaultScenario;
        if (!SimScenarioAddText(&scenario, text, seed.name, error, sizeof error)) {
            std::fprintf(stderr, "fuzz-seeds: %s: %s\n", seed.name, error);
            return 1;
        }
        SimLineOptions options{};
        options.seed = 1;
        seed.setUp(&options);
        SimRenderOutput out{chars.data(), chars.size(), 0, truth.data(), truth.size(), 0};
        SimRenderScenario(&scenario, 0, options, DURATION_US, -1, &out);
        std::vector<LineChar> stream;
        for (size_t i = 0; i < out.charCount; i++)
            stream.push_back({chars[i].value, static_cast<double>(chars[i].timeUs)});
        if (stream.size() <= ALIGN_BUFFER) {
            std::fprintf(stderr, "fuzz-seeds: %s: only %zu characters\n", seed.name, stream.size());
            return 1;
        }
        const std::vector<uint8_t> trace = CutIntoTrace(stream);
        const std::string path = std::string(argv[1]) + "/" + seed.name;
        FILE* file = std::fopen(path.c_str(), "wb");
        if (!file || std::fputc(seed.options, file) == EOF ||
            std::fwrite(trace.data(), 1, trace.size(), file) != trace.size() ||
            std::fclose(file) != 0) {
            std::perror(path.c_str());
            return 1;
        }
    }
    return 0;
}
