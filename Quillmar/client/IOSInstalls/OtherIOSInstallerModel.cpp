#include "IOSInstalls/OtherIOSInstallerModel.h"

#include "BridgeClient/BridgeClient.h"
#include "BridgeClient/BuildGate.h"
#include "Core/Clock.h"
#include "Core/Json.h"
#include "Core/Observable.h"
#include "Core/QuillmarError.h"
#include "Platform/UserDefaults.h"

#include <QUuid>

namespace {
QString textOf(const QJsonObject &object, QStringView key)
{
    return jsonString(object, key).value_or(QString());
}

const QString interrupted = QStringLiteral(
    "Connection interrupted. Installation may still be running on the computer. Refresh its status before starting "
    "another install.");
} // namespace

QVariant JsonRowsModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const auto &object = at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return textOf(object, u"name");
    case ObjectRole:
        return object;
    case IdRole:
        return textOf(object, u"id");
    default:
        return {};
    }
}

void JsonRowsModel::setObjects(QList<QJsonObject> objects)
{
    syncRows(objects, [](const QJsonObject &object) { return textOf(object, u"id"); });
}

void JsonRowsModel::touchAll()
{
    if (rowCount() > 0)
        Q_EMIT dataChanged(index(0), index(rowCount() - 1));
}

OtherIOSInstallerModel::OtherIOSInstallerModel(BridgeClient *remote, Clock *clock, QObject *parent)
    : QObject(parent), m_remote(remote), m_clock(clock ? clock : &Clock::system()), m_jobs(new JsonRowsModel(this))
{
    Q_ASSERT(remote);
    connect(remote, &BridgeClient::connectedChanged, this, &OtherIOSInstallerModel::stateChanged);
    connect(remote, &BridgeClient::bridgeBuildChanged, this, &OtherIOSInstallerModel::stateChanged);
    connect(remote, &BridgeClient::machineNameChanged, this, &OtherIOSInstallerModel::stateChanged);
    connect(m_jobs, &QAbstractItemModel::dataChanged, this, &OtherIOSInstallerModel::stateChanged);
    connect(m_jobs, &QAbstractItemModel::rowsInserted, this, &OtherIOSInstallerModel::stateChanged);
    connect(m_jobs, &QAbstractItemModel::rowsRemoved, this, &OtherIOSInstallerModel::stateChanged);
    connect(m_jobs, &QAbstractItemModel::rowsMoved, this, &OtherIOSInstallerModel::stateChanged);
}

OtherIOSInstallerModel::~OtherIOSInstallerModel()
{
    m_poll.cancel();
}

BridgeClient *OtherIOSInstallerModel::remote() const
{
    return m_remote;
}

void OtherIOSInstallerModel::setProjectID(const QString &projectID)
{
    if (projectID == m_projectID)
        return;
    m_projectID = projectID;
    Q_EMIT projectIDChanged();
    setSelectedBuild({});
    setAllowReplace(false);
}

void OtherIOSInstallerModel::setArtifacts(const QList<BuildArtifact> &artifacts)
{
    const auto idsOf = [](const QList<BuildArtifact> &list) {
        QStringList ids;
        for (const auto &each : list)
            ids.append(each.id);
        return ids;
    };
    const bool idsChanged = idsOf(artifacts) != idsOf(m_artifacts);
    m_artifacts = artifacts;
    Q_EMIT artifactsChanged();
    if (idsChanged && !idsOf(artifacts).contains(m_selectedBuild))
        setSelectedBuild({});
    Q_EMIT stateChanged();
}

void OtherIOSInstallerModel::setSelectedBuild(const QString &id)
{
    if (assignProperty(this, m_selectedBuild, id, &OtherIOSInstallerModel::selectedBuildChanged)) {
        setAllowReplace(false);
        Q_EMIT stateChanged();
    }
}

void OtherIOSInstallerModel::setSelectedDevice(const QString &id)
{
    if (assignProperty(this, m_selectedDevice, id, &OtherIOSInstallerModel::selectedDeviceChanged)) {
        setAllowReplace(false);
        Q_EMIT stateChanged();
    }
}

void OtherIOSInstallerModel::setAllowReplace(bool allow)
{
    assignProperty(this, m_allowReplace, allow, &OtherIOSInstallerModel::allowReplaceChanged);
}

void OtherIOSInstallerModel::setMessage(const QString &message)
{
    assignProperty(this, m_message, message, &OtherIOSInstallerModel::messageChanged);
}

void OtherIOSInstallerModel::setLoading(bool loading)
{
    if (assignProperty(this, m_loading, loading, &OtherIOSInstallerModel::loadingChanged))
        Q_EMIT stateChanged();
}

