#include "DesktopControl/BrowserViewModel.h"

#include "BridgeClient/BridgeClient.h"
#include "Chats/ChatsState.h"
#include "Core/Clock.h"
#include "Core/Observable.h"
#include "Core/QuillmarError.h"
#include "DesktopControl/DesktopState.h"
#include "Platform/DesktopSystem.h"
#include "Projects/ProjectsState.h"

#include <QDesktopServices>
#include <algorithm>

const QStringList BrowserViewModel::keyLabels = {QStringLiteral("Select all"), QStringLiteral("Tab"),
                                                 QStringLiteral("Up"),         QStringLiteral("Down"),
                                                 QStringLiteral("Return"),     QStringLiteral("Escape"),
                                                 QStringLiteral("Delete")};
const QString BrowserViewModel::filledNotice =
    QStringLiteral("Login fields filled. Check the live view, then press Return when ready to sign in.");

namespace {
QString openInDefaultBrowser(const QUrl &url)
{
    if (!hasSchemeHandler(url.scheme()))
        return QStringLiteral("No web browser is set up on this device.");
    if (!QDesktopServices::openUrl(url))
        return QStringLiteral("The web browser could not be opened.");
    return {};
}
} // namespace

QVariant BrowserProjectList::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const auto &entry = rowValues().at(index.row());
    if (role == Qt::DisplayRole)
        return entry.label;
    if (role == ProjectIDRole)
        return entry.id;
    return {};
}

void BrowserProjectList::setProjects(const QList<Project> &projects)
{
    QList<BrowserProjectEntry> wanted{{QString(), QStringLiteral("Choose a project")}};
    for (const auto &project : projects) {
        // A second entry of the same id could not be told apart; the first one stands.
        if (std::none_of(wanted.begin(), wanted.end(), [&](const auto &entry) { return entry.id == project.id; }))
            wanted.append({project.id, BrowserViewModel::projectLabel(project)});
    }
    syncRows(wanted, [](const BrowserProjectEntry &entry) { return entry.id; });
}

int BrowserProjectList::rowOf(const QString &projectID) const
{
    const auto &rows = rowValues();
    for (int row = 0; row < rows.size(); ++row) {
        if (rows.at(row).id == projectID)
            return row;
    }
    return 0;
}

BrowserViewModel::BrowserViewModel(BridgeClient *remote, Clock *clock, QObject *parent)
    : QObject(parent), m_remote(remote), m_clock(clock ? clock : &Clock::system()),
      m_projectList(new BrowserProjectList(this))
{
    openExternal = openInDefaultBrowser;
    if (!remote) {
        m_projectList->setProjects({});
        return;
    }
    m_projectList->setProjects(remote->projects().projects());
    connect(&remote->projects(), &ProjectsState::projectsChanged, m_projectList,
            [this] { m_projectList->setProjects(m_remote->projects().projects()); });
    auto &desktop = remote->desktop();
    connect(&desktop, &DesktopState::desktopImageChanged, this, &BrowserViewModel::enablingChanged);
    connect(&desktop, &DesktopState::browserThreadChanged, this, &BrowserViewModel::enablingChanged);
    connect(&desktop, &DesktopState::browserProjectChanged, this, &BrowserViewModel::selectedProjectIDChanged);
    connect(&remote->projects(), &ProjectsState::projectsChanged, this, &BrowserViewModel::selectedProjectIDChanged);
    for (auto signal : {&BrowserViewModel::workingChanged, &BrowserViewModel::urlChanged, &BrowserViewModel::textChanged})
        connect(this, signal, this, &BrowserViewModel::enablingChanged);
}

BridgeClient *BrowserViewModel::remote() const
{
    return m_remote;
}

BrowserViewModel::~BrowserViewModel()
{
    m_liveTask.cancel();
}

void BrowserViewModel::setUrl(const QString &url)
{
    assignProperty(this, m_url, url, &BrowserViewModel::urlChanged);
}

void BrowserViewModel::setText(const QString &text)
{
    assignProperty(this, m_text, text, &BrowserViewModel::textChanged);
}

