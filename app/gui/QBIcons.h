// QBIcons: icons of the program's commands.
//
// Icons come from the desktop's icon theme by their freedesktop names;
// where the desktop names no theme (a bare X server, the offscreen
// platform) the Tango theme is used when installed, and a name no theme
// knows falls back to one of Qt's own standard pixmaps. No icon file is
// shipped with the program.
//
// Thread safety: user-interface thread only.
#pragma once

#include <QIcon>
#include <QStyle>
#include <initializer_list>

// Chooses the theme once, before the first window is made.
void SetupIconTheme();
// The first of the names the theme has, else the standard pixmap (none
// when aFallback is negative).
QIcon CommandIcon(std::initializer_list<const char*> aNames, int aFallback = -1);
