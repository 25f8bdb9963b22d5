#pragma once

#include "App/InfoSheet.h"

#include <QStringList>
#include <QUrl>

// The sheet "Privacy and connection": where the user's data is kept, what reaches OpenAI, Apple and
// the publisher, and how to stop or remove things, followed by the relevant privacy policies.
class PrivacyInformation : public InfoSheet
{
    Q_OBJECT

public:
    struct Link
    {
        QString label;
        QUrl url;
    };

    explicit PrivacyInformation(QWidget *parent = nullptr);

    // The four paragraphs, each its sentences joined by single spaces.
    static QStringList paragraphs();
    static QList<Link> links();
};