void OtherIOSInstallerModel::setSubmitting(bool submitting)
{
    if (assignProperty(this, m_submitting, submitting, &OtherIOSInstallerModel::submittingChanged))
        Q_EMIT stateChanged();
}

bool OtherIOSInstallerModel::connected() const
{
    return m_remote && m_remote->connected();
}

bool OtherIOSInstallerModel::isSupported() const
{
    return m_remote && bridgeBuildAtLeast(m_remote->bridgeBuild(), installsBuild);
}

QList<BuildArtifact> OtherIOSInstallerModel::installableArtifacts() const
{
    QList<BuildArtifact> result;
    for (const auto &each : m_artifacts) {
        if ((each.kind == u"ios" || each.kind == u"ios-app") && each.iosDeviceBuild &&
            each.bundleIdentifier != companionBundle)
            result.append(each);
    }
    return result;
}

std::optional<BuildArtifact> OtherIOSInstallerModel::selectedArtifact() const
{
    if (m_selectedBuild.isEmpty())
        return std::nullopt;
    for (const auto &each : installableArtifacts()) {
        if (each.id == m_selectedBuild)
            return each;
    }
    return std::nullopt;
}

bool OtherIOSInstallerModel::isActive(const QString &status)
{
    return status == u"preparing" || status == u"installing" || status == u"verifying";
}

bool OtherIOSInstallerModel::selectedDeviceBusy() const
{
    for (const auto &job : m_jobs->rowValues()) {
        if (isActive(textOf(job, u"status")) && textOf(job, u"device") == m_selectedDevice)
            return true;
    }
    return false;
}

bool OtherIOSInstallerModel::canInstall() const
{
    return isSupported() && connected() && !m_submitting && selectedArtifact() && !m_selectedDevice.isEmpty() &&
           !selectedDeviceBusy();
}

bool OtherIOSInstallerModel::canRefresh() const
{
    return !m_loading && isSupported() && connected();
}

QString OtherIOSInstallerModel::introduction() const
{
    const auto name = m_remote ? m_remote->machineName() : QString();
    return QStringLiteral("Installs using devices paired with ") +
           (name.isEmpty() ? QStringLiteral("the selected bridge\u2019s computer") : name) +
           QStringLiteral(". The device tools, Developer Mode and a build signed for the device are required.");
}

QString OtherIOSInstallerModel::artifactLabel(const BuildArtifact &artifact)
{
    return artifact.name + QStringLiteral(" \u00b7 ") + artifact.version + QStringLiteral(" (") + artifact.build +
           QStringLiteral(") \u00b7 ") + artifact.path;
}

QString OtherIOSInstallerModel::deviceLabel(const QJsonObject &device)
{
    const auto name = textOf(device, u"name");
    return jsonBool(device, u"connected").value_or(false) ? name : name + QStringLiteral(" \u2014 not connected");
}

QString OtherIOSInstallerModel::jobTitle(const QJsonObject &job)
{
    return textOf(job, u"name") + QStringLiteral(" \u00b7 ") + textOf(job, u"version") +
           QStringLiteral(" \u00b7 Build ") + textOf(job, u"build");
}

QString OtherIOSInstallerModel::requestKey() const
{
    return QString(requestKeyPrefix) + (m_remote ? m_remote->profileID() : QString());
}

QCoro::Task<void> OtherIOSInstallerModel::refresh()
{
    return runRefresh(QPointer<OtherIOSInstallerModel>(this));
}

QCoro::Task<void> OtherIOSInstallerModel::loadJobs()
{
    return runLoadJobs(QPointer<OtherIOSInstallerModel>(this));
}

QCoro::Task<void> OtherIOSInstallerModel::submitInstall()
{
    return runSubmit(QPointer<OtherIOSInstallerModel>(this));
}

