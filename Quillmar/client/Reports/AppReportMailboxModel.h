#pragma once

#include "Core/Async.h"
#include "Reports/ReportMailboxModel.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class BridgeClient;
class Clock;

// The reports mailbox of one bridge: the received reports, the routing form of an app's reports to a
// project and a review chat, and the loads behind them. The form keeps its values across reloads.
class AppReportMailboxModel : public QObject
{
    Q_OBJECT

public:
    static const QString savedMessage;
    static constexpr std::chrono::milliseconds reloadInterval{5000};

    explicit AppReportMailboxModel(BridgeClient *remote, QObject *parent = nullptr);
    ~AppReportMailboxModel() override;

    BridgeClient *remote() const;
    ReportMailboxModel *reports() { return &m_reports; }
    const QList<QJsonObject> &routes() const { return m_routes; }
    const QList<QJsonObject> &chats() const { return m_chats; }
    const QString &message() const { return m_message; }
    bool loading() const { return m_loading; }
    const QString &app() const { return m_app; }
    const QString &project() const { return m_project; }
    const QString &thread() const { return m_thread; }
    bool automatic() const { return m_automatic; }
    // The projects that may take reports: the client's, without "desktop" ones, as (name, folder).
    QList<QPair<QString, QString>> projectChoices() const;
    bool canSave() const { return !m_app.isEmpty() && !m_project.isEmpty() && !m_loading; }
    bool canAutomate() const { return !m_thread.isEmpty(); }
    QString reportsHeader() const;

    // Choosing an app copies its route into the form; choosing a project loads its chats.
    void setApp(const QString &app);
    void setProject(const QString &project);
    void setThread(const QString &thread);
    void setAutomatic(bool automatic);

    QCoro::Task<void> load();
    QCoro::Task<void> saveRouting();
    QCoro::Task<void> loadChats();
    // Opening a row loads its detail once.
    void setExpanded(const QString &id, bool expanded);
    QCoro::Task<void> loadDetail(QString id);

    // Loads now, then every 5 seconds while the client is connected, until stopped.
    void startReloading(Clock &clock);
    void stopReloading();

Q_SIGNALS:
    void changed();

private:
    void setMessage(const QString &message);
    void setLoading(bool loading);

    QPointer<BridgeClient> m_remote;
    ReportMailboxModel m_reports;
    QList<QJsonObject> m_routes;
    QList<QJsonObject> m_chats;
    QString m_message;
    bool m_loading = false;
    QString m_app;
    QString m_project;
    QString m_thread;
    bool m_automatic = false;
    TaskHandle m_reloading;
};
