// The SVG picture of a recording; see dump_plot.h.
//
// What is collected grows with the changes on the layout, not with the
// trace: a central unit's refresh repeats what is known and adds nothing.
#include "tools/dump/views/dump_plot.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/mm/mm_encode.h"

namespace {

struct LocoPoint {
    uint32_t timeMs;
    int8_t speed;  // LAYOUT_UNKNOWN before the first speed
    MmDecodedDirection direction;
    uint8_t functions;  // bit 0 F0, bit n Fn, on
    bool afterBlind;    // unseen from blindFromMs to this point: the line breaks
    uint32_t blindFromMs;
};

struct Mark {
    uint32_t timeMs;
    int slot;
    uint16_t accessory;
    bool on;
};

struct Span {
    uint32_t fromMs, toMs;
};

// ---- what one run collects ----
std::string Start;
std::vector<LocoPoint> Points[LAYOUT_LOCOS];
uint8_t Formats[LAYOUT_LOCOS];
std::vector<Mark> Marks;
std::vector<Span> Noise;
uint32_t FirstMs, LastMs;
bool AnySeen;

// Figure geometry in pixels.
constexpr double WIDTH = 1000, LEFT = 90, RIGHT = 20, TOP = 64, AXIS = 40;
constexpr double ACCESSORY_LANE = 36;

const char* const FORWARD_COLOUR = "#1f77b4";
const char* const REVERSE_COLOUR = "#ff7f0e";
const char* const UNKNOWN_COLOUR = "#7f7f7f";
const char* const FUNCTION_COLOURS[5] = {"#e6b800", "#2ca02c", "#9467bd", "#8c564b", "#e377c2"};

__attribute__((format(printf, 2, 3))) void Add(std::string* out, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n > 0) out->append(line, static_cast<size_t>(n) < sizeof line ? n : sizeof line - 1);
}

const char* DirectionColour(MmDecodedDirection d) {
    return d == MM_DIR_FORWARD   ? FORWARD_COLOUR
           : d == MM_DIR_REVERSE ? REVERSE_COLOUR
                                 : UNKNOWN_COLOUR;
}

// A tick spacing of 1, 2 or 5 times a power of ten that gives about
// `wanted` ticks over `span` seconds.
double TickStep(double span, int wanted) {
    double step = 0.001;
    while (span / step > wanted) {
        if (span / (step * 2) <= wanted) return step * 2;
        if (span / (step * 5) <= wanted) return step * 5;
        step *= 10;
    }
    return step;
}

struct Scale {
    double x0, pixelsPerMs;
    uint32_t firstMs;
    double X(uint32_t ms) const { return x0 + (static_cast<double>(ms) - firstMs) * pixelsPerMs; }
};

void Legend(std::string* out) {
    double x = LEFT;
    const double y = 44;
    const auto item = [&](const char* colour, const char* label, bool line) {
        if (line)
            Add(out,
                "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
                "stroke-width=\"2\"/>",
                x, y - 4, x + 18, y - 4, colour);
        else
            Add(out, "<rect x=\"%.1f\" y=\"%.1f\" width=\"18\" height=\"6\" fill=\"%s\"/>", x,
                y - 7, colour);
        Add(out, "<text x=\"%.1f\" y=\"%.1f\">%s</text>\n", x + 22, y, label);
        x += 30 + 7.0 * static_cast<double>(std::char_traits<char>::length(label));
    };
    Add(out, "<g class=\"legend\" font-size=\"11\">\n");
    item(FORWARD_COLOUR, "forward", true);
    item(REVERSE_COLOUR, "reverse", true);
    item(UNKNOWN_COLOUR, "direction unknown", true);
    static const char* const NAMES[5] = {"F0", "F1", "F2", "F3", "F4"};
    for (int f = 0; f < 5; f++) item(FUNCTION_COLOURS[f], NAMES[f], false);
    item("#d62728", "accessory red", false);
    item("#2ca02c", "accessory green", false);
    item("#bbbbbb", "noise", false);
    Add(out, "</g>\n");
}