QCoro::Task<void> OtherIOSInstallerModel::runRefresh(QPointer<OtherIOSInstallerModel> self)
{
    if (!self || !self->m_remote || self->m_loading)
        co_return;
    self->setLoading(true);
    const QPointer<BridgeClient> remote = self->m_remote;
    std::optional<QJsonObject> health;
    QString failure;
    try {
        health = co_await remote->request(QStringLiteral("/health"));
    } catch (const std::exception &error) {
        failure = describeError(error);
    }
    if (!self || !remote)
        co_return;
    if (!health) {
        self->setMessage(failure);
        self->setLoading(false);
        co_return;
    }
    remote->setBridgeBuild(textOf(*health, u"build"));
    if (!self->isSupported()) {
        self->setLoading(false);
        co_return;
    }
    std::optional<QJsonObject> listed;
    try {
        listed = co_await remote->request(QStringLiteral("/ios/devices"), std::nullopt, 55);
    } catch (const std::exception &error) {
        failure = describeError(error);
    }
    if (!self)
        co_return;
    if (!listed) {
        self->setMessage(failure);
        self->setLoading(false);
        co_return;
    }
    self->m_devices = jsonObjects(*listed, u"devices");
    Q_EMIT self->devicesChanged();
    const auto &devices = self->m_devices;
    const bool kept = std::any_of(devices.cbegin(), devices.cend(), [&](const QJsonObject &device) {
        return textOf(device, u"id") == self->m_selectedDevice;
    });
    if (!kept || self->m_selectedDevice.isEmpty()) {
        QString choice;
        for (const auto &device : devices) {
            if (jsonBool(device, u"connected").value_or(false)) {
                choice = textOf(device, u"id");
                break;
            }
        }
        if (choice.isEmpty() && !devices.isEmpty())
            choice = textOf(devices.first(), u"id");
        if (!kept)
            self->setSelectedDevice(choice);
    }
    self->setMessage({});
    co_await runLoadJobs(self);
    if (self)
        self->setLoading(false);
}

QCoro::Task<void> OtherIOSInstallerModel::runLoadJobs(QPointer<OtherIOSInstallerModel> self)
{
    if (!self || !self->m_remote)
        co_return;
    const QPointer<BridgeClient> remote = self->m_remote;
    std::optional<QJsonObject> reply;
    try {
        reply = co_await remote->request(QStringLiteral("/ios/installs"), std::nullopt, 10);
    } catch (const std::exception &) {
    }
    if (!self)
        co_return;
    if (!reply) {
        const auto &jobs = self->m_jobs->rowValues();
        if (std::any_of(jobs.cbegin(), jobs.cend(),
                        [](const QJsonObject &job) { return isActive(textOf(job, u"status")); }))
            self->setMessage(interrupted);
        co_return;
    }
    const auto jobs = jsonObjects(*reply, u"jobs");
    self->m_jobs->setObjects(jobs);
    if (!self->m_requestID.isEmpty()) {
        for (const auto &job : jobs) {
            if (textOf(job, u"id") == self->m_requestID) {
                self->setMessage(textOf(job, u"message"));
                break;
            }
        }
    }
}

QCoro::Task<void> OtherIOSInstallerModel::runSubmit(QPointer<OtherIOSInstallerModel> self)
{
    if (!self || !self->m_remote || self->m_submitting || self->m_selectedBuild.isEmpty() ||
        self->m_selectedDevice.isEmpty())
        co_return;
    self->setSubmitting(true);
    self->m_requestID = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    // Stored first, so that a request whose reply is lost is still matched to its job.
    UserDefaults::standard().setString(self->requestKey(), self->m_requestID);
    const QJsonObject body{{"id", self->m_requestID},
                           {"project", self->m_projectID},
                           {"artifact", self->m_selectedBuild},
                           {"device", self->m_selectedDevice},
                           {"allowReplace", self->m_allowReplace}};
    const QPointer<BridgeClient> remote = self->m_remote;
    std::optional<QJsonObject> reply;
    QString failure;
    try {
        reply = co_await remote->request(QStringLiteral("/ios/installs"), body, 30);
    } catch (const std::exception &error) {
        failure = describeError(error);
    }
    if (!self)
        co_return;
    if (reply)
        self->setMessage(textOf(*reply, u"message"));
    else
        self->setMessage(QStringLiteral("Install request was not confirmed. Refresh status before retrying. ") +
                         failure);
    co_await runLoadJobs(self);
    if (self)
        self->setSubmitting(false);
}

void OtherIOSInstallerModel::startPolling()
{
    if (polling())
        return;
    const QPointer<OtherIOSInstallerModel> self(this);
    m_poll = TaskHandle::start([self](CancellationToken cancel) { return runPoll(self, std::move(cancel)); });
}

void OtherIOSInstallerModel::stopPolling()
{
    m_poll.cancel();
}

QCoro::Task<void> OtherIOSInstallerModel::runPoll(QPointer<OtherIOSInstallerModel> self, CancellationToken cancel)
{
    if (!self)
        co_return;
    self->m_requestID = UserDefaults::standard().string(self->requestKey()).value_or(QString()).toLower();
    co_await runRefresh(self);
    while (self && !cancel.isCancelled()) {
        co_await self->m_clock->sleep(pollInterval, cancel);
        if (!self || cancel.isCancelled())
            co_return;
        if (self->isSupported() && self->connected())
            co_await runLoadJobs(self);
    }
}
