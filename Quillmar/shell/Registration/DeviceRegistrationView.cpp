#include "Registration/DeviceRegistrationView.h"

#include "Kit/Theme.h"
#include "Kit/Toggle.h"
#include "Core/Async.h"
#include "IOSInstalls/MobileInstaller.h"
#include "Registration/DeviceRegistrationModel.h"
#include "Registration/InstallationLink.h"
#include "Registration/RegistrationRelay.h"
#include "Registration/RegistrationStatusView.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

DeviceRegistrationView::DeviceRegistrationView(MobileInstaller *installer, RegistrationRelay &relay,
                                               std::function<void()> dismiss, QWidget *parent)
    : QWidget(parent), m_model(new DeviceRegistrationModel(installer, relay, this)), m_dismiss(std::move(dismiss))
{
    setObjectName(QStringLiteral("DeviceRegistrationView"));
    setFixedWidth(600);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    auto *title = Theme::label(QStringLiteral("Register this iPhone"), Theme::title2Font(), {}, this);
    auto font = title->font();
    font.setBold(true);
    title->setFont(font);
    column->addWidget(title);

    m_noDevice = Theme::paragraph(QStringLiteral("Connect the iPhone by USB, approve Trust, then refresh devices to "
                                                 "obtain its hardware ID."),
                                  QFont(), this);
    m_noDevice->setObjectName(QStringLiteral("noDevice"));
    column->addWidget(m_noDevice);

    m_deviceBox = new QWidget(this);
    auto *box = new QVBoxLayout(m_deviceBox);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(14);
    m_deviceName = Theme::plainLabel(Theme::headlineFont(), QStringLiteral("deviceName"), m_deviceBox);
    box->addWidget(m_deviceName);
    m_hardwareID = Theme::plainLabel(Theme::captionFont(), QStringLiteral("hardwareID"), m_deviceBox);
    m_hardwareID->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box->addWidget(m_hardwareID);
    m_email = new QLineEdit(m_deviceBox);
    m_email->setObjectName(QStringLiteral("email"));
    m_email->setPlaceholderText(QStringLiteral("Email for your approved installation build"));
    m_email->setMaxLength(320);
    connect(m_email, &QLineEdit::textChanged, m_model, &DeviceRegistrationModel::setEmail);
    box->addWidget(m_email);
    box->addWidget(Theme::paragraph(
        QStringLiteral("The publisher must approve this iPhone in Apple\u2019s developer account and return a newly "
                       "signed IPA. This app does not contain the publisher\u2019s developer credentials and cannot "
                       "register a device by itself."),
        Theme::calloutFont(), m_deviceBox));
    m_consent = new Toggle(QStringLiteral("Include this device\u2019s name, hardware ID and my email in a registration "
                                          "request"),
                           m_deviceBox);
    m_consent->setObjectName(QStringLiteral("consent"));
    connect(m_consent, &Toggle::toggled, m_model, &DeviceRegistrationModel::setConsent);
    box->addWidget(m_consent, 0, Qt::AlignLeft);
    const auto privacy = relay.settings().privacyPage;
    if (privacy.isValid() && isSafeInstallationLink(privacy.toString())) {
        auto *link = new QLabel(QStringLiteral("<a href=\"#\">Registration privacy</a>"), m_deviceBox);
        link->setObjectName(QStringLiteral("privacy"));
        link->setTextFormat(Qt::RichText);
        link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        connect(link, &QLabel::linkActivated, this, [privacy] { QDesktopServices::openUrl(privacy); });
        box->addWidget(link);
    }
    m_request = new QPushButton(QStringLiteral("Request publisher approval"), m_deviceBox);
    m_request->setObjectName(QStringLiteral("request"));
    connect(m_request, &QPushButton::clicked, this, [this] { detach(m_model->requestApproval()); });
    box->addWidget(m_request, 0, Qt::AlignLeft);
    box->addWidget(new RegistrationStatusView(relay, {}, m_deviceBox));

    auto *fileRow = new QHBoxLayout;
    m_save = new QPushButton(QStringLiteral("Save offline registration request\u2026"), m_deviceBox);
    m_save->setObjectName(QStringLiteral("saveOffline"));
    connect(m_save, &QPushButton::clicked, this, &DeviceRegistrationView::saveOffline);
    fileRow->addWidget(m_save);
    // No share menu here: the file manager shows the saved file, to send it to the publisher any way.
    m_showFile = new QPushButton(QStringLiteral("Show in file manager"), m_deviceBox);
    m_showFile->setObjectName(QStringLiteral("showFile"));
    connect(m_showFile, &QPushButton::clicked, this, [this] {
        if (!m_model->requestFile().isEmpty())
            QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(m_model->requestFile()).absolutePath()));
    });
    fileRow->addWidget(m_showFile);
    fileRow->addStretch(1);
    box->addLayout(fileRow);
    const auto contact = relay.settings().contact.isEmpty() ? QStringLiteral("the publisher")
                                                            : relay.settings().contact;
    auto *note = Theme::caption(QStringLiteral("Share the saved file with ") + contact
                                    + QStringLiteral(". Preparing or sharing the file does not mean registration has "
                                                     "been approved. Keep the request until you receive the signed "
                                                     "build."),
                                m_deviceBox);
    note->setObjectName(QStringLiteral("shareNote"));
    box->addWidget(note);
    auto *divider = new QFrame(m_deviceBox);
    divider->setFrameShape(QFrame::HLine);
    box->addWidget(divider);
    m_import = new QPushButton(QStringLiteral("Import publisher-approved iPhone app (.ipa)\u2026"), m_deviceBox);
    m_import->setObjectName(QStringLiteral("import"));
    connect(m_import, &QPushButton::clicked, this, &DeviceRegistrationView::importBuild);
    box->addWidget(m_import, 0, Qt::AlignLeft);
    box->addWidget(Theme::caption(QStringLiteral("Import checks the publisher signature, app identity, expiry and "
                                                 "coverage for the selected iPhone before enabling installation. It "
                                                 "never requests a signing key from you."),
                                  m_deviceBox));
    column->addWidget(m_deviceBox);

    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 0);
    m_progress->setObjectName(QStringLiteral("progress"));
    column->addWidget(m_progress);
    m_message = Theme::plainLabel(QFont(), QStringLiteral("message"), this);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    Theme::setTextColor(m_message, Theme::amberColor());
    column->addWidget(m_message);
    auto *closeRow = new QHBoxLayout;
    closeRow->addStretch(1);
    m_close = new QPushButton(QStringLiteral("Close"), this);
    m_close->setObjectName(QStringLiteral("close"));
    connect(m_close, &QPushButton::clicked, this, [this] {
        if (canClose() && m_dismiss)
            m_dismiss();
    });
    closeRow->addWidget(m_close);
    column->addLayout(closeRow);

    m_saveLocation = [this] {
        return QFileDialog::getSaveFileName(this, QStringLiteral("Save registration request"),
                                            QDir::home().filePath(DeviceRegistrationModel::offlineFileName),
                                            QStringLiteral("JSON (*.json)"));
    };
    m_openIPA = [this] {
        return QFileDialog::getOpenFileName(this, QStringLiteral("Import publisher-approved iPhone app"), QString(),
                                            QStringLiteral("iPhone apps (*.ipa)"));
    };
    connect(m_model, &DeviceRegistrationModel::changed, this, &DeviceRegistrationView::update);
    update();
}

