#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

class BridgeClient;

// The details of one app of a bridge's store and the versions the bridge keeps of it: which one is chosen,
// and handing its versionID to the presenter. It sends nothing itself.
class AppStoreDetailsModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString selected READ selected WRITE setSelected NOTIFY selectedChanged)

public:
    using Action = std::function<void(const QString &versionID)>;

    AppStoreDetailsModel(BridgeClient *remote, QJsonObject app, bool iOS, Action action, QObject *parent = nullptr);

    BridgeClient *remote() const;
    const QJsonObject &app() const { return m_app; }
    bool iOS() const { return m_iOS; }
    const QString &selected() const { return m_selected; }
    void setSelected(const QString &versionID);

    QString text(QStringView key) const;
    // The app's versions, latest first; an app without any is its own single version.
    QList<QJsonObject> versions() const;
    // The chosen version; the first one when none matches.
    QJsonObject selectedVersion() const;
    // "<version> · Build <build>", with " (Latest)" on the first.
    QString versionLabel(int position) const;
    // The app's description, else "Developed in <project>.".
    QString description() const;
    // "Desktop app", or "iPhone / iPad".
    QString kindLine() const;
    // "<minimumSystemVersion> or later"; empty when the app names none.
    QString requirement() const;
    // When the chosen version was built; none when the record gives no number.
    std::optional<QDateTime> buildDate() const;
    // The chosen version is not the latest.
    bool showsDowngradeWarning() const;
    bool actionEnabled() const;
    // The chosen iOS version cannot be distributed: its reason.
    std::optional<QString> distributionNote() const;

    // When the sheet comes on screen: the latest version.
    void selectLatest();
    // The version button: a desktop app's sheet closes first, then the presenter hears the chosen version.
    void performAction();

Q_SIGNALS:
    void selectedChanged();
    void connectedChanged();
    void dismissRequested();

private:
    QPointer<BridgeClient> m_remote;
    QJsonObject m_app;
    bool m_iOS;
    Action m_action;
    QString m_selected;
};
