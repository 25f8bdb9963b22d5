#pragma once

#include "Core/Async.h"

#include <QImage>
#include <QJsonObject>
#include <QObject>
#include <QString>

class BridgeLink;

// The live view of a host computer's window that one bridge sends: the last window image, its aspect,
// the frame that later actions aim at, and the project and chat the browser view works in.
class DesktopState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QImage desktopImage READ desktopImage NOTIFY desktopImageChanged)
    Q_PROPERTY(double desktopAspect READ desktopAspect NOTIFY desktopAspectChanged)
    Q_PROPERTY(QString browserProject READ browserProject WRITE setBrowserProject NOTIFY browserProjectChanged)
    Q_PROPERTY(QString browserThread READ browserThread WRITE setBrowserThread NOTIFY browserThreadChanged)

public:
    explicit DesktopState(BridgeLink &link) : m_link(link) {}

    // Null until the first window image arrives.
    const QImage &desktopImage() const { return m_desktopImage; }
    double desktopAspect() const { return m_desktopAspect; }
    const QJsonObject &desktopFrame() const { return m_desktopFrame; }
    // A new window image with its width / height and the frame of the window it shows.
    void showWindow(const QImage &image, double aspect, const QJsonObject &frame);

    const QString &browserProject() const { return m_browserProject; }
    void setBrowserProject(const QString &project);
    const QString &browserThread() const { return m_browserThread; }
    void setBrowserThread(const QString &thread);

    // Sends a desktop action ("/desktop"), aimed at the shown window unless it names its own frame. Any
    // action but a screenshot is followed by one, to show what it did. Cancelling abandons the request.
    QCoro::Task<void> desktop(QJsonObject action, CancellationToken cancel = {});

Q_SIGNALS:
    void desktopImageChanged();
    void desktopAspectChanged();
    void browserProjectChanged();
    void browserThreadChanged();

private:
    BridgeLink &m_link;
    QImage m_desktopImage;
    double m_desktopAspect = 1.5;
    QJsonObject m_desktopFrame;
    QString m_browserProject;
    QString m_browserThread;
};
