#include "CloudRelay/CloudConnectionModel.h"

#include "BridgeClient/Keychain.h"
#include "BridgeClient/Remote.h"
#include "CloudRelay/CloudRelay.h"
#include "CloudRelay/CloudStore.h"
#include "Core/Observable.h"
#include "Platform/SecretStore.h"
#include "Platform/UserDefaults.h"

#include <QLocale>
#include <algorithm>
#include <utility>

namespace {
const QString relayScheme = QStringLiteral("icloud://");

QCoro::Task<void> startConnection(QPointer<Remote> remote)
{
    try {
        co_await requireAlive(remote)->connectionDriver()->start();
    } catch (const CancellationError &) {
        throw;
    } catch (...) {
        // The relay status and the client's connection message show how it went.
    }
}
} // namespace

CloudConnectionModel::CloudConnectionModel(Remote *remote, CloudBridgeTransport *transport, QObject *parent)
    : QAbstractListModel(parent), m_remote(remote), m_transport(transport)
{
    // The flag may change in another window: every section follows it, and leaving the relay route
    // ends a relayed connection wherever the change was made.
    connect(&UserDefaults::standard(), &UserDefaults::changed, this, [this](const QString &key) {
        if (key != cloudClientConsentKey)
            return;
        if (!consent() && usesRelay())
            m_remote->resetConnection();
        emitRowsChanged(0, rowCount() - 1);
        Q_EMIT consentChanged();
    });
    connect(this, &CloudConnectionModel::relayStateChanged, this, &CloudConnectionModel::updateCurrentHost);
    // What the last search said of the relay server is stale once the client is connected through it.
    connect(this, &CloudConnectionModel::relayStateChanged, this, [this] {
        if (relayStatusIsGood())
            setMessage(QString());
    });
    // So is it once the relay settings name another server or role.
    connect(&this->transport(), &CloudBridgeTransport::accountChanged, this, [this] { setMessage(QString()); });
    if (!m_remote)
        return;
    m_currentEndpoint = connectedEndpoint();
    for (const auto signal : {&Remote::endpointChanged, &Remote::connectedChanged, &Remote::connectionWorkingChanged})
        connect(m_remote, signal, this, &CloudConnectionModel::relayStateChanged);
}

int CloudConnectionModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_hosts.size());
}

QVariant CloudConnectionModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const auto &host = m_hosts.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return host.name;
    case LastSeenRole:
        return lastSeenText(host.lastSeen);
    case CurrentRole:
        return isCurrentHost(host);
    default:
        return {};
    }
}

