// Cost of one passive window image of the desktop-control mode (window lookup, capture, scaling, PNG,
// Base64, JSON) for a 1000x700 window on a private X server, against the floor of the same image made
// bare: one XGetImage of the window's area, scaled to the size the mode answers (1400x980) and encoded as
// PNG at the same level. The mode answers 1400 pixels wide whatever the window's width, so the floor
// without the scaling (the window's own pixels, half as many) is printed beside it for comparison.

#include "DesktopControl/HelperMode.h"
#include "DesktopTestWindow.h"
#include "Platform/X11DesktopSystem.h"
#include "XvfbDisplay.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImageWriter>
#include <QThread>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cstdio>
#include <optional>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    XvfbDisplay display(QStringLiteral("1920x1080x24"));
    if (display.name().isEmpty()) {
        std::printf("desktop frame: skipped (%s)\n", qPrintable(display.failure()));
        return 0;
    }
    qputenv("DISPLAY", display.name().toLatin1());
    qputenv(X11DesktopSystem::applicationClassVariable, "QuillmarTestWindow");
    qunsetenv("XDG_SESSION_TYPE");
    DesktopTestWindow window(display.name(), {});
    X11DesktopSystem system(true);
    std::optional<DesktopWindow> shown;
    for (int attempt = 0; attempt < 600 && !shown; ++attempt) {
        for (const auto &listed : system.windows(window.pid())) {
            if (listed.frame.width() == 1000)
                shown = listed;
        }
        if (!shown)
            QThread::msleep(50);
    }
    if (!shown)
        return 1;
    QThread::msleep(300); // the window's first paint

    constexpr int frames = 20;
    QElapsedTimer clock;
    clock.start();
    qsizetype bytes = 0;
    for (int frame = 0; frame < frames; ++frame)
        bytes += DesktopControl::answer(R"({"passive":true})", system).size();
    const double frameMs = double(clock.nsecsElapsed()) / 1e6 / frames;

    auto *x = XOpenDisplay(nullptr);
    const auto bareFrameMs = [&](std::optional<QSize> scaledTo) {
        QElapsedTimer bare;
        bare.start();
        for (int frame = 0; frame < frames; ++frame) {
            auto *image = XGetImage(x, Window(shown->id), 0, 0, 1000, 700, AllPlanes, ZPixmap);
            QImage pixels(reinterpret_cast<const uchar *>(image->data), image->width, image->height,
                          image->bytes_per_line, QImage::Format_RGB32);
            if (scaledTo)
                pixels = pixels.scaled(*scaledTo, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            QImageWriter writer(&buffer, "png");
            writer.setCompression(11);
            writer.write(pixels);
            XDestroyImage(image);
        }
        return double(bare.nsecsElapsed()) / 1e6 / frames;
    };
    const double floorMs = bareFrameMs(QSize(1400, 980));
    const double unscaledMs = bareFrameMs(std::nullopt);
    XCloseDisplay(x);

    std::printf("desktop frame (1000x700 window, 1400x980 PNG, %lld bytes): %.1f ms; floor (XGetImage, scaled to "
                "1400x980, PNG): %.1f ms; ratio %.2f\n",
                static_cast<long long>(bytes / frames), frameMs, floorMs, frameMs / floorMs);
    std::printf("desktop frame against the unscaled floor (XGetImage + PNG of the window's 1000x700 pixels): "
                "%.1f ms; ratio %.2f\n",
                unscaledMs, frameMs / unscaledMs);
    return 0;
}
