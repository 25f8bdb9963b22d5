#include "Kit/ConfirmationBox.h"

#include <QPushButton>

void followConfirmation(QPointer<QMessageBox> &box, QWidget *parent, bool asking, const Confirmation &question)
{
    if (!asking) {
        if (box)
            box->close();
        return;
    }
    if (box)
        return;
    auto *shown = new QMessageBox(QMessageBox::Question, question.title, question.title, QMessageBox::NoButton, parent);
    shown->setTextFormat(Qt::PlainText);
    shown->setInformativeText(question.message);
    auto *confirm = shown->addButton(question.confirmText, QMessageBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("confirmButton"));
    auto *cancel = shown->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    shown->setDefaultButton(cancel);
    shown->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(shown, &QMessageBox::finished, parent, [shown, confirm, question] {
        if (question.stillAsking())
            question.answer(shown->clickedButton() == confirm);
    });
    box = shown;
    shown->open();
}
