#include "Registration/RegistrationStatusView.h"

#include "Kit/Theme.h"
#include "Core/Async.h"
#include "Registration/InstallationLink.h"
#include "Registration/RegistrationRelay.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

RegistrationStatusView::RegistrationStatusView(RegistrationRelay &relay, OpenWindow openWindow, QWidget *parent)
    : QWidget(parent), m_relay(&relay), m_openWindow(std::move(openWindow))
{
    setObjectName(QStringLiteral("RegistrationStatusView"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    m_notSetUp = Theme::paragraph(registrationNotSetUp, QFont(), this);
    m_notSetUp->setObjectName(QStringLiteral("notSetUp"));
    Theme::setTextColor(m_notSetUp, Theme::amberColor());
    column->addWidget(m_notSetUp);

    m_prompt = Theme::paragraph(
        QStringLiteral("Request iPhone approval from Downloads after connecting your phone to this computer."),
        QFont(), this);
    m_prompt->setObjectName(QStringLiteral("prompt"));
    column->addWidget(m_prompt);
    m_headline = Theme::plainLabel(Theme::headlineFont(), QStringLiteral("headline"), this);
    column->addWidget(m_headline);
    m_recordMessage = Theme::plainLabel(QFont(), QStringLiteral("recordMessage"), this);
    column->addWidget(m_recordMessage);

    m_page = new QWidget(this);
    m_page->setObjectName(QStringLiteral("installationPage"));
    auto *page = new QVBoxLayout(m_page);
    page->setContentsMargins(0, 0, 0, 0);
    // The link's text is ours; only its target is the record's, and it is opened only after the check.
    m_link = new QLabel(m_page);
    m_link->setObjectName(QStringLiteral("downloadLink"));
    m_link->setTextFormat(Qt::RichText);
    m_link->setText(QStringLiteral("<a href=\"#\">Download approved iPhone build</a>"));
    m_link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(m_link, &QLabel::linkActivated, this, [this] {
        if (isSafeInstallationLink(m_shownLink))
            QDesktopServices::openUrl(QUrl(m_shownLink));
    });
    page->addWidget(m_link);
    // No share menu here: the page's address goes to the clipboard, to send to the iPhone any way.
    m_copy = new QPushButton(QStringLiteral("Copy installation page link for your iPhone"), m_page);
    m_copy->setObjectName(QStringLiteral("copyLink"));
    connect(m_copy, &QPushButton::clicked, this, &RegistrationStatusView::copyLink);
    page->addWidget(m_copy, 0, Qt::AlignLeft);
    m_copied = Theme::caption(QStringLiteral("The link was copied to the clipboard."), m_page);
    m_copied->setObjectName(QStringLiteral("copied"));
    m_copied->hide();
    page->addWidget(m_copied);
    page->addWidget(Theme::caption(QStringLiteral("Open this page on your iPhone for direct installation when "
                                                  "available. The page also includes the computer import method."),
                                   m_page));
    column->addWidget(m_page);

    m_refresh = new QPushButton(QStringLiteral("Refresh registration status"), this);
    m_refresh->setObjectName(QStringLiteral("refresh"));
    connect(m_refresh, &QPushButton::clicked, this, [this] {
        if (m_relay)
            detach(m_relay->refresh());
    });
    column->addWidget(m_refresh, 0, Qt::AlignLeft);
    m_message = Theme::plainLabel(QFont(), QStringLiteral("relayMessage"), this);
    Theme::setTextColor(m_message, Theme::secondaryTextColor());
    column->addWidget(m_message);
    m_review = new QPushButton(QStringLiteral("Review iPhone registration requests\u2026"), this);
    m_review->setObjectName(QStringLiteral("review"));
    connect(m_review, &QPushButton::clicked, this, [this] {
        if (m_openWindow)
            m_openWindow(WindowID::RegistrationPublisher);
    });
    column->addWidget(m_review, 0, Qt::AlignLeft);
    column->addWidget(Theme::caption(QStringLiteral("Approval checks run while Quillmar is running. Apple device "
                                                    "registration and a signed build are required before "
                                                    "installation."),
                                     this));

    connect(&relay, &RegistrationRelay::recipientChanged, this, &RegistrationStatusView::update);
    connect(&relay, &RegistrationRelay::workingChanged, this, &RegistrationStatusView::update);
    connect(&relay, &RegistrationRelay::messageChanged, this, &RegistrationStatusView::update);
    update();
}

QString RegistrationStatusView::shownStatus(const QString &status)
{
    QStringList words = status.split(u' ');
    for (auto &word : words) {
        if (!word.isEmpty())
            word = word.left(1).toUpper() + word.mid(1).toLower();
    }
    return words.join(u' ');
}

void RegistrationStatusView::showEvent(QShowEvent *event)
{
    // The publisher credential is read when the view opens and with each change, never while painting.
    update();
    QWidget::showEvent(event);
}

void RegistrationStatusView::update()
{
    if (!m_relay)
        return;
    const auto &record = m_relay->recipient();
    m_notSetUp->setVisible(!m_relay->configured());
    m_prompt->setVisible(!record);
    m_headline->setVisible(bool(record));
    m_recordMessage->setVisible(bool(record));
    m_shownLink.clear();
    if (record) {
        m_headline->setText(record->deviceName + QStringLiteral(" \u2014 ") + shownStatus(record->status));
        m_recordMessage->setText(record->message);
        if (record->downloadURL && isSafeInstallationLink(*record->downloadURL) && QUrl(*record->downloadURL).isValid())
            m_shownLink = *record->downloadURL;
    }
    m_page->setVisible(!m_shownLink.isEmpty());
    m_link->setToolTip(m_shownLink);
    if (m_shownLink.isEmpty())
        m_copied->hide();
    m_refresh->setEnabled(!m_relay->working());
    m_message->setText(m_relay->message());
    m_message->setVisible(!m_relay->message().isEmpty());
    m_review->setVisible(m_relay->isPublisher());
}

void RegistrationStatusView::copyLink()
{
    if (!isSafeInstallationLink(m_shownLink))
        return;
    QGuiApplication::clipboard()->setText(m_shownLink);
    m_copied->show();
}
