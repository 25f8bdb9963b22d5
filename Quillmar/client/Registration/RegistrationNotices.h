#pragma once

#include "Registration/RegistrationRecord.h"

#include <QStringList>

// One registration notice: a notification posted at once, then an alert whose answer the caller acts on.
struct RegistrationNotice
{
    QString title;
    QString body;
    QString alertMessage;
    QString alertText;
    QStringList buttons;
    bool publisher = false;

    static RegistrationNotice approved();
    static RegistrationNotice declined(const RegistrationRecord &record);
    static RegistrationNotice newRequest(const RegistrationRecord &record);
};
