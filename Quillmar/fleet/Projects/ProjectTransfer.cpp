#include "Projects/ProjectTransfer.h"

#include "BridgeClient/BridgeClient.h"
#include "BridgeClient/BuildGate.h"
#include "Core/Clock.h"
#include "Core/Json.h"
#include "Projects/JsonBody.h"
#include "Projects/ProjectsState.h"
#include "Projects/TransferSettings.h"

#include <QHostAddress>
#include <QLocale>
#include <QUrl>
#include <QUuid>

namespace {
QString text(const QJsonObject &object, QStringView key)
{
    return jsonString(object, key).value_or(QString());
}

bool isLoopback(const QUrl &url)
{
    const auto host = url.host();
    return url.scheme() == QStringLiteral("http") &&
           (host == QStringLiteral("localhost") || QHostAddress(host).isLoopback());
}

// Bridge texts are shown as plain text, and a status only ever a short word.
QString shortened(QString status)
{
    return status.size() > 100 ? status.left(100) + QStringLiteral("\u2026") : status;
}
} // namespace

const QString ProjectTransfer::buildGateMessage =
    QStringLiteral("Update both host bridges to build 55 or newer before transferring projects.");
const QString ProjectTransfer::unreachableSourceMessage =
    QStringLiteral("The destination computer cannot reach this source: connect the source computer by its HTTPS "
                   "address, or move the project between two bridges on the same computer.");

std::shared_ptr<ProjectTransfer> ProjectTransfer::create(BridgeFleet &fleet, HostedProject source, Clock &clock)
{
    std::shared_ptr<ProjectTransfer> transfer(new ProjectTransfer(fleet, std::move(source), clock),
                                              [](ProjectTransfer *object) { object->deleteLater(); });
    transfer->applyDefaults();
    return transfer;
}

ProjectTransfer::ProjectTransfer(BridgeFleet &fleet, HostedProject source, Clock &clock)
    : m_fleet(&fleet), m_clock(clock), m_source(std::move(source)), m_group(TransferSettings::defaultGroup)
{
    connect(&fleet, &BridgeFleet::machinesChanged, this, &ProjectTransfer::changed);
    connect(&fleet, &BridgeFleet::profilesChanged, this, &ProjectTransfer::changed);
}

// ---- Form ----

void ProjectTransfer::applyDefaults()
{
    m_name = m_source.project.name;
    const auto group = m_source.project.group.value_or(QString());
    m_group = TransferSettings::groupNames.contains(group) ? group : TransferSettings::defaultGroup;
    m_target = TransferSettings::folderRoot + m_group + QLatin1Char('/') + m_name;
    touch();
}

void ProjectTransfer::updateTarget()
{
    const auto base =
        m_categoryPaths.contains(m_group) ? m_categoryPaths.value(m_group) : TransferSettings::folderRoot + m_group;
    m_target = base + QLatin1Char('/') + m_name;
}

void ProjectTransfer::setDestination(const QString &profileID)
{
    if (m_destination == profileID)
        return;
    m_destination = profileID;
    m_reviewed = false;
    touch();
    detach(loadDestinationFolders());
}

void ProjectTransfer::setGroup(const QString &group)
{
    if (m_group == group)
        return;
    m_group = group;
    m_reviewed = false;
    updateTarget();
    touch();
}

void ProjectTransfer::setName(const QString &name)
{
    if (m_name == name)
        return;
    m_name = name;
    m_reviewed = false;
    updateTarget();
    touch();
}

void ProjectTransfer::setTarget(const QString &target)
{
    if (m_target == target)
        return;
    m_target = target;
    m_reviewed = false;
    touch();
}

QList<MachineChoice> ProjectTransfer::destinationChoices() const
{
    return m_fleet ? machineChoices(*m_fleet, m_source.host) : QList<MachineChoice>{};
}

BridgeClient *ProjectTransfer::sourceClient() const
{
    return m_fleet ? m_fleet->client(m_source.host) : nullptr;
}

BridgeClient *ProjectTransfer::destinationClient() const
{
    if (!m_fleet || m_destination.isEmpty())
        return nullptr;
    const auto &profiles = m_fleet->profiles();
    const bool paired = std::any_of(profiles.cbegin(), profiles.cend(),
                                    [this](const BridgeProfile &profile) { return profile.id == m_destination; });
    return paired ? m_fleet->client(m_destination) : nullptr;
}

bool ProjectTransfer::canPreview() const
{
    const auto *destination = destinationClient();
    const auto *source = sourceClient();
    return !m_working && destination && destination->connected() && source && source->connected() &&
           !m_name.trimmed().isEmpty() && !m_target.isEmpty();
}

// ---- Review texts ----

QString ProjectTransfer::entriesLine() const
{
    const auto files = m_sourcePlan.value(QStringLiteral("files"));
    const auto count = jsonInteger(files);
    if (!count || !files.isDouble() || files.toDouble() != double(*count))
        return {};
    const auto bytes = m_sourcePlan.value(QStringLiteral("bytes"));
    const auto size = bytes.isDouble() ? qint64(bytes.toDouble()) : 0;
    return QStringLiteral("%1 entries \u00b7 %2")
        .arg(*count)
        .arg(QLocale().formattedDataSize(std::max<qint64>(size, 0), 2, QLocale::DataSizeSIFormat));
}

