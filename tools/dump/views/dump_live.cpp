// The live view on the terminal; see dump_live.h.
#include "tools/dump/views/dump_live.h"

#include <curses.h>
#include <poll.h>
#include <sys/time.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "tools/dump/views/live_screen.h"
#include "tools/dump/views/live_source.h"

namespace {

constexpr int NOISE_KEPT = 256;  // disturbances remembered for "the last 10 s"
constexpr uint32_t NOISE_WINDOW_MS = 10000;
constexpr uint64_t SIGNAL_GONE_MS = 2000;  // no record for this long: "no signal"
constexpr uint64_t LOCK_LOOK_MS = 1000;    // /proc/locks at most once a second
constexpr size_t RESET_TEXT = 128;

// ---- process-wide state of the view ----
struct View {
    bool active;
    const char* name;
    const volatile sig_atomic_t* stop;
    SCREEN* screen;
    const LayoutState* layout;  // the report's, from its first command on
    char start[DUMP_TIME_TEXT];
    uint32_t lastStampMs;
    uint64_t lastStampWallMs;  // when that record was read
    bool anyRecord;
    uint32_t rateSecond;
    unsigned rateCount, ratePrevious;
    uint32_t noise[NOISE_KEPT];  // stamps of the latest disturbances, a ring
    unsigned noiseCount;
    uint64_t drawnWallMs;
    const char* verdict;  // the decoder's signal-quality verdict so far
    uint64_t decidingChars;
    uint32_t decidingFromMs;
    // The latest noise of one packet repeated, and the latest command: a
    // command after it settled the alignment.
    uint32_t periodicMs, commandMs;
    bool anyPeriodic;
    LiveControls controls;
    int rowsShown;  // the screen's height at the last draw, for a page's keys
    // The recorder's lock on the file: seen at all, held at the last look.
    bool lockSeen, lockHeld;
    uint64_t lockLookedWallMs;
    FILE* messages;
    char* messageText;
    size_t messageSize;
};

View Live;
LayoutState Empty;  // shown until the first command
LiveRow Rows[LIVE_MAX_ROWS];

// Saved for the signal handler, which may use only write() and tcsetattr().
struct termios SavedTerminal;
bool TerminalSaved;
char ResetText[RESET_TEXT];
size_t ResetLength;

uint64_t WallMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

uint32_t ViewNowMs() {
    if (!Live.anyRecord) return 0;
    return Live.lastStampMs + static_cast<uint32_t>(WallMs() - Live.lastStampWallMs);
}

// ---- what the report hands over ----

// A new recording: its counters start afresh (a recording in the file's
// place has a time line of its own).
void OnHeader(ULONG start) {
    if (!FormatStartTime(start, ' ', Live.start))
        std::snprintf(Live.start, sizeof Live.start, "at an unknown time");
    Live.anyRecord = false;
    Live.lastStampMs = 0;
    Live.rateSecond = 0;
    Live.rateCount = Live.ratePrevious = 0;
    Live.noiseCount = 0;
    Live.verdict = nullptr;
    Live.decidingChars = 0;
    Live.anyPeriodic = false;
    Live.commandMs = 0;
}

void OnRecord(uint32_t timeMs, size_t) {
    const uint32_t second = timeMs / 1000;
    if (!Live.anyRecord || second != Live.rateSecond) {
        Live.ratePrevious = Live.anyRecord && second == Live.rateSecond + 1 ? Live.rateCount : 0;
        Live.rateSecond = second;
        Live.rateCount = 0;
    }
    Live.rateCount++;
    Live.anyRecord = true;
    Live.lastStampMs = timeMs;
    Live.lastStampWallMs = WallMs();
}

void OnCommand(uint32_t timeMs, const MmDecoded&, const LayoutChange&, const LayoutState& layout) {
    Live.layout = &layout;
    Live.commandMs = timeMs;
}

void OnNoise(uint32_t, uint32_t toMs, AlignNoiseReason reason) {
    Live.noise[Live.noiseCount++ % NOISE_KEPT] = toMs;
    if (reason == ALIGN_REASON_PERIODIC) Live.periodicMs = toMs, Live.anyPeriodic = true;
}

void OnQuality(const char* verdict) {
    Live.verdict = verdict;
}

void OnDeciding(uint64_t chars, uint32_t fromMs) {
    Live.decidingChars = chars;
    Live.decidingFromMs = fromMs;
}

// Without records for a while: does the recorder still hold the file?
LiveSource SourceNow() {
    const uint64_t now = WallMs();
    if (Live.lockLookedWallMs == 0 || now - Live.lockLookedWallMs >= LOCK_LOOK_MS) {
        Live.lockHeld = FileIsLocked(Live.name);
        Live.lockSeen = Live.lockSeen || Live.lockHeld;
        Live.lockLookedWallMs = now;
    }
    if (Live.lockHeld) return LIVE_SIGNAL_GONE;
    if (Live.lockSeen) return LIVE_RECORDER_STOPPED;
    return Live.anyRecord ? LIVE_NOT_GROWING : LIVE_SOURCE_UNKNOWN;
}

LiveSignal SignalNow(uint32_t nowMs) {
    LiveSignal s{};
    const uint32_t second = nowMs / 1000;
    s.recordsPerSecond = second == Live.rateSecond       ? Live.ratePrevious
                         : second == Live.rateSecond + 1 ? Live.rateCount
                                                         : 0;
    const unsigned kept = Live.noiseCount < NOISE_KEPT ? Live.noiseCount : NOISE_KEPT;
    for (unsigned i = 0; i < kept; i++)
        s.noiseLast10s += nowMs >= Live.noise[i] && nowMs - Live.noise[i] < NOISE_WINDOW_MS;
    s.signal = Live.anyRecord && WallMs() - Live.lastStampWallMs < SIGNAL_GONE_MS;
    // While records come, the lock is looked at only now and then: a
    // recorder that stops is then told from one whose line fell silent.
    if (!s.signal || Live.lockLookedWallMs == 0) s.source = SourceNow();
    s.verdict = Live.verdict;
    s.decidingChars = static_cast<unsigned>(Live.decidingChars);
    s.decidingFromMs = Live.decidingFromMs;
    s.repeating = Live.anyPeriodic && Live.periodicMs >= Live.commandMs &&
                  nowMs >= Live.periodicMs && nowMs - Live.periodicMs < NOISE_WINDOW_MS;
    return s;
}

void Draw() {
    int rows, cols;
    getmaxyx(stdscr, rows, cols);
    const uint32_t now = ViewNowMs();
    char title[LIVE_MAX_COLS];
    std::snprintf(title, sizeof title,
                  "pelitrax-dump --live %s  recording started %s  t %u.%u s  q quits", Live.name,
                  Live.start[0] ? Live.start : "-", now / 1000, now % 1000 / 100);
    const int n = BuildLiveScreen(Live.layout ? *Live.layout : Empty, SignalNow(now), now, title,
                                  rows, cols, &Live.controls, Rows);
    Live.rowsShown = rows;
    erase();
    for (int r = 0; r < n; r++) {
        if (Rows[r].highlight) attron(A_REVERSE);
        mvaddnstr(r, 0, Rows[r].text, cols);
        if (Rows[r].highlight) attroff(A_REVERSE);
    }
    refresh();
    Live.drawnWallMs = WallMs();
}

bool StopAsked() {
    return Live.stop != nullptr && *Live.stop != 0;
}

// A key that moves the list, or false.
bool ListKey(int key, LiveKeyAction* action) {
    switch (key) {
        case KEY_UP:
            *action = LIVE_KEY_UP;
            return true;
        case KEY_DOWN:
            *action = LIVE_KEY_DOWN;
            return true;
        case KEY_PPAGE:
            *action = LIVE_KEY_PAGE_UP;
            return true;
        case KEY_NPAGE:
        case ' ':
            *action = LIVE_KEY_PAGE_DOWN;
            return true;
        case KEY_HOME:
            *action = LIVE_KEY_HOME;
            return true;
        case 's':
        case 'S':
            *action = LIVE_KEY_SORT;
            return true;
        case '\t':
        case 'a':
            *action = LIVE_KEY_PAGE;
            return true;
        default:
            return false;
    }
}

// Keys for up to `ms`, the screen when due; false: quit.
bool WaitForKeys(unsigned ms) {
    const uint64_t until = WallMs() + ms;
    for (;;) {
        for (int key; (key = getch()) != ERR;) {
            if (key == 'q' || key == 'Q') return false;
            LiveKeyAction action;
            if (ListKey(key, &action)) LiveKey(&Live.controls, action, Live.rowsShown);
            if (key == KEY_RESIZE || ListKey(key, &action)) Draw();
        }
        if (StopAsked()) return false;
        if (WallMs() - Live.drawnWallMs >= LIVE_REDRAW_MS) Draw();
        const uint64_t now = WallMs();
        if (now >= until) return true;
        // A key, or a resize (SIGWINCH interrupts the poll), ends the wait early.
        pollfd in{0, POLLIN, 0};
        poll(&in, 1, static_cast<int>(until - now));
    }
}

// The timer's signal only interrupts a read that waits for a writer (a
// FIFO): the report then comes back here and the keys are read.
void OnReadTimer(int) {}

void ArmReadTimer(bool on) {
    itimerval timer{};
    if (on) timer.it_value.tv_usec = LIVE_WAIT_MS * 1000;
    setitimer(ITIMER_REAL, &timer, nullptr);
}

// The report's pause: keys for up to `ms`, the screen when due.
bool OnWait(unsigned ms) {
    ArmReadTimer(false);
    const bool going = WaitForKeys(ms);
    // Back to reading: a read that blocks ends within LIVE_WAIT_MS.
    if (going) ArmReadTimer(true);
    return going;
}

// ---- giving the terminal back ----

void WriteAll(const char* text, size_t length) {
    while (length > 0) {
        const ssize_t n = write(1, text, length);
        if (n <= 0) return;
        text += n;
        length -= static_cast<size_t>(n);
    }
}

// A signal that ends the program: the terminal's own strings for leaving
// the full-screen mode and showing the cursor, the saved settings, then
// the signal's default action.  Only async-signal-safe calls.
void OnFatalSignal(int signal) {
    if (ResetLength > 0) WriteAll(ResetText, ResetLength);
    if (TerminalSaved) tcsetattr(1, TCSANOW, &SavedTerminal);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    raise(signal);
}

void AddReset(const char* capability) {
    char name[16];
    std::snprintf(name, sizeof name, "%s", capability);
    const char* text = tigetstr(name);
    if (text == nullptr || text == reinterpret_cast<char*>(-1)) return;
    const size_t length = std::strlen(text);
    if (ResetLength + length >= RESET_TEXT) return;
    std::memcpy(ResetText + ResetLength, text, length);
    ResetLength += length;
}

void CatchFatalSignals() {
    static const int SIGNALS[] = {SIGHUP, SIGQUIT, SIGPIPE, SIGABRT, SIGSEGV,
                                  SIGBUS, SIGFPE,  SIGILL,  SIGUSR1, SIGUSR2};
    struct sigaction action {};
    action.sa_handler = OnFatalSignal;
    sigemptyset(&action.sa_mask);
    for (int s : SIGNALS) sigaction(s, &action, nullptr);
    // SIGALRM is the read timer's: no SA_RESTART, so that it ends a read.
    struct sigaction timer {};
    timer.sa_handler = OnReadTimer;
    sigemptyset(&timer.sa_mask);
    sigaction(SIGALRM, &timer, nullptr);
}

void StopAtExit() {
    StopLiveView();
}

}  // namespace

