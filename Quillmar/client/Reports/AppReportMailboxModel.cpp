#include "Reports/AppReportMailboxModel.h"

#include "BridgeClient/BridgeClient.h"
#include "Core/Clock.h"
#include "Core/Json.h"
#include "Core/QuillmarError.h"
#include "Projects/ProjectsState.h"

#include <QSet>
#include <QUrl>
#include <algorithm>

namespace {
const QString mailboxPath = QStringLiteral("/diagnostics/apps");

QString text(const QJsonObject &object, QStringView key)
{
    return jsonString(object, key).value_or(QString());
}

QString withQuery(const QString &path, const QString &key, const QString &value)
{
    return path + QLatin1Char('?') + key + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value));
}
} // namespace

const QString AppReportMailboxModel::savedMessage =
    QStringLiteral("Routing saved. Existing unforwarded reports will follow this route.");

AppReportMailboxModel::AppReportMailboxModel(BridgeClient *remote, QObject *parent)
    : QObject(parent), m_remote(remote), m_reports(this)
{}

AppReportMailboxModel::~AppReportMailboxModel()
{
    m_reloading.cancel();
}

BridgeClient *AppReportMailboxModel::remote() const
{
    return m_remote;
}

QList<QPair<QString, QString>> AppReportMailboxModel::projectChoices() const
{
    QList<QPair<QString, QString>> choices;
    if (!m_remote)
        return choices;
    for (const auto &project : m_remote->projects().projects()) {
        if (project.kind != QLatin1String("desktop"))
            choices.append({project.name, project.path});
    }
    return choices;
}

QString AppReportMailboxModel::reportsHeader() const
{
    return QStringLiteral("Received reports \u00b7 ") + QString::number(m_reports.rowCount());
}

void AppReportMailboxModel::setMessage(const QString &message)
{
    if (m_message == message)
        return;
    m_message = message;
    Q_EMIT changed();
}

void AppReportMailboxModel::setLoading(bool loading)
{
    if (m_loading == loading)
        return;
    m_loading = loading;
    Q_EMIT changed();
}

void AppReportMailboxModel::setApp(const QString &app)
{
    if (m_app == app)
        return;
    m_app = app;
    Q_EMIT changed();
    const auto route = std::find_if(m_routes.cbegin(), m_routes.cend(),
                                    [&](const QJsonObject &each) { return text(each, u"app") == app; });
    if (route == m_routes.cend())
        return;
    const auto automatic = jsonBool(*route, u"automatic").value_or(false);
    const auto thread = text(*route, u"thread");
    setProject(text(*route, u"project"));
    setThread(thread);
    setAutomatic(automatic);
}

void AppReportMailboxModel::setProject(const QString &project)
{
    if (m_project == project)
        return;
    m_project = project;
    Q_EMIT changed();
    detach(loadChats());
}

void AppReportMailboxModel::setThread(const QString &thread)
{
    if (m_thread == thread)
        return;
    m_thread = thread;
    if (thread.isEmpty())
        m_automatic = false;
    Q_EMIT changed();
}

void AppReportMailboxModel::setAutomatic(bool automatic)
{
    // The switch means nothing without a review chat.
    automatic = automatic && !m_thread.isEmpty();
    if (m_automatic == automatic)
        return;
    m_automatic = automatic;
    Q_EMIT changed();
}

QCoro::Task<void> AppReportMailboxModel::load()
{
    if (m_loading || !m_remote)
        co_return;
    QPointer<AppReportMailboxModel> self(this);
    setLoading(true);
    try {
        const auto reply = co_await m_remote->request(mailboxPath);
        requireAlive(self);
        const auto reports = jsonObjects(reply, u"reports");
        auto routes = jsonObjects(reply, u"routes");
        QSet<QString> routed;
        for (const auto &route : routes)
            routed.insert(text(route, u"app"));
        QStringList unrouted;
        for (const auto &report : reports) {
            const auto app = text(report, u"app");
            if (!routed.contains(app) && !unrouted.contains(app))
                unrouted.append(app);
        }
        std::sort(unrouted.begin(), unrouted.end());
        for (const auto &app : unrouted)
            routes.append(QJsonObject{{QStringLiteral("app"), app}});
        m_reports.setReports(reports);
        m_routes = routes;
        m_message.clear();
        setLoading(false);
        Q_EMIT changed();
    } catch (const CancellationError &) {
        throw;
    } catch (const std::exception &error) {
        requireAlive(self);
        m_message = describeError(error);
        setLoading(false);
        Q_EMIT changed();
    }
}

