#include "DesktopControl/WindowCapture.h"

#include "Core/Json.h"
#include "DesktopControl/HelperMode.h"
#include "DesktopControl/SyntheticInput.h"
#include "Platform/DesktopSystem.h"

#include <QBuffer>
#include <QImageWriter>
#include <algorithm>
#include <limits>

using namespace std::chrono_literals;

namespace DesktopControl {

namespace {
constexpr double largestCaptureWidth = 1400;
constexpr double largestScale = 2.0;
constexpr auto settleAfterBringingForward = 350ms;

QString noCaptureMessage()
{
    return QStringLiteral("Allow desktop control of this computer in Quillmar and sign in to an X11 session, "
                          "then reopen Quillmar.");
}

QString noWindowMessage()
{
    return QStringLiteral("Open the Codex desktop window and its Browser tab on the computer first.");
}

std::optional<quint32> windowIdArgument(const QJsonObject &request)
{
    const auto id = integerArgument(request, u"windowId");
    if (!id || *id < 0 || *id > std::numeric_limits<quint32>::max())
        return std::nullopt;
    return quint32(*id);
}

DesktopWindow chooseWindow(const QJsonObject &request, const QList<DesktopWindow> &windows)
{
    QList<DesktopWindow> candidates;
    std::copy_if(windows.begin(), windows.end(), std::back_inserter(candidates), isCodexWindow);
    if (const auto id = windowIdArgument(request)) {
        const auto found = std::find_if(candidates.begin(), candidates.end(),
                                        [&](const DesktopWindow &window) { return window.id == *id; });
        if (found == candidates.end())
            throw error(noWindowMessage());
        return *found;
    }
    const DesktopWindow *chosen = nullptr;
    for (const auto &candidate : std::as_const(candidates)) {
        const auto area = [](const DesktopWindow &window) { return window.frame.width() * window.frame.height(); };
        if (!chosen || area(candidate) > area(*chosen))
            chosen = &candidate;
    }
    if (!chosen)
        throw error(noWindowMessage());
    return *chosen;
}

// Qt's PNG writer takes 0-100 and maps it onto zlib's 0-9: 11 is zlib's fastest level that still
// compresses. A live view asks for a frame every few seconds, so time matters more than bytes.
constexpr int pngCompression = 11;

QByteArray encodePng(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setCompression(pngCompression);
    if (image.isNull() || !writer.write(image))
        return {};
    return bytes;
}

QJsonObject screenshot(DesktopSystem &system, const DesktopWindow &window)
{
    const auto image = system.capture(window, captureSize(window.frame.size()));
    const auto png = encodePng(image);
    if (png.isEmpty())
        throw error(QStringLiteral("Could not encode the Codex window."));
    return {{QStringLiteral("image"), QString::fromLatin1(png.toBase64())},
            {QStringLiteral("windowId"), qint64(window.id)},
            {QStringLiteral("title"), window.title.value_or(QStringLiteral("Codex"))},
            {QStringLiteral("width"), window.frame.width()},
            {QStringLiteral("height"), window.frame.height()},
            {QStringLiteral("x"), window.frame.x()},
            {QStringLiteral("y"), window.frame.y()}};
}
} // namespace

bool screenCaptureAllowed(DesktopSystem &system)
{
    return system.optedIn() && system.hasX11Session();
}

bool accessibilityAllowed(DesktopSystem &system)
{
    return system.optedIn() && system.accessibilityBusAnswers();
}

QJsonObject status(DesktopSystem &system)
{
    return {{QStringLiteral("screenRecording"), screenCaptureAllowed(system)},
            {QStringLiteral("accessibility"), accessibilityAllowed(system)},
            {QStringLiteral("codexRunning"), system.desktopApplication().has_value()}};
}

bool isCodexWindow(const DesktopWindow &window)
{
    return window.normal && window.title && !window.title->isEmpty() && window.frame.width() > 250 &&
           window.frame.height() > 200;
}

QSize captureSize(QSizeF frame)
{
    const double scale = std::min(largestCaptureWidth / frame.width(), largestScale);
    return {int(scale * frame.width()), int(scale * frame.height())};
}

QJsonObject runWindowPipeline(const QJsonObject &request, DesktopSystem &system)
{
    if (!screenCaptureAllowed(system))
        throw error(noCaptureMessage());
    const auto application = requireApplication(system, QStringLiteral("Open Codex on the computer first."));
    const auto action = jsonString(request, u"action").value_or(QStringLiteral("screenshot"));
    const bool capture = action == QLatin1String("screenshot");
    // A name that no action has fails here, before anything on the desktop is moved.
    if (!capture && !isInputAction(action))
        throw error(unknownActionMessage());
    if (request.isEmpty() || !boolArgument(request, u"passive").value_or(false)) {
        system.bringForward(application.pid);
        system.pause(settleAfterBringingForward);
    }
    const auto window = chooseWindow(request, system.windows(application.pid));
    if (capture)
        return screenshot(system, window);
    return performInput(request, system, window);
}

} // namespace DesktopControl
