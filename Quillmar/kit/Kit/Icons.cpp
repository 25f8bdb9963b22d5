#include "Kit/Icons.h"

#include <QApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <cmath>
#include <functional>

const QString Icons::markSymbol = QStringLiteral("point.3.connected.trianglepath.dotted");

namespace {
const QHash<QString, QString> &freedesktopNames()
{
    static const QHash<QString, QString> names{
        {Icons::markSymbol, QStringLiteral("network-workgroup")},
        {QStringLiteral("bubble.left.and.bubble.right"), QStringLiteral("internet-group-chat")},
        {QStringLiteral("folder"), QStringLiteral("folder")},
        {QStringLiteral("globe"), QStringLiteral("applications-internet")},
        {QStringLiteral("tray.full"), QStringLiteral("mail-folder-inbox")},
        {QStringLiteral("bag"), QStringLiteral("system-software-install")},
        {QStringLiteral("arrow.down.circle"), QStringLiteral("folder-download")},
        {QStringLiteral("arrow.down.circle.fill"), QStringLiteral("folder-download")},
        {QStringLiteral("app.fill"), QStringLiteral("application-x-executable")},
        {QStringLiteral("app.dashed"), QStringLiteral("application-x-executable")},
        {QStringLiteral("envelope.badge"), QStringLiteral("mail-unread")},
        {QStringLiteral("chart.bar"), QStringLiteral("utilities-system-monitor")},
        {QStringLiteral("network"), QStringLiteral("network-wired")},
        {QStringLiteral("questionmark.bubble.fill"), QStringLiteral("dialog-question")},
        {QStringLiteral("hand.raised.fill"), QStringLiteral("dialog-warning")},
        {QStringLiteral("chevron.right"), QStringLiteral("go-next")},
        {QStringLiteral("chevron.left"), QStringLiteral("go-previous")},
        {QStringLiteral("wifi.slash"), QStringLiteral("network-offline")},
        {QStringLiteral("gearshape"), QStringLiteral("preferences-system")},
        {QStringLiteral("plus"), QStringLiteral("list-add")},
        {QStringLiteral("xmark"), QStringLiteral("window-close")},
        {QStringLiteral("info.circle"), QStringLiteral("dialog-information")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("dialog-warning")},
        {QStringLiteral("arrow.clockwise"), QStringLiteral("view-refresh")},
        {QStringLiteral("trash"), QStringLiteral("edit-delete")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("edit-copy")},
        {QStringLiteral("book"), QStringLiteral("help-contents")},
        {QStringLiteral("questionmark.circle"), QStringLiteral("help-browser")},
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("emblem-ok")},
    };
    return names;
}

// Each drawing works on a 24 by 24 grid; the painter is already scaled and has the pen set.
using Drawing = std::function<void(QPainter &, const QColor &)>;

void strokeChevron(QPainter &painter, bool right)
{
    const qreal x = right ? 9 : 15;
    const qreal tip = right ? 15 : 9;
    painter.drawPolyline(QPolygonF{QPointF(x, 5), QPointF(tip, 12), QPointF(x, 19)});
}

void bubble(QPainterPath &path, const QRectF &rect, bool tailLeft)
{
    path.addRoundedRect(rect, 3.5, 3.5);
    const qreal tailX = tailLeft ? rect.left() + 4 : rect.right() - 4;
    const qreal direction = tailLeft ? -1 : 1;
    path.moveTo(tailX - 2 * direction, rect.bottom() - 0.5);
    path.lineTo(tailX + 1.5 * direction, rect.bottom() + 3.5);
    path.lineTo(tailX + 2.5 * direction, rect.bottom() - 0.5);
}

