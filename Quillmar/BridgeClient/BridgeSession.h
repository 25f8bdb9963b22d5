#pragma once

#include <QNetworkAccessManager>

// One HTTP session of a client: nothing is cached, and each request ends after the resource
// time-out however much data still flows.
class BridgeSession : public QNetworkAccessManager
{
    Q_OBJECT

public:
    BridgeSession(int resourceTimeoutSeconds, QObject *parent = nullptr);

    // Ends every request in flight with a cancellation failure; the session takes no new ones.
    void invalidateAndCancel();
    bool isInvalidated() const { return m_invalidated; }

    // Properties a reply carries to say why it ended early.
    static constexpr const char *resourceTimedOutProperty = "quillmarResourceTimedOut";
    static constexpr const char *invalidatedProperty = "quillmarSessionInvalidated";

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request,
                                 QIODevice *outgoingData = nullptr) override;

private:
    int m_resourceTimeoutSeconds;
    bool m_invalidated = false;
};
