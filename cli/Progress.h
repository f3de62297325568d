// The progress line on a terminal: a bar, the count and the tile just written, cut to the
// terminal's width so that it never wraps, and drawn again when the terminal is resized.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "tiles/Export.h"

namespace q {

// Call first in main, before any thread starts: the resize signal is then left to the line's
// own watcher, whichever thread the kernel would have chosen.
void BlockResizeSignal();

// The columns of the terminal on Fd; COLUMNS, then 80, when it has none.
int TerminalWidth(int Fd);

// The line shown on Width columns: "[####......] 12/100 name", the name shortened from its
// start, then the bar, when they do not fit; never wider than Width - 1, so that no terminal
// wraps it.
std::string ProgressText(int Done, int Total, const std::string& Name, int Width);

class TProgressLine {
public:
    explicit TProgressLine(int Fd);
    ~TProgressLine();
    void Show(const TTileProgress& Progress);
    // Leaves the line empty, for a message or the closing line.
    void Clear();

private:
    void Draw();
    void Watch();

    const int FFd;
    std::mutex FLock;
    int FWidth;
    int FDone = 0;
    int FTotal = 0;
    std::string FName;
    bool FShown = false;
    bool FStop = false;
    std::thread FWatcher;
};

}  // namespace q
