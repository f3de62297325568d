// The terminal progress line. Widths count characters, not bytes, so that accented names are
// measured as the terminal shows them.
#include "cli/Progress.h"

#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace q {

namespace {

constexpr int DefaultWidth = 80;
constexpr int LongestBar = 30;
constexpr int ShortestBar = 5;
constexpr const char* Ellipsis = "...";
constexpr const char* ClearToEnd = "\033[K";

sigset_t ResizeSignal() {
    sigset_t Set;
    sigemptyset(&Set);
    sigaddset(&Set, SIGWINCH);
    return Set;
}

size_t Characters(const std::string& S) {
    return size_t(std::count_if(S.begin(), S.end(), [](char C) { return (uint8_t(C) & 0xC0) != 0x80; }));
}

// The last Count characters of S.
std::string LastCharacters(const std::string& S, size_t Count) {
    size_t Start = S.size();
    for (size_t Seen = 0; Start > 0 && Seen < Count;) {
        --Start;
        if ((uint8_t(S[Start]) & 0xC0) != 0x80) ++Seen;
    }
    return S.substr(Start);
}

void Put(int Fd, const std::string& S) {
    for (size_t Done = 0; Done < S.size();) {
        const ssize_t N = ::write(Fd, S.data() + Done, S.size() - Done);
        if (N <= 0) return;  // a progress line is not worth failing for
        Done += size_t(N);
    }
}

}  // namespace

void BlockResizeSignal() {
    const sigset_t Set = ResizeSignal();
    pthread_sigmask(SIG_BLOCK, &Set, nullptr);
}

int TerminalWidth(int Fd) {
    winsize Size{};
    if (::ioctl(Fd, TIOCGWINSZ, &Size) == 0 && Size.ws_col > 0) return Size.ws_col;
    if (const char* Columns = std::getenv("COLUMNS"))
        if (const int N = std::atoi(Columns); N > 0) return N;
    return DefaultWidth;
}

std::string ProgressText(int Done, int Total, const std::string& Name, int Width) {
    const size_t Room = size_t(std::max(0, Width - 1));
    const std::string Count = std::to_string(Done) + "/" + std::to_string(Total);
    if (Count.size() >= Room) return Count.substr(0, Room);
    // The bar takes at most half of what the count leaves; the name the rest.
    const int Bar = std::min<int>(LongestBar, int(Room - Count.size() - 3) / 2);
    std::string Line;
    if (Bar >= ShortestBar) {
        const int Filled = Total ? int(int64_t(Done) * Bar / Total) : Bar;
        Line.reserve(size_t(Bar) + 3);
        Line += '[';
        Line.append(size_t(Filled), '#').append(size_t(Bar - Filled), '.');
        Line += "] ";
    }
    Line += Count;
    const size_t Left = Room - Characters(Line);
    if (Left < 2 || Name.empty()) return Line;
    const size_t NameRoom = Left - 1;
    const size_t Ellipsized = std::char_traits<char>::length(Ellipsis);
    if (Characters(Name) <= NameRoom) return Line + " " + Name;
    if (NameRoom <= Ellipsized) return Line;
    return Line + " " + Ellipsis + LastCharacters(Name, NameRoom - Ellipsized);
}

TProgressLine::TProgressLine(int Fd) : FFd(Fd), FWidth(TerminalWidth(Fd)) {
    // The watcher must start with the signal blocked, or the signal that stops it could be lost.
    BlockResizeSignal();
    FWatcher = std::thread([this] { Watch(); });
}

TProgressLine::~TProgressLine() {
    {
        std::lock_guard<std::mutex> Lock(FLock);
        FStop = true;
    }
    pthread_kill(FWatcher.native_handle(), SIGWINCH);
    FWatcher.join();
}

void TProgressLine::Show(const TTileProgress& P) {
    std::lock_guard<std::mutex> Lock(FLock);
    FDone = P.Done;
    FTotal = P.Total;
    FName = P.FileName.substr(P.FileName.find_last_of('/') + 1);
    FShown = P.Done < P.Total;
    if (FShown) Draw();
    else Put(FFd, std::string("\r") + ClearToEnd);
}

void TProgressLine::Clear() {
    std::lock_guard<std::mutex> Lock(FLock);
    if (FShown) Put(FFd, std::string("\r") + ClearToEnd);
    FShown = false;
}

void TProgressLine::Draw() {
    std::string Line(1, '\r');
    Line += ProgressText(FDone, FTotal, FName, FWidth);
    Line += ClearToEnd;
    Put(FFd, Line);
}

// The resize signal is blocked in every thread and taken here, where the line can be drawn again
// at once, with the lock that the writer's updates take.
void TProgressLine::Watch() {
    const sigset_t Set = ResizeSignal();
    for (;;) {
        int Signal;
        if (sigwait(&Set, &Signal) != 0) continue;
        std::lock_guard<std::mutex> Lock(FLock);
        if (FStop) return;
        FWidth = TerminalWidth(FFd);
        if (FShown) Draw();
    }
}

}  // namespace q
