#pragma once

#include "Core/Async.h"

#include <QWidget>

class QLabel;
class QToolButton;
class BridgeClient;
class RowWidgets;
class TransferHistoryModel;

// "Project transfers": the transfer jobs one bridge knows about, with a registration retry where one is
// pending. It loads the list each time it is shown and on "Refresh".
class TransferHistoryView : public QWidget
{
    Q_OBJECT

public:
    explicit TransferHistoryView(BridgeClient *remote, QWidget *parent = nullptr);

    TransferHistoryModel *model() const { return m_model; }
    QToolButton *refreshButton() const { return m_refresh; }
    QLabel *messageLabel() const { return m_message; }
    RowWidgets *rows() const { return m_rows; }

protected:
private:
    TransferHistoryModel *m_model;
    QToolButton *m_refresh = nullptr;
    QLabel *m_message = nullptr;
    RowWidgets *m_rows = nullptr;
};
