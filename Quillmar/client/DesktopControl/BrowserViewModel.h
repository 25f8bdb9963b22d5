#pragma once

#include "BridgeClient/Project.h"
#include "Core/Async.h"
#include "Core/RowListModel.h"

#include <QJsonObject>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <functional>

class Clock;
class BridgeClient;

struct BrowserProjectEntry
{
    QString id;
    QString label;
    bool operator==(const BrowserProjectEntry &) const = default;
};

// The picker's entries: "Choose a project" with the empty id, then the client's projects in order.
class BrowserProjectList : public RowListModel<BrowserProjectEntry>
{
    Q_OBJECT

public:
    static constexpr int ProjectIDRole = Qt::UserRole + 1;
    using RowListModel::RowListModel;
    QVariant data(const QModelIndex &index, int role) const override;
    void setProjects(const QList<Project> &projects);
    int rowOf(const QString &projectID) const;
};

// The Browser tab's state and rules: the project picker, the address bar, the remote input rows, the
// live view's loop and the login fill. Everything goes through one machine's client.
class BrowserViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString url READ url WRITE setUrl NOTIFY urlChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool working READ working NOTIFY workingChanged)
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)
    Q_PROPERTY(bool live READ live WRITE setLive NOTIFY liveChanged)
    Q_PROPERTY(bool login READ login WRITE setLogin NOTIFY loginChanged)
    Q_PROPERTY(QString selectedProjectID READ selectedProjectID NOTIFY selectedProjectIDChanged)

public:
    static constexpr int scrollStep = 450;
    static constexpr std::chrono::seconds livePeriod{2};
    static const QStringList keyLabels;
    static const QString filledNotice;

    explicit BrowserViewModel(BridgeClient *remote, Clock *clock = nullptr, QObject *parent = nullptr);
    ~BrowserViewModel() override;

    BridgeClient *remote() const;
    BrowserProjectList *projectList() const { return m_projectList; }

    const QString &url() const { return m_url; }
    void setUrl(const QString &url);
    const QString &text() const { return m_text; }
    void setText(const QString &text);
    bool working() const { return m_working; }
    const QString &notice() const { return m_notice; }
    bool live() const { return m_live; }
    void setLive(bool live);
    bool login() const { return m_login; }
    void setLogin(bool login);
    const QString &selectedProjectID() const { return m_selectedProjectID; }
    // Whether the main window is the active one; the live view runs only then.
    void setSceneActive(bool active);
    bool sceneActive() const { return m_sceneActive; }

    // ---- Rules ----
    // "Group / Name", leaving out an empty part.
    static QString projectLabel(const Project &project);
    // The picker's value: the tab's own choice, else the first project named like the client's browser
    // project, else none.
    static QString shownProjectID(const QString &selected, const QList<Project> &projects, const QString &browserProject);
    QString shownProjectID() const;
    // The image scaled into the area without distortion.
    static QSizeF imageFit(QSizeF area, double aspect);
    // A tap on the shown image as a fraction of its size; nothing for an empty image.
    static std::optional<QPointF> tapFraction(QPointF tap, QSizeF shown);
    // An http(s) address with a host and no credentials; the scheme in any case.
    static bool isWebAddress(const QString &address);
    // "Fill login…" asks for an address written with "https://" at its very start.
    static bool canOfferLogin(const QString &url) { return url.startsWith(QLatin1String("https://")); }
    // The host the login confirmation names: the address's host, else the whole text.
    static QString loginHost(const QString &url);

    bool canOpenURL() const;
    bool canOpenInWebBrowser() const;
    // The "Type text" / key / scroll rows: an image is shown and nothing runs.
    bool inputEnabled() const;
    bool canTypeText() const { return inputEnabled() && !m_text.isEmpty(); }
    bool canFillLogin() const { return inputEnabled() && canOfferLogin(m_url); }

    // ---- Actions ----
    void selectProject(const QString &projectID);
    void openURL(bool newTab);
    void openInWebBrowser();
    // One desktop action under the busy flag; dropped while another runs.
    void send(const QJsonObject &body);
    void refresh();
    void typeText();
    void sendKey(const QString &label);
    void scroll(int dy);
    void tap(QPointF position, QSizeF shown);
    // The toolbar's "Projects": stops the live view and asks for the Projects tab.
    void showProjects();
    // The tab left the screen.
    void disappeared();
    // Sends the login fill for the address the confirmation named, as typed; the failure passes to the caller.
    QCoro::Task<void> fillLogin(QString url, QString username, QString password);

    // Opens an address in this computer's default web browser; the failure's sentence, empty when it
    // opened. Tests replace it.
    std::function<QString(const QUrl &)> openExternal;

Q_SIGNALS:
    void urlChanged();
    void textChanged();
    void workingChanged();
    void noticeChanged();
    void liveChanged();
    void loginChanged();
    void selectedProjectIDChanged();
    void enablingChanged();
    // The text fields lose the keyboard focus.
    void editingEnded();
    void projectsRequested();

private:
    void setWorking(bool working);
    void setNotice(const QString &notice);
    void restartLiveLoop();
    QCoro::Task<void> openBrowser(Project project);
    QCoro::Task<void> run(QJsonObject body);
    QCoro::Task<void> liveLoop(CancellationToken token);

    QPointer<BridgeClient> m_remote;
    Clock *m_clock;
    BrowserProjectList *m_projectList;
    QString m_url;
    QString m_text;
    bool m_working = false;
    QString m_notice;
    bool m_live = false;
    bool m_login = false;
    bool m_sceneActive = true;
    QString m_selectedProjectID;
    TaskHandle m_liveTask;
    bool m_liveKey = false;
};

// The login sheet's state: two credential fields that live only here and in the one request that
// carries them, the confirmation, and the sheet's own busy flag.
class BrowserLoginModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY fieldsChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY fieldsChanged)
    Q_PROPERTY(bool working READ working NOTIFY workingChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    using Fill = std::function<QCoro::Task<void>(QString url, QString username, QString password)>;

    BrowserLoginModel(QString url, Fill fill, QObject *parent = nullptr);
    ~BrowserLoginModel() override;

    const QString &url() const { return m_url; }
    const QString &username() const { return m_username; }
    void setUsername(const QString &username);
    const QString &password() const { return m_password; }
    void setPassword(const QString &password);
    bool working() const { return m_working; }
    const QString &error() const { return m_error; }

    bool canFill() const { return !m_working && !m_username.isEmpty() && !m_password.isEmpty(); }
    bool canClose() const { return !m_working; }
    // The confirmation's question, naming the host of the address.
    QString confirmationTitle() const;

    // "Fill fields without submitting": the fields are emptied before the request leaves.
    void fill();
    // "Close": both fields, then the sheet closes.
    void close();
    // The window went to the background: the password goes.
    void sceneBackgrounded();
    // The sheet disappeared, however it was closed.
    void disappeared();

Q_SIGNALS:
    void fieldsChanged();
    void workingChanged();
    void errorChanged();
    void dismissed();

private:
    void clearFields();
    QCoro::Task<void> runFill(QString username, QString password);

    QString m_url;
    Fill m_fill;
    QString m_username;
    QString m_password;
    bool m_working = false;
    QString m_error;
};
