#pragma once

#include <QObject>
#include <QString>

// The process-wide notice "quillmarInstallLinksChanged": a link was accepted for publication on the bridge of
// a profile, so every link list of that profile reads its bridge again at once.
class InstallLinksBus : public QObject
{
    Q_OBJECT

public:
    static constexpr QLatin1StringView noticeName{"quillmarInstallLinksChanged"};

    static InstallLinksBus &instance();
    static void post(const QString &profileID);

Q_SIGNALS:
    void linksChanged(const QString &profileID);

private:
    using QObject::QObject;
};