QStringList ProjectTransfer::excludedItems() const
{
    auto items = jsonStrings(m_sourcePlan, u"excluded");
    if (items.size() > 100)
        items.resize(100);
    return items;
}

int ProjectTransfer::excludedCount() const
{
    return int(jsonStrings(m_sourcePlan, u"excluded").size());
}

bool ProjectTransfer::sharedMode() const
{
    return text(m_destinationPlan, u"mode") == QStringLiteral("shared");
}

QString ProjectTransfer::startTitle() const
{
    return sharedMode() ? QStringLiteral("Register shared project on destination")
                        : QStringLiteral("Copy, verify and register project");
}

QString ProjectTransfer::progressLabel() const
{
    const auto status = text(m_job, u"status");
    return status.isEmpty() ? QStringLiteral("Preparing transfer\u2026") : shortened(status);
}

QString ProjectTransfer::closeTitle() const
{
    return text(m_job, u"status") == QStringLiteral("completed") ? QStringLiteral("Done") : QStringLiteral("Close");
}

bool ProjectTransfer::offersRegistrationRetry() const
{
    return text(m_job, u"status") == QStringLiteral("registration-pending");
}

// ---- Rules ----

bool ProjectTransfer::buildsAllowTransfer(const QString &sourceBuild, const QString &destinationBuild)
{
    return bridgeBuildAtLeast(sourceBuild, 55) && bridgeBuildAtLeast(destinationBuild, 55);
}

std::optional<QString> ProjectTransfer::sourceEndpointFor(const QString &source, const QString &destination)
{
    const QUrl sourceURL(source);
    if (sourceURL.scheme() == QStringLiteral("https") && !sourceURL.host().isEmpty())
        return source;
    if (isLoopback(sourceURL) && isLoopback(QUrl(destination)))
        return source;
    return std::nullopt;
}

QString ProjectTransfer::newRequestID()
{
    return QUuid::createUuid().toString(QUuid::Id128).toLower();
}

QString ProjectTransfer::jobPath(const QString &id)
{
    return QStringLiteral("/transfers?id=") + QString::fromLatin1(QUrl::toPercentEncoding(id));
}

// ---- Steps ----

void ProjectTransfer::fail(const QString &message)
{
    m_message = message;
    m_working = false;
    touch();
}

void ProjectTransfer::preview()
{
    auto *destination = destinationClient();
    if (!destination || m_working)
        return;
    m_working = true;
    m_message.clear();
    m_reviewed = false;
    touch();
    detach(runPreview(shared_from_this(), destination));
}

void ProjectTransfer::start()
{
    auto *destination = destinationClient();
    if (!destination || m_working)
        return;
    m_working = true;
    m_message.clear();
    touch();
    detach(runStart(shared_from_this(), destination));
}

void ProjectTransfer::retryRegistration()
{
    auto *destination = destinationClient();
    if (!destination || m_working)
        return;
    m_working = true;
    touch();
    detach(runRetry(shared_from_this(), destination));
}

QCoro::Task<void> ProjectTransfer::loadDestinationFolders()
{
    const auto remembered = m_destination;
    QPointer<BridgeClient> destination = destinationClient();
    if (!destination)
        co_return;
    QPointer<ProjectTransfer> self(this);
    QJsonObject reply;
    try {
        reply = co_await destination->request(QStringLiteral("/file-locations"));
    } catch (const std::exception &) {
        co_return; // the proposed folder stays as it is
    }
    if (!self || self->m_destination != remembered)
        co_return;
    QHash<QString, QString> paths;
    for (const auto &entry : jsonObjects(reply, u"folders"))
        paths.insert(text(entry, u"name"), text(entry, u"path"));
    self->m_categoryPaths = paths;
    self->updateTarget();
    self->touch();
}

QCoro::Task<void> ProjectTransfer::runPreview(std::shared_ptr<ProjectTransfer> self, QPointer<BridgeClient> destination)
{
    QPointer<BridgeClient> source = self->sourceClient();
    try {
        if (!source || !buildsAllowTransfer(source->bridgeBuild(), requireAlive(destination)->bridgeBuild()))
            throw QuillmarError(QStringLiteral("Quillmar"), 1, buildGateMessage);
        if (!sourceEndpointFor(source->endpoint(), destination->endpoint()))
            throw QuillmarError(QStringLiteral("Quillmar"), 1, unreachableSourceMessage);
        const auto plan = co_await source->request(QStringLiteral("/transfers"),
                                                   jsonBody("action", QStringLiteral("preview-source"), "project",
                                                            self->m_source.project.path, "group", self->m_group),
                                                   120.0);
        self->m_sourcePlan = plan;
        self->touch();
        const auto destinationPlan =
            co_await requireAlive(destination)
                ->request(QStringLiteral("/transfers"),
                          jsonBody("action", QStringLiteral("preview-destination"), "target", self->m_target,
                                   "sourceID", text(plan, u"id"), "sharedProbe", text(plan, u"sharedProbe")),
                          30.0);
        self->m_destinationPlan = destinationPlan;
        self->m_reviewed = true;
        self->m_working = false;
        self->touch();
    } catch (const CancellationError &) {
        self->fail(QString());
    } catch (const std::exception &error) {
        self->fail(describeError(error));
    }
}