const QHash<QString, Drawing> &drawings()
{
    static const QHash<QString, Drawing> table{
        {Icons::markSymbol,
         [](QPainter &p, const QColor &color) {
             const QPointF a(12, 4.5), b(4.5, 18.5), c(19.5, 18.5);
             auto pen = p.pen();
             pen.setStyle(Qt::DotLine);
             p.setPen(pen);
             p.drawPolygon(QPolygonF{a, b, c});
             p.setPen(Qt::NoPen);
             p.setBrush(color);
             for (const auto &point : {a, b, c})
                 p.drawEllipse(point, 3, 3);
         }},
        {QStringLiteral("bubble.left.and.bubble.right"),
         [](QPainter &p, const QColor &) {
             QPainterPath back;
             bubble(back, QRectF(9, 3, 12, 9), false);
             p.drawPath(back);
             QPainterPath front;
             bubble(front, QRectF(3, 9, 13, 9.5), true);
             p.setBrush(p.background());
             p.drawPath(front);
         }},
        {QStringLiteral("folder"),
         [](QPainter &p, const QColor &) {
             QPainterPath path;
             path.moveTo(3, 6.5);
             path.lineTo(9, 6.5);
             path.lineTo(11, 8.5);
             path.lineTo(21, 8.5);
             path.lineTo(21, 19);
             path.lineTo(3, 19);
             path.closeSubpath();
             p.drawPath(path);
             p.drawLine(QPointF(3, 11), QPointF(21, 11));
         }},
        {QStringLiteral("globe"),
         [](QPainter &p, const QColor &) {
             p.drawEllipse(QPointF(12, 12), 8.5, 8.5);
             p.drawEllipse(QPointF(12, 12), 3.8, 8.5);
             p.drawLine(QPointF(3.5, 12), QPointF(20.5, 12));
             p.drawLine(QPointF(5, 7.5), QPointF(19, 7.5));
             p.drawLine(QPointF(5, 16.5), QPointF(19, 16.5));
         }},
        {QStringLiteral("tray.full"),
         [](QPainter &p, const QColor &) {
             QPainterPath path;
             path.moveTo(3, 13);
             path.lineTo(8, 13);
             path.lineTo(9.5, 15.5);
             path.lineTo(14.5, 15.5);
             path.lineTo(16, 13);
             path.lineTo(21, 13);
             path.lineTo(21, 19.5);
             path.lineTo(3, 19.5);
             path.closeSubpath();
             p.drawPath(path);
             p.drawLine(QPointF(7, 5), QPointF(17, 5));
             p.drawLine(QPointF(6, 8), QPointF(18, 8));
             p.drawLine(QPointF(5, 11), QPointF(19, 11));
         }},
        {QStringLiteral("bag"),
         [](QPainter &p, const QColor &) {
             p.drawRoundedRect(QRectF(4, 8, 16, 12.5), 2.5, 2.5);
             p.drawArc(QRectF(8, 3.5, 8, 9), 0, 180 * 16);
         }},
        {QStringLiteral("arrow.down.circle"),
         [](QPainter &p, const QColor &) {
             p.drawEllipse(QPointF(12, 12), 8.5, 8.5);
             p.drawLine(QPointF(12, 7), QPointF(12, 16.5));
             p.drawPolyline(QPolygonF{QPointF(8, 12.5), QPointF(12, 16.5), QPointF(16, 12.5)});
         }},
        {QStringLiteral("arrow.down.circle.fill"),
         [](QPainter &p, const QColor &color) {
             p.setBrush(color);
             p.drawEllipse(QPointF(12, 12), 9, 9);
             // The arrow is cut out of the disc, so it shows whatever lies behind the icon.
             p.setCompositionMode(QPainter::CompositionMode_Clear);
             p.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
             p.drawLine(QPointF(12, 7), QPointF(12, 16.5));
             p.drawPolyline(QPolygonF{QPointF(8, 12.5), QPointF(12, 16.5), QPointF(16, 12.5)});
         }},
        {QStringLiteral("app.fill"),
         [](QPainter &p, const QColor &color) {
             p.setBrush(color);
             p.drawRoundedRect(QRectF(4, 4, 16, 16), 4.5, 4.5);
         }},
        {QStringLiteral("app.dashed"),
         [](QPainter &p, const QColor &) {
             auto pen = p.pen();
             pen.setStyle(Qt::DashLine);
             p.setPen(pen);
             p.drawRoundedRect(QRectF(4, 4, 16, 16), 4.5, 4.5);
         }},
        {QStringLiteral("envelope.badge"),
         [](QPainter &p, const QColor &color) {
             p.drawRoundedRect(QRectF(3, 7, 16, 12), 2, 2);
             p.drawPolyline(QPolygonF{QPointF(3.5, 8), QPointF(11, 13.5), QPointF(18.5, 8)});
             p.setPen(Qt::NoPen);
             p.setBrush(color);
             p.drawEllipse(QPointF(19, 6), 3.2, 3.2);
         }},
        {QStringLiteral("chart.bar"),
         [](QPainter &p, const QColor &color) {
             p.setPen(Qt::NoPen);
             p.setBrush(color);
             p.drawRoundedRect(QRectF(4, 12, 4, 8), 1, 1);
             p.drawRoundedRect(QRectF(10, 5, 4, 15), 1, 1);
             p.drawRoundedRect(QRectF(16, 9, 4, 11), 1, 1);
         }},
        {QStringLiteral("network"),
         [](QPainter &p, const QColor &) {
             p.drawRoundedRect(QRectF(9, 3, 6, 5), 1, 1);
             p.drawRoundedRect(QRectF(3, 16, 6, 5), 1, 1);
             p.drawRoundedRect(QRectF(15, 16, 6, 5), 1, 1);
             p.drawLine(QPointF(12, 8), QPointF(12, 12));
             p.drawPolyline(QPolygonF{QPointF(6, 16), QPointF(6, 12), QPointF(18, 12), QPointF(18, 16)});
         }},
        {QStringLiteral("questionmark.bubble.fill"),
         [](QPainter &p, const QColor &color) {
             QPainterPath path;
             bubble(path, QRectF(3, 3.5, 18, 14), true);
             p.setBrush(color);
             p.drawPath(path);
             auto font = p.font();
             font.setPixelSize(11);
             font.setBold(true);
             p.setFont(font);
             p.setPen(QApplication::palette().color(QPalette::Window));
             p.drawText(QRectF(3, 3.5, 18, 14), Qt::AlignCenter, QStringLiteral("?"));
         }},
        {QStringLiteral("hand.raised.fill"),
         [](QPainter &p, const QColor &color) {
             p.setPen(Qt::NoPen);
             p.setBrush(color);
             for (int finger = 0; finger < 4; ++finger)
                 p.drawRoundedRect(QRectF(6.5 + finger * 3.2, finger == 0 || finger == 3 ? 5 : 3, 2.6, 10), 1.3, 1.3);
             p.drawRoundedRect(QRectF(6.5, 10, 12.2, 11), 4, 4);
             p.save();
             p.translate(5.5, 15);
             p.rotate(-40);
             p.drawRoundedRect(QRectF(-1.3, -6, 2.8, 8), 1.4, 1.4);
             p.restore();
         }},
        {QStringLiteral("chevron.right"), [](QPainter &p, const QColor &) { strokeChevron(p, true); }},
        {QStringLiteral("chevron.left"), [](QPainter &p, const QColor &) { strokeChevron(p, false); }},
        {QStringLiteral("wifi.slash"),
         [](QPainter &p, const QColor &color) {
             p.drawArc(QRectF(3, 6, 18, 18), 45 * 16, 90 * 16);
             p.drawArc(QRectF(6.5, 9.5, 11, 11), 45 * 16, 90 * 16);
             p.setBrush(color);
             p.drawEllipse(QPointF(12, 18.5), 1.2, 1.2);
             p.drawLine(QPointF(4, 4), QPointF(20, 20));
         }},
        {QStringLiteral("gearshape"),
         [](QPainter &p, const QColor &color) {
             p.save();
             p.setPen(Qt::NoPen);
             p.setBrush(color);
             for (int tooth = 0; tooth < 8; ++tooth) {
                 p.save();
                 p.translate(12, 12);
                 p.rotate(tooth * 45);
                 p.drawRoundedRect(QRectF(-1.6, -9.5, 3.2, 5), 0.8, 0.8);
                 p.restore();
             }
             p.restore();
             p.drawEllipse(QPointF(12, 12), 6, 6);
             p.drawEllipse(QPointF(12, 12), 2.4, 2.4);
         }},
        {QStringLiteral("plus"),
         [](QPainter &p, const QColor &) {
             p.drawLine(QPointF(12, 5), QPointF(12, 19));
             p.drawLine(QPointF(5, 12), QPointF(19, 12));
         }},
        {QStringLiteral("xmark"),
         [](QPainter &p, const QColor &) {
             p.drawLine(QPointF(6, 6), QPointF(18, 18));
             p.drawLine(QPointF(18, 6), QPointF(6, 18));
         }},
        {QStringLiteral("info.circle"),
         [](QPainter &p, const QColor &color) {
             p.drawEllipse(QPointF(12, 12), 8.5, 8.5);
             p.drawLine(QPointF(12, 11), QPointF(12, 17));
             p.setBrush(color);
             p.drawEllipse(QPointF(12, 7.8), 0.8, 0.8);
         }},
        {QStringLiteral("exclamationmark.triangle.fill"),
         [](QPainter &p, const QColor &color) {
             p.setBrush(color);
             p.drawPolygon(QPolygonF{QPointF(12, 3.5), QPointF(21, 19.5), QPointF(3, 19.5)});
             p.setPen(QPen(QApplication::palette().color(QPalette::Window), 2, Qt::SolidLine, Qt::RoundCap));
             p.drawLine(QPointF(12, 9), QPointF(12, 14));
             p.drawPoint(QPointF(12, 17));
         }},
        {QStringLiteral("arrow.clockwise"),
         [](QPainter &p, const QColor &) {
             p.drawArc(QRectF(4.5, 4.5, 15, 15), 100 * 16, 290 * 16);
             p.drawPolyline(QPolygonF{QPointF(11, 1.8), QPointF(14, 4.6), QPointF(11, 7.4)});
         }},
        {QStringLiteral("trash"),
         [](QPainter &p, const QColor &) {
             p.drawLine(QPointF(4, 6.5), QPointF(20, 6.5));
             p.drawPolyline(QPolygonF{QPointF(9, 6.5), QPointF(9.5, 3.5), QPointF(14.5, 3.5), QPointF(15, 6.5)});
             p.drawPolyline(QPolygonF{QPointF(6, 6.5), QPointF(7, 20.5), QPointF(17, 20.5), QPointF(18, 6.5)});
         }},
        {QStringLiteral("doc.on.doc"),
         [](QPainter &p, const QColor &) {
             p.drawRoundedRect(QRectF(8, 3, 12, 14), 2, 2);
             p.drawPolyline(QPolygonF{QPointF(5, 7), QPointF(4, 7), QPointF(4, 21), QPointF(15, 21), QPointF(15, 20)});
         }},
        {QStringLiteral("book"),
         [](QPainter &p, const QColor &) {
             p.drawPolygon(QPolygonF{QPointF(12, 6), QPointF(4, 4), QPointF(4, 18), QPointF(12, 20)});
             p.drawPolygon(QPolygonF{QPointF(12, 6), QPointF(20, 4), QPointF(20, 18), QPointF(12, 20)});
         }},
        {QStringLiteral("questionmark.circle"),
         [](QPainter &p, const QColor &) {
             p.drawEllipse(QPointF(12, 12), 8.5, 8.5);
             auto font = p.font();
             font.setPixelSize(12);
             font.setBold(true);
             p.setFont(font);
             p.drawText(QRectF(3.5, 3.5, 17, 17), Qt::AlignCenter, QStringLiteral("?"));
         }},
        {QStringLiteral("terminal"),
         [](QPainter &p, const QColor &) {
             p.drawRoundedRect(QRectF(2.5, 4, 19, 16), 2.5, 2.5);
             p.drawPolyline(QPolygonF{QPointF(6.5, 9), QPointF(9.5, 12), QPointF(6.5, 15)});
             p.drawLine(QPointF(11.5, 15.5), QPointF(17, 15.5));
         }},
        {QStringLiteral("bolt.fill"),
         [](QPainter &p, const QColor &color) {
             p.setBrush(color);
             p.drawPolygon(QPolygonF{QPointF(14, 2.5), QPointF(5.5, 13.5), QPointF(11.5, 13.5), QPointF(10, 21.5),
                                     QPointF(18.5, 10.5), QPointF(12.5, 10.5)});
         }},
        {QStringLiteral("tray.full.fill"),
         [](QPainter &p, const QColor &color) {
             p.setBrush(color);
             p.drawPolygon(QPolygonF{QPointF(3, 13), QPointF(8.5, 13), QPointF(10, 16), QPointF(14, 16),
                                     QPointF(15.5, 13), QPointF(21, 13), QPointF(21, 20), QPointF(3, 20)});
             p.setBrush(Qt::NoBrush);
             p.drawLine(QPointF(7, 5), QPointF(17, 5));
             p.drawLine(QPointF(6, 9), QPointF(18, 9));
         }},
        {QStringLiteral("eye.slash"),
         [](QPainter &p, const QColor &) {
             QPainterPath eye;
             eye.moveTo(2.5, 12);
             eye.quadTo(12, 2, 21.5, 12);
             eye.quadTo(12, 22, 2.5, 12);
             p.drawPath(eye);
             p.drawEllipse(QPointF(12, 12), 3, 3);
             p.drawLine(QPointF(4, 20), QPointF(20, 4));
         }},
        {QStringLiteral("checkmark.shield.fill"),
         [](QPainter &p, const QColor &color) {
             p.setBrush(color);
             QPainterPath shield;
             shield.moveTo(12, 2.5);
             shield.lineTo(20, 5.5);
             shield.cubicTo(20, 14, 17, 18.5, 12, 21.5);
             shield.cubicTo(7, 18.5, 4, 14, 4, 5.5);
             shield.closeSubpath();
             p.drawPath(shield);
             p.setPen(
                 QPen(QApplication::palette().color(QPalette::Window), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
             p.drawPolyline(QPolygonF{QPointF(8.5, 12), QPointF(11, 14.5), QPointF(15.5, 9.5)});
         }},
        {QStringLiteral("exclamationmark.shield.fill"),
         [](QPainter &p, const QColor &color) {
             p.setBrush(color);
             QPainterPath shield;
             shield.moveTo(12, 2.5);
             shield.lineTo(20, 5.5);
             shield.cubicTo(20, 14, 17, 18.5, 12, 21.5);
             shield.cubicTo(7, 18.5, 4, 14, 4, 5.5);
             shield.closeSubpath();
             p.drawPath(shield);
             p.setPen(QPen(QApplication::palette().color(QPalette::Window), 2, Qt::SolidLine, Qt::RoundCap));
             p.drawLine(QPointF(12, 7.5), QPointF(12, 12.5));
             p.drawPoint(QPointF(12, 16));
         }},
        {QStringLiteral("arrow.up"),
         [](QPainter &p, const QColor &) {
             p.drawLine(QPointF(12, 20), QPointF(12, 4.5));
             p.drawPolyline(QPolygonF{QPointF(6, 10.5), QPointF(12, 4.5), QPointF(18, 10.5)});
         }},
        {QStringLiteral("doc.fill"),
         [](QPainter &p, const QColor &color) {
             p.setBrush(color);
             p.drawPolygon(QPolygonF{QPointF(5, 2.5), QPointF(14, 2.5), QPointF(19, 7.5), QPointF(19, 21.5),
                                     QPointF(5, 21.5)});
         }},
        {QStringLiteral("paperclip"),
         [](QPainter &p, const QColor &) {
             QPainterPath clip;
             clip.moveTo(15, 8);
             clip.lineTo(15, 17);
             clip.arcTo(QRectF(9, 14, 6, 6), 0, -180);
             clip.lineTo(9, 5.5);
             clip.arcTo(QRectF(9, 2.5, 9, 6), 180, -180);
             clip.lineTo(18, 17.5);
             clip.arcTo(QRectF(6, 11.5, 12, 10), 0, -180);
             clip.lineTo(6, 8);
             p.drawPath(clip);
         }},
        {QStringLiteral("photo"),
         [](QPainter &p, const QColor &) {
             p.drawRoundedRect(QRectF(3, 4.5, 18, 15), 2.5, 2.5);
             p.drawEllipse(QPointF(8.5, 9.5), 1.8, 1.8);
             p.drawPolyline(QPolygonF{QPointF(3.5, 17.5), QPointF(9.5, 12), QPointF(13, 15), QPointF(16, 12.5),
                                      QPointF(20.5, 16.5)});
         }},
        {QStringLiteral("photo.on.rectangle"),
         [](QPainter &p, const QColor &) {
             p.drawPolyline(QPolygonF{QPointF(3, 16), QPointF(3, 3.5), QPointF(17, 3.5)});
             p.drawRoundedRect(QRectF(6.5, 7, 15, 13), 2, 2);
             p.drawEllipse(QPointF(11, 11.5), 1.5, 1.5);
             p.drawPolyline(QPolygonF{QPointF(7, 18), QPointF(12, 14), QPointF(15, 16.5), QPointF(17.5, 14.5),
                                      QPointF(21, 17.5)});
         }},
        {QStringLiteral("folder.badge.gearshape"),
         [](QPainter &p, const QColor &) {
             p.drawPolyline(QPolygonF{QPointF(13, 19.5), QPointF(2.5, 19.5), QPointF(2.5, 4.5), QPointF(9, 4.5),
                                      QPointF(11, 7), QPointF(21.5, 7), QPointF(21.5, 12)});
             p.drawEllipse(QPointF(18, 17.5), 2, 2);
             for (int spoke = 0; spoke < 6; ++spoke) {
                 const QLineF ray = QLineF::fromPolar(4.5, spoke * 60).translated(18, 17.5);
                 p.drawLine(QLineF(ray.pointAt(0.65), ray.p2()));
             }
         }},
        {QStringLiteral("desktopcomputer"),
         [](QPainter &p, const QColor &) {
             p.drawRoundedRect(QRectF(2.5, 4, 19, 12.5), 1.5, 1.5);
             p.drawLine(QPointF(12, 16.5), QPointF(12, 20));
             p.drawLine(QPointF(8, 20.5), QPointF(16, 20.5));
         }},
        {QStringLiteral("pencil"),
         [](QPainter &p, const QColor &) {
             p.drawPolygon(QPolygonF{QPointF(4, 20), QPointF(5, 15.5), QPointF(16, 4.5), QPointF(19.5, 8),
                                     QPointF(8.5, 19)});
             p.drawLine(QPointF(13.5, 7), QPointF(17, 10.5));
         }},
        {QStringLiteral("checkmark.circle.fill"),
         [](QPainter &p, const QColor &color) {
             p.setBrush(color);
             p.drawEllipse(QPointF(12, 12), 8.5, 8.5);
             p.setPen(
                 QPen(QApplication::palette().color(QPalette::Window), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
             p.drawPolyline(QPolygonF{QPointF(8, 12.5), QPointF(11, 15.5), QPointF(16.5, 9)});
         }},
    };
    return table;
}

class SymbolEngine : public QIconEngine
{
public:
    // A valid `backdrop` fills a rounded square behind the drawing.
    SymbolEngine(QString name, QColor color, QColor backdrop = {})
        : m_name(std::move(name)), m_color(std::move(color)), m_backdrop(std::move(backdrop))
    {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        auto color = m_color.isValid() ? m_color : QApplication::palette().color(QPalette::WindowText);
        if (mode == QIcon::Disabled)
            color.setAlphaF(color.alphaF() * 0.4f);
        else if (mode == QIcon::Selected)
            color = QApplication::palette().color(QPalette::HighlightedText);

        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const qreal side = std::min(rect.width(), rect.height());
        painter->translate(rect.x() + (rect.width() - side) / 2.0, rect.y() + (rect.height() - side) / 2.0);
        painter->scale(side / 24.0, side / 24.0);
        if (m_backdrop.isValid()) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(m_backdrop);
            painter->drawRoundedRect(QRectF(0, 0, 24, 24), 6, 6);
        }
        painter->setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->setBrush(Qt::NoBrush);
        painter->setBackground(QApplication::palette().color(QPalette::Window));

        const auto drawing = drawings().value(m_name);
        if (drawing)
            drawing(*painter, color);
        else
            painter->drawEllipse(QPointF(12, 12), 7, 7);
        painter->restore();
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap image(size);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return image;
    }

    QIconEngine *clone() const override { return new SymbolEngine(m_name, m_color, m_backdrop); }
    QString key() const override { return QStringLiteral("QuillmarSymbol"); }
    QString iconName() override { return m_name; }

private:
    QString m_name;
    QColor m_color;
    QColor m_backdrop;
};
} // namespace

namespace Icons {
QIcon symbol(const QString &symbolName, const QColor &color)
{
    const auto name = freedesktopName(symbolName);
    if (!name.isEmpty() && QIcon::hasThemeIcon(name))
        return QIcon::fromTheme(name);
    return bundled(symbolName, color);
}

QIcon symbolOr(const QString &symbolName, const QString &freedesktopName)
{
    if (hasBundledDrawing(symbolName) || !Icons::freedesktopName(symbolName).isEmpty())
        return symbol(symbolName);
    return QIcon::fromTheme(freedesktopName);
}

QIcon bundled(const QString &symbolName, const QColor &color)
{
    return QIcon(new SymbolEngine(symbolName, color));
}

QIcon badged(const QString &symbolName, const QColor &color, const QColor &backdrop)
{
    return QIcon(new SymbolEngine(symbolName, color, backdrop));
}

QIcon themedOr(const QString &symbolName, const QIcon &fallback)
{
    const auto name = freedesktopName(symbolName);
    return name.isEmpty() ? fallback : QIcon::fromTheme(name, fallback);
}

QString freedesktopName(const QString &symbolName)
{
    return freedesktopNames().value(symbolName);
}

bool hasBundledDrawing(const QString &symbolName)
{
    return drawings().contains(symbolName);
}
} // namespace Icons
