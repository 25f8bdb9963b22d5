#pragma once

#include <QObject>

// The application-wide setting this shell owns: whether a newly opened main window enters full
// screen ("openInFullScreen", false when absent). Creating it reads nothing.
class AppSettings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool openInFullScreen READ openInFullScreen WRITE setOpenInFullScreen NOTIFY openInFullScreenChanged)

public:
    static const QString openInFullScreenKey;

    explicit AppSettings(QObject *parent = nullptr);

    bool openInFullScreen() const;
    void setOpenInFullScreen(bool enabled);

Q_SIGNALS:
    void openInFullScreenChanged();
};
