#pragma once

#include <QMessageBox>
#include <QPointer>
#include <functional>

// A model's pending yes/no question, shown as a message box.
struct Confirmation
{
    QString title;
    QString message;
    QString confirmText;
    // Whether the question still stands when the box closes: one the model ended itself gets no answer.
    std::function<bool()> stillAsking;
    std::function<void(bool confirmed)> answer;
};

// Opens the box while `asking` and closes it once the question has ended elsewhere; `box` keeps it.
// Only the confirm button answers yes: any other way of closing it answers no.
void followConfirmation(QPointer<QMessageBox> &box, QWidget *parent, bool asking, const Confirmation &question);
