#pragma once

#include "Core/Async.h"

#include <QHash>
#include <QWidget>

class MCPElicitationModel;
class QLabel;
class QPushButton;

// The form or link of a connected tool's request inside its card; a shape it cannot show gets a notice,
// and the request can still be declined or cancelled.
class MCPElicitationView : public QWidget
{
    Q_OBJECT

public:
    explicit MCPElicitationView(MCPElicitationModel *model, QWidget *parent = nullptr);

    MCPElicitationModel &model() const { return *m_model; }
    // The control of a field, by its id.
    QWidget *control(const QString &fieldID) const { return m_controls.value(fieldID); }
    QPushButton *button(const QString &text) const;

protected:
private:
    QWidget *fieldRow(int index);
    void refreshState();

    MCPElicitationModel *m_model;
    QWidget *m_body;
    QWidget *m_progress;
    QLabel *m_error;
    QHash<QString, QWidget *> m_controls;
};
