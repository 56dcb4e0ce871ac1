// The SVG picture of a recording; see dump_plot.h.
//
// What is collected grows with the changes on the layout, not with the
// trace, and is bounded: points closer than a bucket of time are one, and
// the bucket doubles whenever the points outgrow PLOT_POINTS_MAX.  The file
// is written as a stream, lane by lane, never held whole.
#include "tools/dump/views/dump_plot.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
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
    bool on;
};

struct Span {
    uint32_t fromMs, toMs;
};

// A turnout's lane: both outputs of one accessory number (or of one
// decoder output pair when the number is not known).
struct TurnoutLane {
    int pair;  // decoder * 4 + output / 2
    uint16_t accessory;
    std::vector<Mark> marks[2];  // red, green
};

// What one lane of the picture draws: a turnout, or a decoder's four.
struct DrawnLane {
    int decoder;  // -1: the turnout `lanes[0]` alone
    const TurnoutLane* lanes[4];
    int count;
};

// ---- what one run collects ----
std::string Start;
std::vector<LocoPoint> Points[LAYOUT_LOCOS];
std::vector<uint32_t> Turns[LAYOUT_LOCOS];  // MM1 direction changes
uint8_t Formats[LAYOUT_LOCOS];
std::vector<TurnoutLane> Turnouts;
int TurnoutIndex[LAYOUT_OUTPUTS / 2];  // lane + 1 per output pair, 0: none yet
std::vector<Span> Noise, Foreign;
uint32_t FirstMs, LastMs;
bool AnySeen;
uint32_t BucketMs;  // points closer than this are one
size_t PointCount;

// Figure geometry in pixels: readable as a 1600-pixel picture in a forum post.
constexpr double WIDTH = 1600, LEFT = 130, RIGHT = 30, TOP = 84, AXIS = 56;
constexpr double TURNOUT_LANE = 26, FOREIGN_BAND = 16;
constexpr size_t PLOT_POINTS_MAX = 1 << 20;  // about 16 MB collected at most
constexpr size_t TURNOUT_LANES_MAX = 48;     // more turnouts: a lane per decoder (four each)

const char* const FORWARD_COLOUR = "#1f77b4";
const char* const REVERSE_COLOUR = "#ff7f0e";
const char* const UNKNOWN_COLOUR = "#7f7f7f";
const char* const RED_COLOUR = "#d62728";
const char* const GREEN_COLOUR = "#2ca02c";
const char* const NOISE_COLOUR = "#bbbbbb";
const char* const FOREIGN_COLOUR = "#8c6d31";
const char* const FUNCTION_COLOURS[5] = {"#e6b800", "#2ca02c", "#9467bd", "#8c564b", "#e377c2"};

FILE* Out;