QCoro::Task<void> ProjectTransfer::runStart(std::shared_ptr<ProjectTransfer> self, QPointer<BridgeClient> destination)
{
    const auto sourceID = text(self->m_sourcePlan, u"id");
    QPointer<BridgeClient> source = self->sourceClient();
    try {
        if (self->sharedMode()) {
            const auto job =
                co_await requireAlive(destination)
                    ->request(QStringLiteral("/transfers"),
                              jsonBody("action", QStringLiteral("register-shared"), "target", self->m_target,
                                       "sourceID", sourceID, "sharedProbe", text(self->m_sourcePlan, u"sharedProbe"),
                                       "name", self->m_name, "group", self->m_group),
                              120.0);
            self->m_job = job;
            co_await self->finishJob(destination);
            co_return;
        }
        const auto prepared = co_await requireAlive(source)->request(
            QStringLiteral("/transfers"), jsonBody("action", QStringLiteral("prepare"), "id", sourceID));
        co_await self->followSourceJob(source, sourceID, prepared);
        if (!self->m_working)
            co_return; // the source job ended without a snapshot
        co_await self->importOnDestination(source, destination, sourceID);
    } catch (const CancellationError &) {
        self->fail(QString());
    } catch (const std::exception &error) {
        self->fail(describeError(error));
    }
}

QCoro::Task<void> ProjectTransfer::followSourceJob(QPointer<BridgeClient> source, QString sourceID, QJsonObject reply)
{
    QPointer<ProjectTransfer> self(this);
    for (;;) {
        requireAlive(self)->m_job = reply;
        touch();
        const auto status = text(reply, u"status");
        if (status == QStringLiteral("ready"))
            co_return;
        if (status != QStringLiteral("preparing")) {
            auto message = text(reply, u"message");
            if (message.isEmpty())
                message = QStringLiteral("The source computer stopped preparing the project (status \u201c%1\u201d).")
                              .arg(shortened(status));
            fail(message);
            co_return;
        }
        co_await m_clock.sleep(pollInterval);
        reply = co_await requireAlive(source)->request(jobPath(sourceID));
    }
}

QCoro::Task<void> ProjectTransfer::importOnDestination(QPointer<BridgeClient> source,
                                                       QPointer<BridgeClient> destination, QString sourceID)
{
    const auto ticket = co_await requireAlive(source)->request(jobPath(sourceID) + QStringLiteral("&ticket=1"));
    const auto endpoint = sourceEndpointFor(requireAlive(source)->endpoint(), requireAlive(destination)->endpoint());
    if (!endpoint)
        throw QuillmarError(QStringLiteral("Quillmar"), 1, unreachableSourceMessage);
    const auto requestID = newRequestID();
    const auto job = co_await destination->request(QStringLiteral("/transfers"),
                                                   jsonBody("action", QStringLiteral("import"), "requestID", requestID,
                                                            "sourceEndpoint", *endpoint, "sourceID", sourceID, "ticket",
                                                            text(ticket, u"ticket"), "sha256", text(ticket, u"sha256"),
                                                            "target", m_target, "name", m_name, "group", m_group));
    co_await followDestinationJob(destination, requestID, job);
}

QCoro::Task<void> ProjectTransfer::followDestinationJob(QPointer<BridgeClient> destination, QString requestID,
                                                        QJsonObject reply)
{
    for (;;) {
        m_job = reply;
        touch();
        const auto status = text(reply, u"status");
        if (status != QStringLiteral("downloading") && status != QStringLiteral("verifying"))
            break;
        co_await m_clock.sleep(pollInterval);
        reply = co_await requireAlive(destination)->request(jobPath(requestID));
    }
    co_await finishJob(destination);
}

QCoro::Task<void> ProjectTransfer::finishJob(QPointer<BridgeClient> destination)
{
    m_message = text(m_job, u"message");
    m_reviewed = false;
    touch();
    try {
        co_await requireAlive(destination)->projects().loadProjects();
    } catch (const CancellationError &) {
        throw;
    } catch (const std::exception &error) {
        m_message = describeError(error);
    }
    m_working = false;
    touch();
}

QCoro::Task<void> ProjectTransfer::runRetry(std::shared_ptr<ProjectTransfer> self, QPointer<BridgeClient> destination)
{
    try {
        const auto job =
            co_await requireAlive(destination)
                ->request(QStringLiteral("/transfers"),
                          jsonBody("action", QStringLiteral("retry-registration"), "id", text(self->m_job, u"id")),
                          120.0);
        self->m_job = job;
        co_await self->finishJob(destination);
    } catch (const CancellationError &) {
        self->fail(QString());
    } catch (const std::exception &error) {
        self->fail(describeError(error));
    }
}
