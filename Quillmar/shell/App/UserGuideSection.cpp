#include "App/UserGuideSection.h"

#include "App/AboutView.h"
#include "App/PrivacyInformation.h"
#include "App/UserGuideView.h"
#include "Kit/Icons.h"
#include "Kit/Sheet.h"
#include "Kit/Theme.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

UserGuideSection::UserGuideSection(QWidget *parent) : FormSection(tr("Help"), parent)
{
    auto *about = new QPushButton(tr("About Quillmar\u2026"));
    about->setObjectName(QStringLiteral("aboutButton"));
    connect(about, &QPushButton::clicked, this, &UserGuideSection::showAbout);

    auto *guide = new QPushButton(tr("User guide (PDF)"));
    guide->setObjectName(QStringLiteral("guideButton"));
    guide->setIcon(Icons::symbolOr(QStringLiteral("book.closed"), QStringLiteral("help-contents")));
    connect(guide, &QPushButton::clicked, this, &UserGuideSection::showGuide);

    auto *privacy = new QPushButton(tr("Privacy and connection\u2026"));
    privacy->setObjectName(QStringLiteral("privacyButton"));
    connect(privacy, &QPushButton::clicked, this, &UserGuideSection::showPrivacy);

    for (auto *button : {about, guide, privacy}) {
        button->setFlat(true);
        button->setStyleSheet(QStringLiteral("text-align: left;"));
        addRow(button);
    }
    addRow(Theme::caption(tr("Setup, ChatGPT connection and all Quillmar features, with a linked table of contents.")));
}

void UserGuideSection::showGuide()
{
    present(new UserGuideView, tr("Quillmar User Guide"), &UserGuideSection::m_showing);
}

void UserGuideSection::showPrivacy()
{
    present(new PrivacyInformation, tr("Privacy and connection"), &UserGuideSection::m_privacy);
}

void UserGuideSection::showAbout()
{
    present(new AboutView, tr("About Quillmar"), &UserGuideSection::m_about);
}

Sheet *UserGuideSection::openSheet() const
{
    return m_sheet;
}

void UserGuideSection::present(QWidget *content, const QString &title, bool UserGuideSection::*flag)
{
    // A sheet blocks its window, so only one of them can be open at a time.
    if (m_sheet) {
        delete content;
        return;
    }
    auto *sheet = new Sheet(this, title);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->contentLayout()->setContentsMargins(0, 0, 0, 0);
    sheet->addWidget(content);
    sheet->resize(content->sizeHint());
    m_sheet = sheet;
    this->*flag = true;
    connect(sheet, &QDialog::finished, this, [this, flag] {
        m_sheet = nullptr;
        this->*flag = false;
        Q_EMIT sheetsChanged();
    });
    Q_EMIT sheetsChanged();
    sheet->present();
}