void BrowserViewModel::setWorking(bool working)
{
    assignProperty(this, m_working, working, &BrowserViewModel::workingChanged);
}

void BrowserViewModel::setNotice(const QString &notice)
{
    assignProperty(this, m_notice, notice, &BrowserViewModel::noticeChanged);
}

void BrowserViewModel::setLive(bool live)
{
    if (assignProperty(this, m_live, live, &BrowserViewModel::liveChanged))
        restartLiveLoop();
}

void BrowserViewModel::setLogin(bool login)
{
    assignProperty(this, m_login, login, &BrowserViewModel::loginChanged);
}

void BrowserViewModel::setSceneActive(bool active)
{
    if (m_sceneActive != active) {
        m_sceneActive = active;
        restartLiveLoop();
    }
}

QString BrowserViewModel::projectLabel(const Project &project)
{
    QStringList parts;
    if (project.group && !project.group->isEmpty())
        parts << *project.group;
    if (!project.name.isEmpty())
        parts << project.name;
    return parts.join(QStringLiteral(" / "));
}

QString BrowserViewModel::shownProjectID(const QString &selected, const QList<Project> &projects,
                                         const QString &browserProject)
{
    if (!selected.isEmpty())
        return selected;
    const auto found = std::find_if(projects.begin(), projects.end(),
                                    [&](const Project &project) { return project.name == browserProject; });
    return found == projects.end() ? QString() : found->id;
}

QString BrowserViewModel::shownProjectID() const
{
    if (!m_remote)
        return m_selectedProjectID;
    return shownProjectID(m_selectedProjectID, m_remote->projects().projects(), m_remote->desktop().browserProject());
}

QSizeF BrowserViewModel::imageFit(QSizeF area, double aspect)
{
    if (!(aspect > 0))
        return {};
    const double width = std::min(area.height() * aspect, area.width());
    return {width, width / aspect};
}

std::optional<QPointF> BrowserViewModel::tapFraction(QPointF tap, QSizeF shown)
{
    if (!(shown.width() > 0) || !(shown.height() > 0))
        return std::nullopt;
    return QPointF(tap.x() / shown.width(), tap.y() / shown.height());
}

bool BrowserViewModel::isWebAddress(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    const auto scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty() && url.userName().isEmpty() && url.password().isEmpty();
}

QString BrowserViewModel::loginHost(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    return parsed.isValid() && !parsed.host().isEmpty() ? parsed.host() : url;
}

bool BrowserViewModel::canOpenURL() const
{
    return !m_url.isEmpty() && m_remote && !m_remote->desktop().browserThread().isEmpty() && !m_working;
}

bool BrowserViewModel::canOpenInWebBrowser() const
{
    return !m_url.isEmpty() && !m_working;
}

bool BrowserViewModel::inputEnabled() const
{
    return m_remote && !m_remote->desktop().desktopImage().isNull() && !m_working;
}

void BrowserViewModel::selectProject(const QString &projectID)
{
    if (m_selectedProjectID != projectID) {
        m_selectedProjectID = projectID;
        Q_EMIT selectedProjectIDChanged();
    }
    if (m_working || !m_remote)
        return;
    const auto &projects = m_remote->projects().projects();
    const auto found = std::find_if(projects.begin(), projects.end(),
                                    [&](const Project &project) { return project.id == projectID; });
    auto &desktop = m_remote->desktop();
    if (found == projects.end()) {
        desktop.setBrowserThread(QString());
        desktop.setBrowserProject(QString());
        return;
    }
    Q_EMIT editingEnded();
    setLive(false);
    setWorking(true);
    setNotice(QString());
    desktop.setBrowserThread(QString());
    desktop.setBrowserProject(found->name);
    detach(openBrowser(*found));
}