__attribute__((format(printf, 1, 2))) void Add(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(Out, format, args);
    va_end(args);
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

// ---- keeping the collection bounded ----

bool SameBucket(uint32_t a, uint32_t b) {
    return a / BucketMs == b / BucketMs;
}

// Points in one bucket become the last of them; a break or a turn stays.
template <class T, class Keep>
void Thin(std::vector<T>* v, Keep keep) {
    size_t out = 0;
    for (size_t i = 0; i < v->size(); i++) {
        if (out > 0 && SameBucket((*v)[out - 1].timeMs, (*v)[i].timeMs) && !keep((*v)[i]) &&
            !keep((*v)[out - 1]))
            (*v)[out - 1] = (*v)[i];
        else
            (*v)[out++] = (*v)[i];
    }
    v->resize(out);
}

void ThinAll() {
    while (PointCount > PLOT_POINTS_MAX / 2) {
        BucketMs *= 2;
        PointCount = 0;
        for (auto& p : Points) {
            Thin(&p, [](const LocoPoint& q) { return q.afterBlind; });
            PointCount += p.size();
        }
        for (TurnoutLane& lane : Turnouts)
            for (auto& m : lane.marks) {
                Thin(&m, [](const Mark&) { return false; });
                PointCount += m.size();
            }
    }
}

// A span into `spans`, one with the last when they touch within a bucket.
void AddSpan(std::vector<Span>* spans, uint32_t fromMs, uint32_t toMs) {
    if (!spans->empty() && fromMs <= spans->back().toMs + BucketMs) {
        if (toMs > spans->back().toMs) spans->back().toMs = toMs;
        return;
    }
    spans->push_back(Span{fromMs, toMs});
    if (spans->size() > PLOT_POINTS_MAX / 4) {
        // A line that is noise throughout: coarser spans, not more of them.
        BucketMs *= 2;
        std::vector<Span> merged;
        for (const Span& s : *spans) AddSpan(&merged, s.fromMs, s.toMs);
        spans->swap(merged);
    }
}

// ---- the picture ----

void Legend() {
    double x = LEFT;
    const double y = 58;
    const auto item = [&](const char* colour, const char* label, bool line) {
        if (line)
            Add("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
                "stroke-width=\"3\"/>",
                x, y - 5, x + 24, y - 5, colour);
        else
            Add("<rect x=\"%.1f\" y=\"%.1f\" width=\"24\" height=\"9\" fill=\"%s\"/>", x, y - 10,
                colour);
        Add("<text x=\"%.1f\" y=\"%.1f\">%s</text>\n", x + 30, y, label);
        x += 42 + 8.5 * static_cast<double>(std::char_traits<char>::length(label));
    };
    Add("<g class=\"legend\" font-size=\"15\">\n");
    item(FORWARD_COLOUR, "forward", true);
    item(REVERSE_COLOUR, "reverse", true);
    item(UNKNOWN_COLOUR, "direction unknown", true);
    static const char* const NAMES[5] = {"F0", "F1", "F2", "F3", "F4"};
    for (int f = 0; f < 5; f++) item(FUNCTION_COLOURS[f], NAMES[f], false);
    item(RED_COLOUR, "red", false);
    item(GREEN_COLOUR, "green", false);
    item(NOISE_COLOUR, "noise / unseen", false);
    item(FOREIGN_COLOUR, "DCC / mfx", false);
    Add("<path d=\"M%.1f %.1fl6 -6l6 6l-6 6z\" fill=\"black\"/>", x, y - 5);
    Add("<text x=\"%.1f\" y=\"%.1f\">direction change</text>\n", x + 16, y);
    Add("</g>\n");
}

void LaneLabel(double top, double height, const char* text, int size) {
    Add("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\" font-size=\"%d\">%s</text>\n", LEFT - 10,
        top + height / 2 + size / 3.0, size, text);
}

void LaneLine(double top, double height) {
    Add("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#cccccc\"/>\n", 10.0,
        top + height, WIDTH - RIGHT, top + height);
}

// The step line of one locomotive: one path per run of a direction, broken
// where it was unseen.  A step that the next one follows within half a
// pixel is not drawn, whatever its direction: the picture holds what its
// resolution can show.
void StepLine(const std::vector<LocoPoint>& points, const Scale& s, double lineTop,
              double lineBottom) {
    const auto y = [&](int speed) { return lineBottom - (lineBottom - lineTop) * speed / 14.0; };
    bool open = false;
    MmDecodedDirection direction = MM_DIR_NONE;
    for (size_t i = 0; i < points.size(); i++) {
        const LocoPoint& p = points[i];
        const LocoPoint* next = i + 1 < points.size() ? &points[i + 1] : nullptr;
        const bool blindAfter = next != nullptr && next->afterBlind;
        if (p.speed == LAYOUT_UNKNOWN) {
            if (open && blindAfter) Add("\"/>\n"), open = false;
            continue;
        }
        if (next != nullptr && !blindAfter && !p.afterBlind && next->speed != LAYOUT_UNKNOWN &&
            s.X(next->timeMs) - s.X(p.timeMs) < 0.5)
            continue;
        const uint32_t end = blindAfter ? next->blindFromMs : next ? next->timeMs : LastMs;
        if (open && (p.direction != direction || p.afterBlind)) Add("\"/>\n"), open = false;
        if (!open) {
            Add("<path fill=\"none\" stroke=\"%s\" stroke-width=\"2.5\" d=\"M%.1f %.1f",
                DirectionColour(p.direction), s.X(p.timeMs), y(p.speed));
            open = true;
            direction = p.direction;
        } else {
            Add("V%.1f", y(p.speed));
        }
        Add("H%.1f", s.X(end));
        if (blindAfter) Add("\"/>\n"), open = false;
    }
    if (open) Add("\"/>\n");
}

// F0..F4: one bar per run of "on"; runs less than a pixel apart are one.
void FunctionBars(const std::vector<LocoPoint>& points, const Scale& s, double barsTop,
                  double bar) {
    for (int f = 0; f < 5; f++) {
        bool inRun = false;
        double x1 = 0, x2 = 0;
        const auto flush = [&] {
            if (!inRun) return;
            Add("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\"/>\n", x1,
                barsTop + f * bar, x2 - x1 < 1 ? 1 : x2 - x1, bar, FUNCTION_COLOURS[f]);
            inRun = false;
        };
        for (size_t i = 0; i < points.size(); i++) {
            if (!(points[i].functions >> f & 1)) continue;
            const uint32_t end = i + 1 < points.size() ? points[i + 1].timeMs : LastMs;
            const double from = s.X(points[i].timeMs);
            if (inRun && from - x2 >= 1) flush();
            if (!inRun) x1 = from, inRun = true;
            x2 = s.X(end);
        }
        flush();
    }
}

void LocoLane(int address, double top, double height, const Scale& s) {
    const std::vector<LocoPoint>& points = Points[address];
    const double bar = height >= 40 ? 3 : 2;
    const double barsTop = top + height - 2 - 5 * bar;
    const double lineTop = top + 4, lineBottom = barsTop - 2;
    Add("<g class=\"loco\" data-address=\"%d\">\n", address);
    Add("<title>loco %d</title>\n", address);
    char label[32];
    std::snprintf(label, sizeof label, "loco %d %s", address,
                  Formats[address] == MM_FORMAT_MM2 ? "MM2" : "MM1");
    LaneLabel(top, height, label, height >= 28 ? 15 : 12);
    if (height >= 40)
        Add("<text x=\"%.1f\" y=\"%.1f\" font-size=\"10\" fill=\"#777777\">14</text>"
            "<text x=\"%.1f\" y=\"%.1f\" font-size=\"10\" fill=\"#777777\">0</text>\n",
            LEFT + 2, lineTop + 8, LEFT + 2, lineBottom);
    Add("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#dddddd\"/>\n", LEFT,
        lineBottom, WIDTH - RIGHT, lineBottom);
    LaneLine(top, height);
    // Unseen in noise: the lane shaded from the last sighting to the next;
    // spans less than a pixel apart are one.
    for (size_t i = 1; i < points.size(); i++) {
        if (!points[i].afterBlind) continue;
        const uint32_t from = points[i].blindFromMs;
        uint32_t to = points[i].timeMs;
        for (size_t j = i + 1; j < points.size() && s.X(to) + 1 > s.X(points[j].timeMs); j++)
            if (points[j].afterBlind) to = points[j].timeMs, i = j;
        const double x1 = s.X(from), x2 = s.X(to);
        Add("<rect class=\"unseen\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
            "fill=\"#999999\" fill-opacity=\"0.35\"><title>loco %d unseen from %u.%03u to "
            "%u.%03u s</title></rect>\n",
            x1, top, x2 - x1 < 2 ? 2 : x2 - x1, height, address, from / 1000, from % 1000,
            to / 1000, to % 1000);
    }
    StepLine(points, s, lineTop, lineBottom);
    FunctionBars(points, s, barsTop, bar);
    // MM1 direction changes: a diamond on the line's bottom.
    double lastX = -10;
    for (uint32_t t : Turns[address]) {
        const double x = s.X(t);
        if (x - lastX < 3) continue;
        lastX = x;
        Add("<path class=\"turn\" d=\"M%.1f %.1fl6 -6l6 6l-6 6z\" fill=\"black\"><title>loco %d "
            "direction change at %u.%03u s</title></path>\n",
            x - 6, lineBottom, address, t / 1000, t % 1000);
    }
    Add("</g>\n");
}

// The pixel columns of a lane that hold a mark already, red and green.
bool Marked[2][static_cast<int>(WIDTH) + 1];

void TurnoutMarks(const TurnoutLane& lane, double top, const Scale& s) {
    for (int green = 0; green < 2; green++) {
        const char* colour = green ? GREEN_COLOUR : RED_COLOUR;
        const double y = top + 3 + (green ? 0 : 11);
        for (const Mark& m : lane.marks[green]) {
            const double x = s.X(m.timeMs);
            const int column = static_cast<int>(x);
            if (column < 0 || column > static_cast<int>(WIDTH) || Marked[green][column]) continue;
            Marked[green][column] = true;
            Add("<path d=\"M%.1f %.1fl5 9h-10z\" fill=\"%s\" stroke=\"%s\"><title>accessory %u %s "
                "%s at %u.%03u s</title></path>\n",
                x, y, m.on ? colour : "white", colour, lane.accessory, green ? "green" : "red",
                m.on ? "on" : "off", m.timeMs / 1000, m.timeMs % 1000);
        }
    }
}

void TurnoutLaneOf(const DrawnLane& drawn, double top, const Scale& s) {
    char label[32];
    const TurnoutLane& first = *drawn.lanes[0];
    if (drawn.decoder >= 0) {
        std::snprintf(label, sizeof label, "decoder %d", drawn.decoder);
        Add("<g class=\"turnout\" data-decoder=\"%d\">\n", drawn.decoder);
    } else {
        if (first.accessory > 0)
            std::snprintf(label, sizeof label, "turnout %u", first.accessory);
        else
            std::snprintf(label, sizeof label, "decoder %d/%d", first.pair / 4, first.pair % 4 * 2);
        Add("<g class=\"turnout\" data-accessory=\"%u\">\n", first.accessory);
    }
    LaneLabel(top, TURNOUT_LANE, label, 14);
    LaneLine(top, TURNOUT_LANE);
    std::memset(Marked, 0, sizeof Marked);
    for (int i = 0; i < drawn.count; i++) TurnoutMarks(*drawn.lanes[i], top, s);
    Add("</g>\n");
}

// The turnouts' lanes: by number (those without one, decoder 0, after
// them), or one per decoder when there are too many for a picture.
std::vector<DrawnLane> TurnoutLanes() {
    std::vector<const TurnoutLane*> sorted;
    for (const TurnoutLane& t : Turnouts) sorted.push_back(&t);
    std::sort(sorted.begin(), sorted.end(), [](const TurnoutLane* a, const TurnoutLane* b) {
        const unsigned ka = a->accessory > 0 ? a->accessory : 5000u + a->pair;
        const unsigned kb = b->accessory > 0 ? b->accessory : 5000u + b->pair;
        return ka < kb;
    });
    std::vector<DrawnLane> lanes;
    const bool perDecoder = sorted.size() > TURNOUT_LANES_MAX;
    for (const TurnoutLane* t : sorted) {
        const int decoder = t->pair / 4;
        if (perDecoder && !lanes.empty() && lanes.back().decoder == decoder &&
            lanes.back().count < 4) {
            lanes.back().lanes[lanes.back().count++] = t;
            continue;
        }
        lanes.push_back(DrawnLane{perDecoder ? decoder : -1, {t, nullptr, nullptr, nullptr}, 1});
    }
    return lanes;
}

// Spans closer than a pixel are drawn as one: a bad line gives thousands.
void Spans(const std::vector<Span>& spans, const char* group, const char* colour, double top,
           double bottom, const Scale& s) {
    Add("<g class=\"%s\" fill=\"%s\" fill-opacity=\"0.5\">\n", group, colour);
    for (size_t i = 0; i < spans.size();) {
        const double x1 = s.X(spans[i].fromMs);
        double x2 = s.X(spans[i].toMs);
        size_t j = i + 1;
        while (j < spans.size() && s.X(spans[j].fromMs) <= x2 + 1) {
            if (s.X(spans[j].toMs) > x2) x2 = s.X(spans[j].toMs);
            j++;
        }
        // A lost character is a few ms: wide enough to be seen.
        if (x2 - x1 < 3) x2 = x1 + 3;
        Add("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"/>\n", x1, top, x2 - x1,
            bottom - top);
        i = j;
    }
    Add("</g>\n");
}

void TimeAxis(double top, double bottom, const Scale& s) {
    const double seconds = (LastMs - FirstMs) / 1000.0;
    const double step = TickStep(seconds > 0 ? seconds : 1, 16);
    Add("<g class=\"axis\" font-size=\"14\">\n");
    Add("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"black\"/>\n", LEFT, bottom,
        WIDTH - RIGHT, bottom);
    const double first = FirstMs / 1000.0;
    for (double t = static_cast<long long>(first / step) * step; t <= LastMs / 1000.0 + 1e-9;
         t += step) {
        if (t < first - 1e-9) continue;
        const double x = s.X(static_cast<uint32_t>(t * 1000 + 0.5));
        Add("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#eeeeee\"/>", x, top, x,
            bottom);
        Add("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"black\"/>", x, bottom,
            x, bottom + 5);
        Add("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%g</text>\n", x, bottom + 20, t);
    }
    Add("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">seconds since the start of the "
        "recording</text>\n",
        (LEFT + WIDTH - RIGHT) / 2, bottom + 42);
    Add("</g>\n");
}

void WriteTitle(const char* name) {
    Add("<text x=\"%.1f\" y=\"26\" font-size=\"19\" font-weight=\"bold\">", LEFT);
    std::string title = name;
    if (!Start.empty()) title += "  recording started " + Start;
    for (char c : title) {
        if (c == '<')
            Add("&lt;");
        else if (c == '&')
            Add("&amp;");
        else
            std::fputc(c, Out);
    }
    Add("</text>\n");
}

}  // namespace