void DeviceRegistrationView::showEvent(QShowEvent *event)
{
    // The sheet that holds this view stays open while an import runs.
    if (window() != this)
        window()->installEventFilter(this);
    QWidget::showEvent(event);
}

bool DeviceRegistrationView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == window() && !canClose()) {
        if (event->type() == QEvent::Close) {
            event->ignore();
            return true;
        }
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape)
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

bool DeviceRegistrationView::canClose() const
{
    return !m_model->working();
}

void DeviceRegistrationView::setFilePickers(std::function<QString()> saveLocation, std::function<QString()> openIPA)
{
    m_saveLocation = std::move(saveLocation);
    m_openIPA = std::move(openIPA);
}

void DeviceRegistrationView::update()
{
    const auto device = m_model->device();
    m_noDevice->setVisible(!device);
    m_deviceBox->setVisible(bool(device));
    if (device) {
        m_deviceName->setText(device->name);
        m_hardwareID->setText(QStringLiteral("Hardware ID: ") + device->wirelessIdentifier.value_or(QString()));
    }
    const bool working = m_model->working();
    m_request->setEnabled(m_model->canRequest());
    m_save->setEnabled(m_model->canSaveOffline());
    m_showFile->setVisible(!m_model->requestFile().isEmpty());
    m_import->setEnabled(!working);
    m_progress->setVisible(working);
    m_message->setText(m_model->message());
    m_message->setVisible(!m_model->message().isEmpty());
    m_close->setEnabled(!working);
}

void DeviceRegistrationView::saveOffline()
{
    if (!m_model->canSaveOffline())
        return;
    const auto path = m_saveLocation ? m_saveLocation() : QString();
    if (path.isEmpty())
        return;
    m_model->saveOfflineRequest(path);
}

void DeviceRegistrationView::importBuild()
{
    if (m_model->working())
        return;
    const auto path = m_openIPA ? m_openIPA() : QString();
    if (path.isEmpty())
        return;
    detach(m_model->importApprovedBuild(path));
}