const DumpListener LiveListener = {OnHeader,  OnRecord,   OnCommand, OnNoise,
                                   OnQuality, OnDeciding, OnWait};

FILE* StartLiveView(const char* name, const volatile sig_atomic_t* stop) {
    std::memset(&Live, 0, sizeof Live);
    Live.name = name;
    Live.stop = stop;
    TerminalSaved = tcgetattr(1, &SavedTerminal) == 0;
    Live.screen = newterm(nullptr, stdout, stdin);
    if (Live.screen == nullptr) return nullptr;
    Live.active = true;
    // Keys one at a time without echo; Ctrl-C stays a signal that ends the
    // run normally; getch never blocks (the wait is the poll).
    cbreak();
    noecho();
    nodelay(stdscr, TRUE);
    keypad(stdscr, TRUE);
    curs_set(0);
    ResetLength = 0;
    AddReset("sgr0");
    AddReset("cnorm");
    AddReset("rmcup");
    CatchFatalSignals();
    std::atexit(StopAtExit);
    Live.messages = open_memstream(&Live.messageText, &Live.messageSize);
    Draw();
    ArmReadTimer(true);  // the first read may wait for a FIFO's writer too
    return Live.messages != nullptr ? Live.messages : stderr;
}

void StopLiveView() {
    if (!Live.active) return;
    Live.active = false;
    ArmReadTimer(false);
    endwin();
    delscreen(Live.screen);
    if (TerminalSaved) tcsetattr(1, TCSANOW, &SavedTerminal);
    if (Live.messages != nullptr) {
        std::fclose(Live.messages);
        Live.messages = nullptr;
        if (Live.messageSize > 0) std::fwrite(Live.messageText, 1, Live.messageSize, stderr);
        std::free(Live.messageText);
        Live.messageText = nullptr;
    }
}