QCoro::Task<void> BrowserViewModel::openBrowser(Project project)
{
    QPointer<BrowserViewModel> self(this);
    QPointer<BridgeClient> remote = m_remote;
    QString failure;
    try {
        auto page = co_await requireAlive(remote)->chats().loadProjectThreads(project);
        auto &chats = requireAlive(remote)->chats();
        std::stable_sort(page.chats.begin(), page.chats.end(),
                         [&chats](const Chat &a, const Chat &b) { return chats.chatSortsBefore(a, b); });
        if (!page.chats.isEmpty()) {
            remote->desktop().setBrowserThread(page.chats.first().id);
        } else {
            co_await remote->chats().createChat(project);
            const auto &selected = requireAlive(remote)->chats().selected();
            remote->desktop().setBrowserThread(selected ? selected->id : QString());
        }
        QJsonObject body{{QStringLiteral("action"), QStringLiteral("browser-open")},
                         {QStringLiteral("threadId"), remote->desktop().browserThread()}};
        co_await requireAlive(remote)->desktop().desktop(body);
    } catch (const CancellationError &) {
        failure = QString();
    } catch (const std::exception &error) {
        failure = describeError(error);
    }
    if (self) {
        if (!failure.isEmpty())
            self->setNotice(failure);
        self->setWorking(false);
    }
}

void BrowserViewModel::openURL(bool newTab)
{
    Q_EMIT editingEnded();
    send({{QStringLiteral("action"), QStringLiteral("browser-url")},
          {QStringLiteral("threadId"), m_remote ? m_remote->desktop().browserThread() : QString()},
          {QStringLiteral("url"), m_url.trimmed()},
          {QStringLiteral("newTab"), newTab}});
}

void BrowserViewModel::openInWebBrowser()
{
    Q_EMIT editingEnded();
    const auto address = m_url.trimmed();
    if (!isWebAddress(address)) {
        setNotice(QStringLiteral("Enter an http:// or https:// website address without embedded credentials."));
        return;
    }
    const auto failure = openExternal ? openExternal(QUrl(address, QUrl::StrictMode)) : QString();
    if (!failure.isEmpty())
        setNotice(failure);
}

void BrowserViewModel::send(const QJsonObject &body)
{
    if (m_working || !m_remote)
        return;
    setWorking(true);
    setNotice(QString());
    detach(run(body));
}

QCoro::Task<void> BrowserViewModel::run(QJsonObject body)
{
    QPointer<BrowserViewModel> self(this);
    QString failure;
    try {
        co_await requireAlive(m_remote)->desktop().desktop(body);
    } catch (const CancellationError &) {
    } catch (const std::exception &error) {
        failure = describeError(error);
    }
    if (self) {
        if (!failure.isEmpty())
            self->setNotice(failure);
        self->setWorking(false);
    }
}

void BrowserViewModel::refresh()
{
    send({{QStringLiteral("action"), QStringLiteral("screenshot")}});
}

void BrowserViewModel::typeText()
{
    Q_EMIT editingEnded();
    send({{QStringLiteral("action"), QStringLiteral("type")}, {QStringLiteral("text"), m_text}});
}

void BrowserViewModel::sendKey(const QString &label)
{
    Q_EMIT editingEnded();
    send({{QStringLiteral("action"), QStringLiteral("key")}, {QStringLiteral("key"), label}});
}

void BrowserViewModel::scroll(int dy)
{
    send({{QStringLiteral("action"), QStringLiteral("scroll")}, {QStringLiteral("dy"), dy}});
}

void BrowserViewModel::tap(QPointF position, QSizeF shown)
{
    Q_EMIT editingEnded();
    if (m_working)
        return;
    const auto fraction = tapFraction(position, shown);
    if (!fraction)
        return;
    send({{QStringLiteral("action"), QStringLiteral("click")},
          {QStringLiteral("nx"), fraction->x()},
          {QStringLiteral("ny"), fraction->y()}});
}

void BrowserViewModel::showProjects()
{
    Q_EMIT editingEnded();
    setLive(false);
    Q_EMIT projectsRequested();
}

void BrowserViewModel::disappeared()
{
    setLive(false);
    Q_EMIT editingEnded();
}