void PlotBegin() {
    Start.clear();
    for (auto& p : Points) p.clear();
    for (auto& t : Turns) t.clear();
    Turnouts.clear();
    for (int& i : TurnoutIndex) i = 0;
    Noise.clear();
    Foreign.clear();
    AnySeen = false;
    FirstMs = LastMs = 0;
    BucketMs = 1;
    PointCount = 0;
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
        std::vector<LocoPoint>& points = Points[change.slot];
        const LocoPoint point{timeMs, s.speed, s.direction, functions, blind, change.unseen.from};
        if (!blind && !points.empty() && !points.back().afterBlind &&
            SameBucket(points.back().timeMs, timeMs))
            points.back() = point;
        else
            points.push_back(point), PointCount++;
        if (change.bits & LAYOUT_TURNED) {
            std::vector<uint32_t>& turns = Turns[change.slot];
            if (turns.empty() || !SameBucket(turns.back(), timeMs)) turns.push_back(timeMs);
        }
        Formats[change.slot] = s.format;
    } else {
        const int pair = change.slot / 2;
        if (TurnoutIndex[pair] == 0) {
            Turnouts.push_back(TurnoutLane{pair, change.newOutput.accessory, {}});
            TurnoutIndex[pair] = static_cast<int>(Turnouts.size());
        }
        TurnoutLane& lane = Turnouts[static_cast<size_t>(TurnoutIndex[pair] - 1)];
        if (change.newOutput.accessory > 0) lane.accessory = change.newOutput.accessory;
        std::vector<Mark>& marks = lane.marks[change.slot & 1];
        const Mark mark{timeMs, change.newOutput.on != 0};
        if (!marks.empty() && SameBucket(marks.back().timeMs, timeMs))
            marks.back() = mark;
        else
            marks.push_back(mark), PointCount++;
    }
    if (PointCount > PLOT_POINTS_MAX) ThinAll();
}

