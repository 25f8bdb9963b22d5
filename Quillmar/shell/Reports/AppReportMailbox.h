#pragma once

#include <QList>
#include <QWidget>

class AppReportMailboxModel;
class FormSection;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class BridgeClient;
class ReportMailboxRow;
class Toggle;

// The reports mailbox of one bridge: the routing form, the received reports and the notes. It reloads
// every 5 seconds while shown.
class AppReportMailbox : public QWidget
{
    Q_OBJECT

public:
    explicit AppReportMailbox(BridgeClient *remote, QWidget *parent = nullptr);

    AppReportMailboxModel *model() const { return m_model; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void refreshForm();
    void showRow(int row);

    AppReportMailboxModel *m_model;
    QToolButton *m_refresh;
    QComboBox *m_app;
    QComboBox *m_project;
    QComboBox *m_thread;
    Toggle *m_automatic;
    QPushButton *m_save;
    FormSection *m_receivedSection;
    QLabel *m_emptyNote;
    QVBoxLayout *m_rows;
    QList<ReportMailboxRow *> m_rowWidgets;
    QLabel *m_message;
    QProgressBar *m_progress;
    bool m_updating = false;
};

// One received report: its lines, and its full text under a disclosure button.
class ReportMailboxRow : public QWidget
{
    Q_OBJECT

public:
    explicit ReportMailboxRow(QWidget *parent = nullptr);

    void present(const QString &title, const QString &summary, const QString &project, const QString &status,
                 const QString &created, bool expanded, const QString &detail);

Q_SIGNALS:
    void expandedChanged(bool expanded);

private:
    QToolButton *m_disclosure;
    QLabel *m_title;
    QLabel *m_summary;
    QLabel *m_project;
    QLabel *m_status;
    QLabel *m_created;
    QLabel *m_detail;
};
