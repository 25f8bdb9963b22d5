#include "DesktopControl/DesktopState.h"

#include "BridgeClient/BridgeLink.h"
#include "Core/Json.h"
#include "Core/Observable.h"

#include <QPointer>
#include <algorithm>

using namespace std::chrono_literals;

namespace {
// Window sizes beyond this are not real; the bound keeps the aspect finite and non-zero.
constexpr double largestSide = 100000;
const QStringList frameKeys = {QStringLiteral("windowId"), QStringLiteral("x"), QStringLiteral("y"),
                               QStringLiteral("width"), QStringLiteral("height")};

double windowSide(const QJsonObject &reply, QStringView key)
{
    return std::clamp(jsonDouble(reply, key).value_or(1), 1.0, largestSide);
}
} // namespace

void DesktopState::showWindow(const QImage &image, double aspect, const QJsonObject &frame)
{
    assignProperty(this, m_desktopImage, image, &DesktopState::desktopImageChanged);
    assignProperty(this, m_desktopAspect, aspect, &DesktopState::desktopAspectChanged);
    m_desktopFrame = frame;
}

void DesktopState::setBrowserProject(const QString &project)
{
    assignProperty(this, m_browserProject, project, &DesktopState::browserProjectChanged);
}

void DesktopState::setBrowserThread(const QString &thread)
{
    assignProperty(this, m_browserThread, thread, &DesktopState::browserThreadChanged);
}

QCoro::Task<void> DesktopState::desktop(QJsonObject action, CancellationToken cancel)
{
    QPointer<DesktopState> self(this);
    const bool screenshot = action.value(QStringLiteral("action")) == QJsonValue(QStringLiteral("screenshot"));
    if (!screenshot) {
        for (auto it = m_desktopFrame.constBegin(); it != m_desktopFrame.constEnd(); ++it) {
            if (!action.contains(it.key()))
                action.insert(it.key(), it.value());
        }
    }
    const auto reply = co_await m_link.request(QStringLiteral("/desktop"), action, std::nullopt, cancel);
    requireAlive(self);
    cancel.checkCancellation();
    if (!screenshot) {
        co_await sleepFor(400ms, cancel);
        const QJsonObject screenshotAction{{QStringLiteral("action"), QStringLiteral("screenshot")}};
        co_await requireAlive(self)->desktop(screenshotAction, cancel);
        co_return;
    }

    const auto encoded = reply.value(QStringLiteral("image")).toString().toLatin1();
    const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        co_return;
    QImage image;
    if (!image.loadFromData(*decoded))
        co_return;
    QJsonObject frame;
    for (const auto &key : frameKeys) {
        if (reply.contains(key))
            frame.insert(key, reply.value(key));
    }
    showWindow(image, windowSide(reply, u"width") / windowSide(reply, u"height"), frame);
}