void PlotNoise(uint32_t fromMs, uint32_t toMs, bool foreign) {
    PlotSeen(fromMs);
    PlotSeen(toMs);
    AddSpan(foreign ? &Foreign : &Noise, fromMs, toMs);
}

bool PlotWrite(const char* path, const char* name) {
    int locos = 0;
    for (const auto& p : Points) locos += !p.empty();
    // Tall lanes for a few locomotives, narrow ones for many.
    double lane = locos > 0 ? 640.0 / locos : 60;
    if (lane > 110) lane = 110;
    if (lane < 24) lane = 24;
    const std::vector<DrawnLane> turnouts = TurnoutLanes();
    const double band = Foreign.empty() ? 0 : FOREIGN_BAND + 6;
    const double lanesTop = TOP + band;
    const bool nothing = locos == 0 && turnouts.empty();
    const double lanesBottom =
        lanesTop + lane * locos + TURNOUT_LANE * turnouts.size() + (nothing ? 60 : 0);
    const double height = lanesBottom + AXIS + 10;
    const uint32_t span = LastMs > FirstMs ? LastMs - FirstMs : 1;
    const Scale s{LEFT, (WIDTH - LEFT - RIGHT) / span, FirstMs};

    Out = std::fopen(path, "w");
    if (Out == nullptr) return false;
    Add("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    Add("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 "
        "%.0f %.0f\" font-family=\"sans-serif\">\n",
        WIDTH, height, WIDTH, height);
    Add("<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n");
    WriteTitle(name);
    Legend();
    // DCC or mfx between the Motorola packets: a band of its own, so that
    // a mixed layout's picture is not grey all over.
    if (!Foreign.empty()) {
        LaneLabel(TOP, FOREIGN_BAND, "DCC / mfx", 13);
        Spans(Foreign, "foreign", FOREIGN_COLOUR, TOP + 2, TOP + FOREIGN_BAND, s);
    }
    Spans(Noise, "noise", NOISE_COLOUR, lanesTop, lanesBottom, s);
    double top = lanesTop;
    for (int a = 0; a < LAYOUT_LOCOS; a++) {
        if (Points[a].empty()) continue;
        LocoLane(a, top, lane, s);
        top += lane;
    }
    Add("<g class=\"accessories\">\n");
    for (const DrawnLane& t : turnouts) {
        TurnoutLaneOf(t, top, s);
        top += TURNOUT_LANE;
    }
    Add("</g>\n");
    if (nothing)
        Add("<text x=\"%.1f\" y=\"%.1f\" font-size=\"16\" fill=\"#555555\">no command decoded: "
            "the line is noise here (see pelitrax-dump --stats)</text>\n",
            LEFT + 10, lanesTop + 36);
    TimeAxis(lanesTop, lanesBottom, s);
    Add("</svg>\n");
    const bool written = !std::ferror(Out);
    const int error = errno;
    if (std::fclose(Out) != 0 || !written) {
        if (!written) errno = error;
        Out = nullptr;
        return false;
    }
    Out = nullptr;
    return true;
}