QCoro::Task<void> BrowserViewModel::fillLogin(QString url, QString username, QString password)
{
    QPointer<BrowserViewModel> self(this);
    QJsonObject body{{QStringLiteral("action"), QStringLiteral("browser-fill-login")},
                     {QStringLiteral("url"), url},
                     {QStringLiteral("username"), username},
                     {QStringLiteral("password"), password}};
    co_await requireAlive(m_remote)->desktop().desktop(std::move(body));
    if (self)
        self->setNotice(filledNotice);
}

void BrowserViewModel::restartLiveLoop()
{
    const bool key = m_live && m_sceneActive;
    if (key == m_liveKey && (key == m_liveTask.isValid()))
        return;
    m_liveKey = key;
    if (m_liveTask.isValid()) {
        m_liveTask.cancel();
        m_liveTask = {};
    }
    if (!key)
        return;
    m_liveTask = TaskHandle::start([this](CancellationToken token) { return liveLoop(std::move(token)); });
}

QCoro::Task<void> BrowserViewModel::liveLoop(CancellationToken token)
{
    QPointer<BrowserViewModel> self(this);
    Clock *clock = m_clock;
    while (!token.isCancelled()) {
        auto *model = requireAlive(self);
        if (!model->m_working && model->m_remote && model->m_remote->connected()) {
            model->setWorking(true);
            QString failure;
            bool abandoned = false;
            try {
                const QJsonObject screenshot{{QStringLiteral("action"), QStringLiteral("screenshot")},
                                             {QStringLiteral("passive"), true}};
                co_await model->m_remote->desktop().desktop(screenshot, token);
            } catch (const CancellationError &) {
                abandoned = true;
            } catch (const std::exception &error) {
                failure = describeError(error);
            }
            model = requireAlive(self);
            model->setWorking(false);
            if (abandoned)
                co_return;
            if (!failure.isEmpty()) {
                model->setNotice(failure);
                model->setLive(false);
                co_return;
            }
        }
        try {
            co_await clock->sleep(std::chrono::milliseconds(livePeriod), token);
        } catch (const CancellationError &) {
            co_return;
        }
    }
}

BrowserLoginModel::BrowserLoginModel(QString url, Fill fill, QObject *parent)
    : QObject(parent), m_url(std::move(url)), m_fill(std::move(fill))
{}

BrowserLoginModel::~BrowserLoginModel()
{
    clearFields();
}

void BrowserLoginModel::setUsername(const QString &username)
{
    assignProperty(this, m_username, username, &BrowserLoginModel::fieldsChanged);
}

void BrowserLoginModel::setPassword(const QString &password)
{
    assignProperty(this, m_password, password, &BrowserLoginModel::fieldsChanged);
}

QString BrowserLoginModel::confirmationTitle() const
{
    return QStringLiteral("Send this username and password to the paired computer for %1?")
        .arg(BrowserViewModel::loginHost(m_url));
}

void BrowserLoginModel::clearFields()
{
    setUsername(QString());
    setPassword(QString());
}

void BrowserLoginModel::fill()
{
    if (!canFill())
        return;
    auto username = m_username;
    auto password = m_password;
    clearFields();
    m_working = true;
    Q_EMIT workingChanged();
    detach(runFill(std::move(username), std::move(password)));
}

QCoro::Task<void> BrowserLoginModel::runFill(QString username, QString password)
{
    QPointer<BrowserLoginModel> self(this);
    QString failure;
    try {
        co_await m_fill(m_url, std::move(username), std::move(password));
    } catch (const CancellationError &) {
        failure = QStringLiteral("The fill was cancelled.");
    } catch (const std::exception &error) {
        failure = describeError(error);
    }
    if (!self)
        co_return;
    self->m_working = false;
    Q_EMIT self->workingChanged();
    if (failure.isEmpty()) {
        Q_EMIT self->dismissed();
    } else {
        self->m_error = failure;
        Q_EMIT self->errorChanged();
    }
}

void BrowserLoginModel::close()
{
    if (m_working)
        return;
    clearFields();
    Q_EMIT dismissed();
}

void BrowserLoginModel::sceneBackgrounded()
{
    setPassword(QString());
}

void BrowserLoginModel::disappeared()
{
    clearFields();
}