Qt::ItemFlags CloudConnectionModel::flags(const QModelIndex &index) const
{
    if (!index.isValid() || !canChooseHost())
        return Qt::ItemNeverHasChildren;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void CloudConnectionModel::emitRowsChanged(int first, int last, const QList<int> &roles)
{
    if (first <= last)
        Q_EMIT dataChanged(index(first), index(last), roles);
}

void CloudConnectionModel::applyHosts(const QList<CloudBridgeHost> &found)
{
    const auto rowOf = [](const QList<CloudBridgeHost> &hosts, const QString &id, qsizetype from = 0) {
        const auto held = std::find_if(hosts.cbegin() + from, hosts.cend(),
                                       [&id](const CloudBridgeHost &host) { return host.id == id; });
        return held == hosts.cend() ? -1 : int(held - hosts.cbegin());
    };
    for (auto row = int(m_hosts.size()) - 1; row >= 0; --row) {
        if (rowOf(found, m_hosts.at(row).id) >= 0)
            continue;
        beginRemoveRows({}, row, row);
        m_hosts.removeAt(row);
        endRemoveRows();
    }
    // The rows before `row` hold the hosts found before found[row], in their order.
    for (int row = 0; row < found.size();) {
        const auto &host = found.at(row);
        const auto held = rowOf(m_hosts, host.id, row);
        if (held < 0) {
            beginInsertRows({}, row, row);
            m_hosts.insert(row, host);
            endInsertRows();
        } else if (held == row + 1) {
            // The host here is the one out of place (a rename moved it down): it alone moves, to its place.
            const auto destination = std::min(rowOf(found, m_hosts.at(row).id) + 1, int(m_hosts.size()));
            beginMoveRows({}, row, row, {}, destination);
            m_hosts.move(row, destination - 1);
            endMoveRows();
            continue;
        } else if (held > row) {
            beginMoveRows({}, held, held, {}, row);
            m_hosts.move(held, row);
            endMoveRows();
        }
        if (m_hosts.at(row) != host) {
            m_hosts[row] = host;
            emitRowsChanged(row, row);
        }
        ++row;
    }
}

QString CloudConnectionModel::connectedEndpoint() const
{
    return m_remote && m_remote->connected() ? m_remote->endpoint() : QString();
}

void CloudConnectionModel::updateCurrentHost()
{
    const auto before = std::exchange(m_currentEndpoint, connectedEndpoint());
    if (before == m_currentEndpoint)
        return;
    for (int row = 0; row < m_hosts.size(); ++row) {
        const auto endpoint = relayScheme + m_hosts.at(row).id;
        if (endpoint == before || endpoint == m_currentEndpoint)
            emitRowsChanged(row, row, {CurrentRole});
    }
}

CloudBridgeTransport &CloudConnectionModel::transport() const
{
    return m_transport ? *m_transport : CloudBridgeTransport::shared();
}

bool CloudConnectionModel::consent() const
{
    return cloudClientConsentGiven();
}

void CloudConnectionModel::setConsent(bool consent)
{
    if (consent != this->consent())
        UserDefaults::standard().setBool(cloudClientConsentKey, consent);
}

void CloudConnectionModel::setWorking(bool working)
{
    assignProperty(this, m_working, working, &CloudConnectionModel::workingChanged);
}

void CloudConnectionModel::setMessage(const QString &message)
{
    assignProperty(this, m_message, message, &CloudConnectionModel::messageChanged);
}

QString CloudConnectionModel::searchTitle() const
{
    return m_working ? QStringLiteral("Checking the relay server…")
                     : QStringLiteral("Find my bridges on the relay server");
}

bool CloudConnectionModel::usesRelay() const
{
    return m_remote && cloudHostID(m_remote->endpoint()).has_value();
}

QString CloudConnectionModel::relayStatus() const
{
    if (!usesRelay())
        return {};
    if (m_remote->connected())
        return QStringLiteral("Connected through the relay");
    if (m_remote->connectionWorking())
        return QStringLiteral("Connecting through the relay…");
    return QStringLiteral("Relay host selected");
}

bool CloudConnectionModel::relayStatusIsGood() const
{
    return usesRelay() && m_remote->connected();
}

bool CloudConnectionModel::isCurrentHost(const CloudBridgeHost &host) const
{
    const auto endpoint = connectedEndpoint();
    return !endpoint.isEmpty() && endpoint == relayScheme + host.id;
}

QString CloudConnectionModel::lastSeenText(const QDateTime &lastSeen)
{
    return QStringLiteral("Last seen ") + QLocale().toString(lastSeen.toLocalTime(), QLocale::ShortFormat);
}

void CloudConnectionModel::findHosts()
{
    if (canSearch())
        detach(searchHosts());
}

QCoro::Task<void> CloudConnectionModel::searchHosts()
{
    QPointer<CloudConnectionModel> self(this);
    setWorking(true);
    auto &relay = transport();
    relay.reloadSettings();
    const auto store = relay.store();
    std::optional<QList<CloudBridgeHost>> found;
    std::exception_ptr failure;
    try {
        found = co_await relay.hosts();
    } catch (...) {
        failure = std::current_exception();
    }
    auto *model = requireAlive(self);
    if (found) {
        model->applyHosts(*found);
        QString message;
        if (found->isEmpty()) {
            message = QStringLiteral("No hosts found. Enable relay hosting on the host computer first.");
            // The embedded store holds this computer's own host only.
            if (!store->reachesOtherComputers())
                message += QStringLiteral(" To reach another computer, set the same relay server in Settings on "
                                          "both computers.");
        }
        model->setMessage(message);
    } else {
        // The hosts found before stay listed.
        model->setMessage(describeError(failure));
    }
    model->setWorking(false);
}

void CloudConnectionModel::connectThrough(const CloudBridgeHost &host)
{
    if (!m_remote || !canChooseHost())
        return;
    // Only a direct address is kept: moving from one host to another keeps the first one.
    if (!usesRelay())
        UserDefaults::standard().setString(m_remote->profileKey(directEndpointPrefix), m_remote->endpoint());
    m_remote->setEndpoint(relayScheme + host.id);
    m_remote->setMachineName(host.name);
    if (m_remote->token().isEmpty())
        m_remote->setToken(relayPlaceholderToken);
    detach(startConnection(m_remote));
}

void CloudConnectionModel::disconnectRelay()
{
    if (m_remote)
        m_remote->resetConnection();
}

void CloudConnectionModel::switchToDirect()
{
    if (!m_remote)
        return;
    const auto direct = UserDefaults::standard().string(m_remote->profileKey(directEndpointPrefix));
    m_remote->setEndpoint(direct.value_or(QStringLiteral("https://")));
    // The direct route then asks to pair, instead of being refused with the word that only the relay took;
    // the handshake through the relay stored it as the profile's secret too.
    if (m_remote->token() == relayPlaceholderToken)
        m_remote->setToken(QString());
    if (readKeychainItem(m_remote->profileID()) == relayPlaceholderToken)
        SecretStore::shared().remove(keychainService, m_remote->profileID());
}
