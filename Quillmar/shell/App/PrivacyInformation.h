#pragma once

#include "Kit/InfoSheet.h"

#include <QStringList>
#include <QUrl>

// The sheet "Privacy and connection": what this build keeps, where (its secrets too), and what it sends
// (to the paired bridges, through your relay server and, through the bridges' Codex account, to
// OpenAI), and how to stop or remove things, followed by the relevant privacy policies.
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

    // The four paragraphs, each its sentences joined by single spaces, naming the secret store in use.
    static QStringList paragraphs();
    static QStringList paragraphs(const QString &secretStoreKind);
    static QList<Link> links();
};
