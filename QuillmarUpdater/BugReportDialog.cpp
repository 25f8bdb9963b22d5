#include "BugReportDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

BugReportDialog::BugReportDialog(QWidget *parent) : QDialog(parent), m_editor(new QPlainTextEdit(this))
{
    setWindowTitle(QStringLiteral("Report a bug"));
    setModal(true);
    auto *layout = new QVBoxLayout(this);
    auto *heading = new QLabel(QStringLiteral("Report a bug"), this);
    auto font = heading->font();
    font.setBold(true);
    heading->setFont(font);
    layout->addWidget(heading);
    auto *informative = new QLabel(QStringLiteral("Describe what happened and what you expected. Recent app diagnostics "
                                                  "are included. The report will be delivered to Quillmar on this "
                                                  "computer."),
                                   this);
    informative->setWordWrap(true);
    informative->setTextFormat(Qt::PlainText);
    layout->addWidget(informative);

    m_editor->setObjectName(QStringLiteral("bugReportText"));
    m_editor->setFixedSize(420, 160);
    m_editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_editor->setTabChangesFocus(true);
    layout->addWidget(m_editor);

    auto *buttons = new QDialogButtonBox(this);
    auto *send = buttons->addButton(QStringLiteral("Send report"), QDialogButtonBox::AcceptRole);
    send->setObjectName(QStringLiteral("sendReport"));
    send->setDefault(true);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    m_editor->setFocus();
}

QString BugReportDialog::text() const
{
    return m_editor->toPlainText();
}
