#include "Downloads/StoreAppIcon.h"

#include "Downloads/StoreAppIconModel.h"
#include "Kit/Icons.h"
#include "Kit/Theme.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int side = 64;
constexpr qreal radius = 14;
} // namespace

StoreAppIcon::StoreAppIcon(BridgeClient *remote, const QString &icon, QWidget *parent)
    : QWidget(parent), m_model(new StoreAppIconModel(remote, icon, this))
{
    setFixedSize(side, side);
    setAccessibleName(QStringLiteral("App icon"));
    connect(m_model, &StoreAppIconModel::dataChanged, this, qOverload<>(&QWidget::update));
}

void StoreAppIcon::setIcon(const QString &icon)
{
    m_model->setIcon(icon);
}

bool StoreAppIcon::showsPlaceholder() const
{
    return m_model->image().isNull();
}

void StoreAppIcon::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_model->setShown(true);
}

void StoreAppIcon::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_model->setShown(false);
}

void StoreAppIcon::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF frame(0, 0, side, side);
    QPainterPath clip;
    clip.addRoundedRect(frame, radius, radius);
    painter.setClipPath(clip);
    const auto &image = m_model->image();
    if (!image.isNull()) {
        const auto fitted = image.size().scaled(side, side, Qt::KeepAspectRatio);
        const QRectF target(QPointF((side - fitted.width()) / 2.0, (side - fitted.height()) / 2.0), fitted);
        painter.drawImage(target, image);
        return;
    }
    QLinearGradient fill(frame.topLeft(), frame.bottomRight());
    fill.setColorAt(0, Theme::blueColor());
    fill.setColorAt(1, Theme::windowBackgroundColor());
    painter.fillPath(clip, fill);
    const QRect symbol(16, 16, 32, 32);
    Icons::symbol(QStringLiteral("app.fill"), Theme::amberColor()).paint(&painter, symbol);
}
