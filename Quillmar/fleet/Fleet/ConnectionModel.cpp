#include "Fleet/ConnectionModel.h"

#include "BridgeClient/BridgeConnectionDriver.h"
#include "BridgeClient/Remote.h"
#include "CloudRelay/CloudConnectionModel.h"
#include "CloudRelay/CloudRelay.h"
#include "Core/Async.h"
#include "Core/ClientBuild.h"
#include "Core/Clock.h"
#include "Core/Observable.h"
#include "Fleet/RemotePairing.h"

#include <QTimer>

using namespace std::chrono_literals;

namespace {
const QString emDash = QStringLiteral("\u2014");

// Ends a screen's task: a failure other than a cancellation becomes the client's error.
void reportFailure(const QPointer<Remote> &remote, std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const CancellationError &) {
    } catch (...) {
        if (remote)
            remote->setError(describeError(std::current_exception()));
    }
}
} // namespace

ConnectionModel::ConnectionModel(Remote *remote, QObject *parent) : ConnectionModel(remote, Clock::system(), parent) {}

ConnectionModel::ConnectionModel(Remote *remote, Clock &clock, QObject *parent)
    : QObject(parent), m_remote(remote), m_clock(clock),
      m_countdown(clock.ticker(1s, this, [this] {
          // An expired card says so and no longer changes: the countdown ends rather than wake every second.
          updateCountdown(false);
          Q_EMIT pairingCardChanged();
      }))
{
    for (const auto signal : {&Remote::connectedChanged, &Remote::connectionWorkingChanged, &Remote::endpointChanged,
                              &Remote::tokenChanged})
        connect(remote, signal, this, &ConnectionModel::controlsChanged);
    for (const auto signal :
         {&Remote::connectedChanged, &Remote::connectionWorkingChanged, &Remote::connectionMessageChanged})
        connect(remote, signal, this, &ConnectionModel::offlineReasonChanged);
    connect(remote, &Remote::bridgeBuildChanged, this, &ConnectionModel::diagnosticsChanged);
    connect(remote, &Remote::pairingCodeChanged, this, &ConnectionModel::pairingCodeChanged);
    connect(remote, &Remote::pairingExpiresChanged, this, &ConnectionModel::pairingCodeChanged);
    connect(remote, &Remote::pairingCodeUsedChanged, this, &ConnectionModel::pairingCodeChanged);
    pairingCodeChanged();
}

ConnectionModel::~ConnectionModel() = default;

Remote *ConnectionModel::remote() const
{
    return m_remote;
}

// ---- Rules ----

QString ConnectionModel::filterPairingDigits(const QString &text)
{
    QString digits;
    for (const auto character : text) {
        if (character >= QLatin1Char('0') && character <= QLatin1Char('9'))
            digits.append(character);
        if (digits.size() == pairingCodeLength)
            break;
    }
    return digits;
}

bool ConnectionModel::canPair(const QString &pairingInput, bool connecting)
{
    return pairingInput.size() == pairingCodeLength && !connecting;
}

QString ConnectionModel::connectTitle(bool connecting, bool working, bool connected)
{
    if (connecting || working)
        return QStringLiteral("Connecting\u2026");
    return connected ? QStringLiteral("Connected") : QStringLiteral("Connect");
}

bool ConnectionModel::canConnect(bool connecting, bool working, bool connected)
{
    return !connecting && !working && !connected;
}

bool ConnectionModel::showsPairingCard(const QString &code, const QDateTime &expires)
{
    return !code.isEmpty() && expires.isValid();
}

ConnectionModel::PairingCardLines ConnectionModel::pairingCardLines(const QString &code, const QDateTime &expires,
                                                                    const QDateTime &now, bool used)
{
    if (used)
        return {QStringLiteral("Used"), std::nullopt};
    if (!(now < expires))
        return {QStringLiteral("Expired"), std::nullopt};
    const qint64 seconds = now.msecsTo(expires) / 1000;
    return {code, QStringLiteral("One use \u00b7 expires in %1 seconds").arg(seconds)};
}

QString ConnectionModel::sharedPairingText(const QString &endpoint, const QString &token)
{
    return QStringLiteral("Computer: ") + endpoint + QLatin1Char('\n') + QStringLiteral("Pairing token: ") + token;
}

QString ConnectionModel::shownAddress(const QString &endpoint, const QString &hostName)
{
    const auto host = cloudHostID(endpoint);
    if (!host)
        return endpoint;
    const auto name = hostName.trimmed();
    return QStringLiteral("Relay \u00b7 ") + (name.isEmpty() ? *host : name);
}

QString ConnectionModel::relayCaption(const QString &token)
{
    const auto caption = QStringLiteral("Use \u2018Switch to direct Tailscale connection\u2019 above for live browser "
                                        "control and downloads.");
    // The placeholder only lets a relay client start; it is no pairing.
    if (token.isEmpty() || token == relayPlaceholderToken)
        return caption + QStringLiteral(" After switching, pair this device with a 6-digit code.");
    return caption + QStringLiteral(" Your saved pairing token is retained.");
}

QString ConnectionModel::machineState(bool connected, const QString &token)
{
    if (connected)
        return QStringLiteral("Connected");
    return token.isEmpty() ? QStringLiteral("Offline / not paired") : QStringLiteral("Offline");
}

QString ConnectionModel::offlineReason(Remote &remote)
{
    if (remote.connected() || remote.connectionWorking() || remote.connectionMessage().isEmpty())
        return {};
    // A client the user disconnected, or whose address changed, says so too, but nothing went wrong.
    return remote.connectionDriver()->isWanted() ? remote.connectionMessage() : QString();
}

