#pragma once

#include "BridgeClient/BridgeReply.h"
#include "BridgeClient/BridgeURLRequest.h"
#include "Core/Async.h"

#include <QCoro/QCoroTask>
#include <QNetworkAccessManager>
#include <QPointer>

class QIODevice;

// One HTTP session of a client: nothing is cached, no redirect is followed, bodies come as sent (no
// compression), and no request outlives its resource time-out however much data still flows. Every
// request ends with its finished signal, even when the session goes away under it.
class BridgeSession : public QNetworkAccessManager
{
    Q_OBJECT

public:
    BridgeSession(int resourceTimeoutSeconds, QObject *parent = nullptr);
    ~BridgeSession() override;

    std::chrono::seconds resourceTimeout() const { return std::chrono::seconds(m_resourceTimeoutSeconds); }

    // Ends every request in flight with a cancellation failure; the session takes no new ones.
    void invalidateAndCancel();
    bool isInvalidated() const { return m_invalidated; }

    // Set on a reply that the session ended because it was invalidated.
    static constexpr const char *invalidatedProperty = "quillmarSessionInvalidated";

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request,
                                 QIODevice *outgoingData = nullptr) override;

private:
    int m_resourceTimeoutSeconds;
    bool m_invalidated = false;
};

// The one way a bridge request goes out. Sends it on the session and waits for the whole reply
// within the limits; the body is kept in the reply, or written to `sink` as it arrives (the caller
// keeps the sink open until the task ends). Returns a whole reply of any status but a redirect;
// throws RequestFailed when no whole reply came, and CancellationError when `cancel` fires or the
// session goes away first.
QCoro::Task<BridgeReply> sendRequest(QPointer<BridgeSession> session, BridgeURLRequest request, ReplyLimits limits,
                                     CancellationToken cancel = {}, QIODevice *sink = nullptr);
