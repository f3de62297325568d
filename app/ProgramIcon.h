// The program's icon, drawn in code: a small landscape cut by a white grid into tiles. The
// window uses it, and a build-time tool writes it as PNG files at the desktop's icon sizes.
#pragma once

#include <QIcon>
#include <QImage>

namespace q {

// The sizes the icon is installed at (hicolor theme).
inline constexpr int ProgramIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// The icon drawn at Size x Size pixels (32-bit with alpha).
QImage DrawProgramIcon(int Size);
// Every size in one icon.
QIcon ProgramIcon();

}  // namespace q
