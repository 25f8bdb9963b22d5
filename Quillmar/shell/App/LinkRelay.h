#pragma once

#include <QHash>
#include <QObject>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

// Keeps one windowed instance per user: the first launch listens on a local socket in the user's
// runtime folder, and a later launch hands its links (or, without links, a request for a window) to
// it and exits.
class LinkRelay : public QObject
{
    Q_OBJECT

public:
    // The links among process arguments: those of the schemes "quillmar" and "quillmar-host", as written.
    static QStringList linkArguments(const QStringList &arguments);
    // "<runtime folder>/Quillmar/links" (a private folder); empty when no private folder can be had.
    static QString defaultSocketPath();

    explicit LinkRelay(QString socketPath, QObject *parent = nullptr);
    ~LinkRelay() override;

    const QString &socketPath() const { return m_socketPath; }

    // Second launch: delivers the links to the running instance. False when none is listening.
    bool handOver(const QStringList &links, int timeoutMilliseconds = 3000);
    // First launch: listens, taking over a socket that a finished instance left behind.
    bool listen();
    bool isListening() const;

Q_SIGNALS:
    void linksReceived(const QStringList &links);
    // A later launch without links: the user asks for a window.
    void activationRequested();

private:
    void accept();
    void finish(QLocalSocket *socket);

    QString m_socketPath;
    QLocalServer *m_server = nullptr;
    QHash<QLocalSocket *, QByteArray> m_pending;
};
