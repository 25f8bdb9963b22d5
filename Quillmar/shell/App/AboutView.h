#pragma once

#include "Kit/InfoSheet.h"

// What the application is, its version and build, who publishes it and how to reach them. The
// content of the "about" window and of the About sheet of the Help section; "Done" closes whichever
// holds it.
class AboutView : public InfoSheet
{
    Q_OBJECT

public:
    explicit AboutView(QWidget *parent = nullptr);

    // A top-level "About Quillmar" window around a new view, for the window router's "about" scene.
    static QWidget *createWindow();
    // The brand image fitted into size × size and clipped to a rounded square.
    static QPixmap brandMark(int size, qreal devicePixelRatio = 1.0);
};