QString ConnectionModel::diagnosticsCaption(const QString &clientBuild, const QString &bridgeBuild)
{
    return QStringLiteral("Client build ") + clientBuild + QStringLiteral(" \u00b7 Bridge build ") + bridgeBuild;
}

// ---- State ----

QString ConnectionModel::connectTitle() const
{
    return m_remote ? connectTitle(m_connecting, m_remote->connectionWorking(), m_remote->connected()) : QString();
}

bool ConnectionModel::canConnect() const
{
    return m_remote && canConnect(m_connecting, m_remote->connectionWorking(), m_remote->connected());
}

bool ConnectionModel::showsDisconnect() const
{
    return m_remote && m_remote->connected();
}

bool ConnectionModel::canSaveSettings() const
{
    return m_remote && m_remote->connected();
}

bool ConnectionModel::usesRelay() const
{
    return m_remote && cloudHostID(m_remote->endpoint()).has_value();
}

QString ConnectionModel::offlineReason() const
{
    return m_remote ? offlineReason(*m_remote) : QString();
}

QString ConnectionModel::relayCaption() const
{
    return relayCaption(m_remote ? m_remote->token() : QString());
}

bool ConnectionModel::isThisComputer() const
{
    return m_remote && m_remote->isLocal();
}

QString ConnectionModel::diagnostics() const
{
    return diagnosticsCaption(clientBuild(), m_remote ? m_remote->bridgeBuild() : emDash);
}

bool ConnectionModel::showsPairingCard() const
{
    return showsPairingCard(m_cardCode, m_cardExpires);
}

ConnectionModel::PairingCardLines ConnectionModel::pairingCard() const
{
    return pairingCardLines(m_cardCode, m_cardExpires, m_clock.now(), m_remote && m_remote->pairingCodeUsed());
}

bool ConnectionModel::countsDown() const
{
    return m_countdown->isActive();
}

QString ConnectionModel::pairingDetails() const
{
    return m_remote ? sharedPairingText(m_remote->endpoint(), m_remote->token()) : QString();
}

void ConnectionModel::pairingCodeChanged()
{
    const auto code = m_remote ? m_remote->pairingCode() : QString();
    const auto expires = m_remote ? m_remote->pairingExpires() : QDateTime();
    const bool shown = showsPairingCard(code, expires);
    const bool renewed = shown && (code != m_cardCode || expires != m_cardExpires);
    m_cardCode = shown ? code : QString();
    m_cardExpires = shown ? expires : QDateTime();
    // The countdown restarts with every new code.
    updateCountdown(renewed);
    Q_EMIT pairingCardChanged();
}

void ConnectionModel::setCardWatched(bool watched)
{
    if (m_cardWatched == watched)
        return;
    m_cardWatched = watched;
    updateCountdown(false);
    // What the card says now, after the seconds it was not watched.
    if (watched)
        Q_EMIT pairingCardChanged();
}

void ConnectionModel::updateCountdown(bool restart)
{
    // Only a card that someone can see and whose code can still be used counts down: nothing else wakes.
    const bool ticks = m_cardWatched && !m_cardCode.isEmpty() && !(m_remote && m_remote->pairingCodeUsed()) &&
                       m_clock.now() < m_cardExpires;
    if (!ticks)
        m_countdown->stop();
    else if (restart || !m_countdown->isActive())
        m_countdown->start();
}

void ConnectionModel::setConnecting(bool connecting)
{
    if (assignProperty(this, m_connecting, connecting, &ConnectionModel::connectingChanged))
        Q_EMIT controlsChanged();
}

void ConnectionModel::setPairingInput(const QString &input)
{
    if (assignProperty(this, m_pairingInput, input, &ConnectionModel::pairingInputChanged))
        Q_EMIT controlsChanged();
}

// ---- Operations ----

void ConnectionModel::typePairingCode(const QString &text)
{
    setPairingInput(filterPairingDigits(text));
}

void ConnectionModel::pair()
{
    if (!m_remote || !canPair())
        return;
    setConnecting(true);
    auto run = [](QPointer<ConnectionModel> model, QPointer<Remote> remote, QString code) -> QCoro::Task<void> {
        try {
            co_await redeemPairingCode(remote, code);
            if (model)
                model->setPairingInput(QString());
        } catch (...) {
            reportFailure(remote, std::current_exception());
        }
        if (model)
            model->setConnecting(false);
    };
    detach(run(this, m_remote, m_pairingInput));
}

void ConnectionModel::connectBridge()
{
    if (!m_remote || !canConnect())
        return;
    setConnecting(true);
    auto run = [](QPointer<ConnectionModel> model, QPointer<Remote> remote) -> QCoro::Task<void> {
        try {
            co_await requireAlive(remote)->connectionDriver()->start();
        } catch (...) {
            reportFailure(remote, std::current_exception());
        }
        if (model)
            model->setConnecting(false);
    };
    detach(run(this, m_remote));
}

void ConnectionModel::disconnectBridge()
{
    if (m_remote)
        m_remote->resetConnection();
}

void ConnectionModel::generatePairingCode()
{
    if (!m_remote)
        return;
    QPointer<Remote> remote = m_remote;
    detach(m_remote->runReportingErrors([remote] { return startPairing(remote); }));
}

void ConnectionModel::saveBridgeSettings()
{
    if (!m_remote)
        return;
    QPointer<Remote> remote = m_remote;
    detach(m_remote->runReportingErrors([remote] { return ::saveBridgeSettings(remote); }));
}
