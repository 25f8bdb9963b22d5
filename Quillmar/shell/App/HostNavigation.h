#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <optional>

// The window names a "quillmar-host" link may carry.
const QSet<QString> &hostWindowNames();

// The window name of an accepted host link ("quillmar-host://downloads"), else none. Takes the link
// as written: the scheme and the name are compared case-sensitively, which a parsed URL (lower-cased)
// could no longer tell.
std::optional<QString> hostWindowID(const QString &link);

// The latest request of another program to show one of the host screens. Observers react to
// `revision`, so that asking twice for the same screen acts twice.
class HostNavigation : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString destination READ destination NOTIFY destinationChanged)
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)

public:
    static HostNavigation &shared();

    explicit HostNavigation(QObject *parent = nullptr);

    const QString &destination() const { return m_destination; }
    int revision() const { return m_revision; }

    // Sets the destination, then counts the request.
    void request(const QString &windowName);

Q_SIGNALS:
    void destinationChanged();
    void revisionChanged();

private:
    QString m_destination;
    int m_revision = 0;
};