void LocoLane(std::string* out, int address, double top, double height, const Scale& s) {
    const std::vector<LocoPoint>& points = Points[address];
    const double bar = height >= 40 ? 3 : 2;
    const double barsTop = top + height - 2 - 5 * bar;
    const double lineTop = top + 3, lineBottom = barsTop - 2;
    const auto y = [&](int speed) { return lineBottom - (lineBottom - lineTop) * speed / 14.0; };
    Add(out, "<g class=\"loco\" data-address=\"%d\">\n", address);
    Add(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\" font-size=\"%d\">%d %s</text>\n",
        LEFT - 22, top + height / 2 + 4, height >= 28 ? 12 : 10, address,
        Formats[address] == MM_FORMAT_MM2 ? "MM2" : "MM1");
    // The step scale of the lane where it has room, and the line between lanes.
    if (height >= 40)
        Add(out,
            "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\" font-size=\"8\" "
            "fill=\"#777777\">14</text>"
            "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\" font-size=\"8\" "
            "fill=\"#777777\">0</text>\n",
            LEFT - 4, y(14) + 6, LEFT - 4, y(0) + 2);
    Add(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#dddddd\"/>\n", LEFT,
        y(0), WIDTH - RIGHT, y(0));
    Add(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#cccccc\"/>\n", 10.0,
        top + height, WIDTH - RIGHT, top + height);
    // The step line: one path per run of one direction, each segment held
    // until the next change and the last until the end of the recording.
    // A blind span ends the line where the locomotive was last seen and
    // shades the lane until it was seen again: what it did there is unknown.
    for (size_t i = 0; i < points.size(); i++) {
        const LocoPoint& p = points[i];
        const bool blindAfter = i + 1 < points.size() && points[i + 1].afterBlind;
        if (blindAfter)
            Add(out,
                "<rect class=\"unseen\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
                "fill=\"#999999\" fill-opacity=\"0.35\"><title>loco %d unseen from %u.%03u to "
                "%u.%03u s</title></rect>\n",
                s.X(points[i + 1].blindFromMs), top,
                s.X(points[i + 1].timeMs) - s.X(points[i + 1].blindFromMs), height, address,
                points[i + 1].blindFromMs / 1000, points[i + 1].blindFromMs % 1000,
                points[i + 1].timeMs / 1000, points[i + 1].timeMs % 1000);
        if (p.speed == LAYOUT_UNKNOWN) continue;
        const uint32_t end = blindAfter              ? points[i + 1].blindFromMs
                             : i + 1 < points.size() ? points[i + 1].timeMs
                                                     : LastMs;
        const double x1 = s.X(p.timeMs), x2 = s.X(end);
        Add(out, "<path d=\"M%.1f %.1fH%.1f", x1, y(p.speed), x2);
        if (!blindAfter && i + 1 < points.size() && points[i + 1].speed != LAYOUT_UNKNOWN)
            Add(out, "V%.1f", y(points[i + 1].speed));
        Add(out,
            "\" fill=\"none\" stroke=\"%s\" stroke-width=\"2\"><title>loco %d step %d "
            "%s</title></path>\n",
            DirectionColour(p.direction), address, p.speed,
            p.direction == MM_DIR_NONE ? "" : MmDirectionName(p.direction));
    }
    for (int f = 0; f < 5; f++) {
        for (size_t i = 0; i < points.size(); i++) {
            if (!(points[i].functions >> f & 1)) continue;
            const uint32_t end = i + 1 < points.size() ? points[i + 1].timeMs : LastMs;
            const double x1 = s.X(points[i].timeMs);
            double w = s.X(end) - x1;
            if (w < 1) w = 1;
            Add(out, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\"/>\n",
                x1, barsTop + f * bar, w, bar, FUNCTION_COLOURS[f]);
        }
    }
    Add(out, "</g>\n");
}

void AccessoryLane(std::string* out, double top, const Scale& s) {
    Add(out, "<g class=\"accessories\">\n");
    Add(out,
        "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\" font-size=\"11\">accessories</text>\n",
        LEFT - 6, top + ACCESSORY_LANE / 2 + 4);
    for (const Mark& m : Marks) {
        const double x = s.X(m.timeMs);
        const double y = top + 8 + (m.slot & 1 ? 14 : 0);
        const char* colour = m.slot & 1 ? "#2ca02c" : "#d62728";
        Add(out,
            "<path d=\"M%.1f %.1fl4 8h-8z\" fill=\"%s\" stroke=\"%s\"><title>accessory %u %s %s at "
            "%u.%03u s</title></path>\n",
            x, y, m.on ? colour : "white", colour, m.accessory, m.slot & 1 ? "green" : "red",
            m.on ? "on" : "off", m.timeMs / 1000, m.timeMs % 1000);
    }
    Add(out, "</g>\n");
}

void NoiseSpans(std::string* out, double top, double bottom, const Scale& s) {
    Add(out, "<g class=\"noise\" fill=\"#bbbbbb\" fill-opacity=\"0.5\">\n");
    // Spans closer than a pixel are drawn as one: a bad line gives thousands.
    for (size_t i = 0; i < Noise.size();) {
        double x1 = s.X(Noise[i].fromMs), x2 = s.X(Noise[i].toMs);
        size_t j = i + 1;
        while (j < Noise.size() && s.X(Noise[j].fromMs) <= x2 + 1) {
            if (s.X(Noise[j].toMs) > x2) x2 = s.X(Noise[j].toMs);
            j++;
        }
        // A lost character is a few ms: wide enough to be seen.
        if (x2 - x1 < 3) x2 = x1 + 3;
        Add(out, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"/>\n", x1, top, x2 - x1,
            bottom - top);
        i = j;
    }
    Add(out, "</g>\n");
}

