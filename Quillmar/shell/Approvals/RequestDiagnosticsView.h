#pragma once

#include "Core/Async.h"

#include <QList>
#include <QWidget>

class QLabel;
class QToolButton;
class QVBoxLayout;
class BridgeClient;
class RequestLogModel;

// "Request compatibility log": the build numbers and the rows of one bridge's log, each saying whether
// the request still needs support. It loads the log each time it is shown and on "Refresh".
class RequestDiagnosticsView : public QWidget
{
    Q_OBJECT

public:
    explicit RequestDiagnosticsView(BridgeClient *remote, QWidget *parent = nullptr);

    RequestLogModel *model() const { return m_model; }
    QToolButton *refreshButton() const { return m_refresh; }
    // One widget per row of the model, in its order.
    const QList<QWidget *> &rowWidgets() const { return m_rowWidgets; }

protected:
private:
    QWidget *makeRow();
    void showRow(int row);
    void refreshState();

    RequestLogModel *m_model;
    QToolButton *m_refresh = nullptr;
    QLabel *m_clientBuild = nullptr;
    QLabel *m_bridgeBuild = nullptr;
    QLabel *m_progress = nullptr;
    QLabel *m_message = nullptr;
    QLabel *m_emptyNote = nullptr;
    QVBoxLayout *m_rows = nullptr;
    QList<QWidget *> m_rowWidgets;
};
