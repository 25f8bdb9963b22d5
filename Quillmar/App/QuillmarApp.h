#pragma once

#include <QColor>

// The application value: the program entry with its command-line modes, the scenes, and the four
// theme colours that every screen uses.
class QuillmarApp
{
public:
    // An sRGB colour with opacity 1 from three components between 0 and 1.
    static QColor themeColor(double red, double green, double blue);

    static QColor windowBackgroundColor(); // full-window backgrounds
    static QColor cardColor();             // cards, banners and panels
    static QColor blueColor();             // the windows' tint; progress and emphasis in blue
    static QColor amberColor();            // emphasised text
};