void TimeAxis(std::string* out, double top, double bottom, const Scale& s) {
    const double seconds = (LastMs - FirstMs) / 1000.0;
    const double step = TickStep(seconds > 0 ? seconds : 1, 10);
    Add(out, "<g class=\"axis\" font-size=\"11\">\n");
    Add(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"black\"/>\n", LEFT,
        bottom, WIDTH - RIGHT, bottom);
    const double first = FirstMs / 1000.0;
    for (double t = static_cast<long long>(first / step) * step; t <= LastMs / 1000.0 + 1e-9;
         t += step) {
        if (t < first - 1e-9) continue;
        const double x = s.X(static_cast<uint32_t>(t * 1000 + 0.5));
        Add(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#eeeeee\"/>", x,
            top, x, bottom);
        Add(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"black\"/>", x,
            bottom, x, bottom + 4);
        Add(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%g</text>\n", x, bottom + 16,
            t);
    }
    Add(out,
        "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">seconds since the start of the "
        "recording</text>\n",
        (LEFT + WIDTH - RIGHT) / 2, bottom + 32);
    Add(out, "</g>\n");
}

}  // namespace

void PlotBegin() {
    Start.clear();
    for (auto& p : Points) p.clear();
    Marks.clear();
    Noise.clear();
    AnySeen = false;
    FirstMs = LastMs = 0;
}

void PlotTitle(const char* start) {
    Start = start != nullptr ? start : "";
}

void PlotSeen(uint32_t timeMs) {
    if (!AnySeen || timeMs < FirstMs) FirstMs = timeMs;
    if (!AnySeen || timeMs > LastMs) LastMs = timeMs;
    AnySeen = true;
}

void PlotChange(uint32_t timeMs, const LayoutChange& change) {
    if (change.bits == 0 || change.slot < 0) return;
    PlotSeen(timeMs);
    if (change.kind == MM_KIND_LOCO) {
        const LocoState& s = change.newLoco;
        uint8_t functions = s.f0 == 1 ? 1 : 0;
        functions |= static_cast<uint8_t>((s.functionState & s.functionsKnown & 0x0F) << 1);
        const bool blind = change.bits & LAYOUT_UNSEEN;
        Points[change.slot].push_back(
            LocoPoint{timeMs, s.speed, s.direction, functions, blind, change.unseen.from});
        Formats[change.slot] = s.format;
    } else {
        Marks.push_back(
            Mark{timeMs, change.slot, change.newOutput.accessory, change.newOutput.on != 0});
    }
}

void PlotNoise(uint32_t fromMs, uint32_t toMs) {
    PlotSeen(fromMs);
    PlotSeen(toMs);
    if (!Noise.empty() && fromMs <= Noise.back().toMs) {
        if (toMs > Noise.back().toMs) Noise.back().toMs = toMs;
        return;
    }
    Noise.push_back(Span{fromMs, toMs});
}

bool PlotWrite(const char* path, const char* name) {
    int locos = 0;
    for (const auto& p : Points) locos += !p.empty();
    // Tall lanes for a few locomotives, narrow ones for many.
    double lane = locos > 0 ? 480.0 / locos : 60;
    if (lane > 80) lane = 80;
    if (lane < 22) lane = 22;
    const double lanesBottom = TOP + lane * locos + ACCESSORY_LANE;
    const double height = lanesBottom + AXIS + 10;
    const uint32_t span = LastMs > FirstMs ? LastMs - FirstMs : 1;
    const Scale s{LEFT, (WIDTH - LEFT - RIGHT) / span, FirstMs};

    std::string out;
    out.reserve(1 << 16);
    Add(&out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    Add(&out,
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 "
        "%.0f "
        "%.0f\" font-family=\"sans-serif\">\n",
        WIDTH, height, WIDTH, height);
    Add(&out, "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n");
    Add(&out, "<text x=\"%.1f\" y=\"20\" font-size=\"14\" font-weight=\"bold\">", LEFT);
    std::string title = name;
    if (!Start.empty()) title += "  recording started " + Start;
    for (char c : title) {
        if (c == '<')
            out += "&lt;";
        else if (c == '&')
            out += "&amp;";
        else
            out += c;
    }
    Add(&out, "</text>\n");
    Legend(&out);
    NoiseSpans(&out, TOP, lanesBottom, s);
    double top = TOP;
    for (int a = 0; a < LAYOUT_LOCOS; a++) {
        if (Points[a].empty()) continue;
        LocoLane(&out, a, top, lane, s);
        top += lane;
    }
    AccessoryLane(&out, top, s);
    TimeAxis(&out, TOP, lanesBottom, s);
    Add(&out, "</svg>\n");

    FILE* file = std::fopen(path, "w");
    if (file == nullptr) return false;
    const bool written = std::fwrite(out.data(), 1, out.size(), file) == out.size();
    const int error = errno;
    if (std::fclose(file) != 0 || !written) {
        if (!written) errno = error;
        return false;
    }
    return true;
}