QCoro::Task<void> AppReportMailboxModel::saveRouting()
{
    if (!m_remote)
        co_return;
    QPointer<AppReportMailboxModel> self(this);
    const QJsonObject body{{QStringLiteral("action"), QStringLiteral("route")},
                           {QStringLiteral("app"), m_app},
                           {QStringLiteral("project"), m_project},
                           {QStringLiteral("thread"), m_thread},
                           {QStringLiteral("automatic"), m_automatic && !m_thread.isEmpty()}};
    try {
        co_await m_remote->request(mailboxPath, body);
    } catch (const CancellationError &) {
        throw;
    } catch (const std::exception &error) {
        requireAlive(self)->setMessage(describeError(error));
        co_return;
    }
    co_await requireAlive(self)->load();
    requireAlive(self)->setMessage(savedMessage);
}

QCoro::Task<void> AppReportMailboxModel::loadChats()
{
    if (m_project.isEmpty()) {
        m_chats.clear();
        Q_EMIT changed();
        co_return;
    }
    if (!m_remote)
        co_return;
    QPointer<AppReportMailboxModel> self(this);
    const auto asked = m_project;
    try {
        const auto reply = co_await m_remote->request(withQuery(
            QStringLiteral("/project-threads"), QStringLiteral("project"), QStringLiteral("folder:") + asked));
        requireAlive(self);
        if (m_project != asked)
            co_return;
        m_chats = jsonObjects(reply, u"data");
        const bool known = std::any_of(m_chats.cbegin(), m_chats.cend(),
                                       [this](const QJsonObject &chat) { return text(chat, u"id") == m_thread; });
        Q_EMIT changed();
        if (!known)
            setThread(QString());
    } catch (const CancellationError &) {
        throw;
    } catch (const std::exception &error) {
        requireAlive(self);
        if (m_project != asked)
            co_return;
        // A chat list of another project must not stay choosable for this one.
        m_chats.clear();
        setThread(QString());
        m_message = describeError(error);
        Q_EMIT changed();
    }
}

void AppReportMailboxModel::setExpanded(const QString &id, bool expanded)
{
    m_reports.setExpanded(id, expanded);
    const auto row = m_reports.rowOf(id);
    if (expanded && row >= 0 && m_reports.rows().at(row).detail.isEmpty())
        detach(loadDetail(id));
}

QCoro::Task<void> AppReportMailboxModel::loadDetail(QString id)
{
    if (!m_remote)
        co_return;
    QPointer<AppReportMailboxModel> self(this);
    try {
        const auto reply = co_await m_remote->request(withQuery(mailboxPath, QStringLiteral("report"), id));
        requireAlive(self)->m_reports.setDetail(id, text(reply, u"detail"), false);
    } catch (const CancellationError &) {
        throw;
    } catch (const std::exception &error) {
        requireAlive(self)->m_reports.setDetail(id, describeError(error), true);
    }
}

void AppReportMailboxModel::startReloading(Clock &clock)
{
    m_reloading.cancel();
    QPointer<AppReportMailboxModel> self(this);
    m_reloading = TaskHandle::start([self, &clock](CancellationToken token) -> QCoro::Task<void> {
        co_await requireAlive(self)->load();
        while (!token.isCancelled()) {
            co_await clock.sleep(reloadInterval, token);
            auto *model = requireAlive(self);
            if (model->m_remote && model->m_remote->connected())
                co_await model->load();
        }
    });
}

void AppReportMailboxModel::stopReloading()
{
    m_reloading.cancel();
}
