#pragma once

#include "Core/Async.h"
#include "Fleet/BridgeFleet.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class NotificationRequests;
class QLabel;
class QLineEdit;
class QPushButton;
class RequestCardModel;

// The card of one pending request: what it asks in plain words, the controls of its kind, the answer on
// its way and the last failure, and the request's raw form on demand.
class RequestView : public QWidget
{
    Q_OBJECT

public:
    RequestView(BridgeFleet &fleet, const HostedRequest &hosted, NotificationRequests *requests,
                QWidget *parent = nullptr);

    RequestCardModel &model() const { return *m_model; }
    // The card's button with this text, if it shows one.
    QPushButton *button(const QString &text) const;
    // The answer field of the question at this position.
    QLineEdit *answerField(int question) const { return m_answerFields.value(question); }
    QLabel *errorLine() const { return m_error; }
    bool detailsOpen() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *answerArea();
    QWidget *questionArea();
    QWidget *detailsSection();
    void refreshAnswers();
    void refreshState();

    RequestCardModel *m_model;
    QWidget *m_body = nullptr;
    QWidget *m_progress = nullptr;
    QLabel *m_error = nullptr;
    QWidget *m_details = nullptr;
    QPushButton *m_sendAnswers = nullptr;
    QList<QList<QPushButton *>> m_optionButtons;
    QList<QLineEdit *> m_answerFields;
};
