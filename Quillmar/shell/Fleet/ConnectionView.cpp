#include "Fleet/ConnectionView.h"

#include "App/SecretStoreDescription.h"
#include "BridgeClient/Remote.h"
#include "Fleet/ConnectionModel.h"
#include "Kit/Card.h"
#include "Kit/ErrorPresenter.h"
#include "Kit/FormSection.h"
#include "Kit/Icons.h"
#include "Kit/MessageLine.h"
#include "Kit/Theme.h"
#include "Kit/Toggle.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
QPushButton *prominentButton(const QString &title, QWidget *parent)
{
    auto *button = new QPushButton(title, parent);
    button->setDefault(true);
    return button;
}

QPushButton *linkButton(const QString &title, QWidget *parent)
{
    auto *button = new QPushButton(title, parent);
    button->setFlat(true);
    button->setIcon(Icons::symbol(QStringLiteral("chevron.right")));
    button->setLayoutDirection(Qt::RightToLeft);
    button->setStyleSheet(QStringLiteral("text-align: left;"));
    return button;
}

void setTextKeepingCursor(QLineEdit *field, const QString &text)
{
    if (field->text() != text)
        field->setText(text);
}

} // namespace

ConnectionView::ConnectionView(Remote *remote, OpenWindow openWindow, QWidget *parent)
    : ConnectionView(new ConnectionModel(remote), std::move(openWindow), parent)
{}

ConnectionView::ConnectionView(ConnectionModel *model, OpenWindow openWindow, QWidget *parent)
    : QWidget(parent), m_model(model), m_remote(model->remote()), m_openWindow(std::move(openWindow))
{
    m_model->setParent(this);
    build();
    bindClient();
    connect(m_model, &ConnectionModel::controlsChanged, this, &ConnectionView::refreshControls);
    connect(m_model, &ConnectionModel::pairingInputChanged, this,
            [this] { setTextKeepingCursor(m_pairingField, m_model->pairingInput()); });
    connect(m_model, &ConnectionModel::diagnosticsChanged, this,
            [this] { m_diagnostics->setText(m_model->diagnostics()); });
    connect(m_model, &ConnectionModel::pairingCardChanged, this, &ConnectionView::refreshPairingCard);
    connect(m_model, &ConnectionModel::offlineReasonChanged, this,
            [this] { m_offlineReason->setWarning(m_model->offlineReason()); });
    m_offlineReason->setWarning(m_model->offlineReason());
    m_diagnostics->setText(m_model->diagnostics());
    refreshClientFields();
    refreshControls();
    refreshPairingCard();
    m_model->setCardWatched(isVisible());
}

void ConnectionView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_model->setCardWatched(true);
}

void ConnectionView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_model->setCardWatched(false);
}

ConnectionView::~ConnectionView() = default;

Remote *ConnectionView::remote() const
{
    return m_remote;
}

QMessageBox *ConnectionView::errorAlert() const
{
    return m_errors->shownAlert();
}

// ---- Layout ----

void ConnectionView::build()
{
    auto *form = new Form(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 0, 12, 0);
    layout->addWidget(form);

    auto *heading = new QWidget;
    auto *headingLayout = new QVBoxLayout(heading);
    headingLayout->setContentsMargins(0, 16, 0, 16);
    headingLayout->setSpacing(10);
    headingLayout->addWidget(
        Theme::paragraph(QStringLiteral("Your computer. Anywhere."), Theme::largeTitleFont(), heading));
    auto *subtitle = Theme::secondaryLabel(QStringLiteral("Continue Codex work through your Tailscale network."),
                                           QApplication::font(), heading);
    subtitle->setWordWrap(true);
    headingLayout->addWidget(subtitle);
    // Above the ways to connect, where it is read first: why the last attempt failed.
    m_offlineReason = new MessageLine(heading);
    m_offlineReason->setObjectName(QStringLiteral("offlineReason"));
    headingLayout->addWidget(m_offlineReason);
    form->addWidget(heading);

    form->addWidget(machineScreen(Screen::CloudConnectionSection));

    auto *direct = form->addSection(QStringLiteral("Direct connection \u00b7 Tailscale"));
    direct->addRow(buildDirectSection());

    auto *name = form->addSection(QStringLiteral("Bridge name"));
    m_nameField = new QLineEdit;
    m_nameField->setPlaceholderText(QStringLiteral("Machine name"));
    m_nameField->setAccessibleName(QStringLiteral("Machine name"));
    connect(m_nameField, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (m_remote)
            m_remote->setMachineName(text);
    });
    name->addRow(m_nameField);
    m_idleToggle = new Toggle(QStringLiteral("Ask before closing idle ChatGPT/Codex"));
    connect(m_idleToggle, &QAbstractButton::toggled, this, [this](bool on) {
        if (m_remote)
            m_remote->setCloseCodexWhenIdle(on);
    });
    name->addRow(m_idleToggle);
    name->addRow(Theme::caption(
        QStringLiteral("When the idle ChatGPT/Codex desktop app stands in the way of your command, the bridge asks "
                       "you here before quitting it. Each quit popup needs its own confirmation of the exact button "
                       "to press. The app stays open while it has active or unknown work. A chat\u2019s Always "
                       "approve setting can also allow closing the idle app; turn it off in that chat to revoke it."),
        nullptr));
    m_saveButton = new QPushButton(QStringLiteral("Save bridge settings"));
    connect(m_saveButton, &QPushButton::clicked, m_model, &ConnectionModel::saveBridgeSettings);
    name->addRow(m_saveButton);

    auto *approvals =
        form->addSection(m_model->isThisComputer() ? QStringLiteral("Saved application approvals on this computer")
                                                   : QStringLiteral("Saved application approvals on that computer"));
    approvals->addRow(machineScreen(Screen::ApplicationApprovalControl));

    auto *locations = form->addSection(QStringLiteral("File locations"));
    auto *locationsLink = linkButton(QStringLiteral("Project and download folders\u2026"), nullptr);
    connect(locationsLink, &QPushButton::clicked, this,
            [this] { openMachineScreen(Screen::ProjectLocationSettings, QStringLiteral("File locations")); });
    locations->addRow(locationsLink);

    auto *diagnostics = form->addSection(QStringLiteral("Diagnostics"));
    m_diagnostics = Theme::caption(QString());
    diagnostics->addRow(m_diagnostics);
    auto *log = linkButton(QStringLiteral("Request compatibility log"), nullptr);
    connect(log, &QPushButton::clicked, this,
            [this] { openMachineScreen(Screen::RequestDiagnosticsView, QStringLiteral("Request compatibility log")); });
    diagnostics->addRow(log);
    auto *transfers = linkButton(QStringLiteral("Project transfers"), nullptr);
    connect(transfers, &QPushButton::clicked, this,
            [this] { openMachineScreen(Screen::TransferHistoryView, QStringLiteral("Project transfers")); });
    diagnostics->addRow(transfers);

    auto *setup = form->addSection(QStringLiteral("Quick setup"));
    setup->addRow(Theme::paragraph(
        (m_model->isThisComputer()
             ? QStringLiteral("1. Set up this computer\u2019s bridge and keep the computer awake.\n")
             : QStringLiteral("1. Set up the bridge on that computer and keep that computer awake.\n")) +
            QStringLiteral("2. Enable Tailscale on each device using your own tailnet.\n"
                           "3. On the bridge\u2019s computer, generate a 6-digit code. Enter that "
                           "computer\u2019s HTTPS address and the code on your other device."),
        QApplication::font()));
    setup->setFooter(QStringLiteral("The bridge continues running when this client closes. Fresh installations keep "
                                    "projects in your local Quillmar Projects folder. Tokens are saved in %1.")
                         .arg(secretStoreDescription()));

    auto *companion = form->addSection(QStringLiteral("Companion mode"));
    companion->addRow(
        Theme::paragraph(QStringLiteral("Quillmar uses your computer\u2019s Codex account, files and saved chats "
                                        "through a companion service. It cannot steer a turn currently running "
                                        "inside the desktop app. Finish that turn before resuming its chat "
                                        "here."),
                         Theme::calloutFont()));
}

QWidget *ConnectionView::buildDirectSection()
{
    auto *section = new QWidget;
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);

    m_relayCaption = Theme::caption(QString(), section);
    layout->addWidget(m_relayCaption);

    m_directControls = new QWidget(section);
    auto *controls = new QVBoxLayout(m_directControls);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(10);
    layout->addWidget(m_directControls);

    m_endpointField = new QLineEdit(m_directControls);
    m_endpointField->setPlaceholderText(QStringLiteral("HTTPS Tailscale address"));
    m_endpointField->setAccessibleName(QStringLiteral("HTTPS Tailscale address"));
    m_endpointField->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhUrlCharactersOnly);
    connect(m_endpointField, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (m_remote)
            m_remote->setEndpoint(text);
    });
    controls->addWidget(m_endpointField);

    m_pairingField = new QLineEdit(m_directControls);
    m_pairingField->setPlaceholderText(QStringLiteral("6-digit pairing code"));
    m_pairingField->setAccessibleName(QStringLiteral("6-digit pairing code"));
    m_pairingField->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhDigitsOnly);
    connect(m_pairingField, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_model->typePairingCode(text);
        // The filter may leave the code as it was, so the field is put back to it either way.
        setTextKeepingCursor(m_pairingField, m_model->pairingInput());
    });
    controls->addWidget(m_pairingField);

    m_pairButton = prominentButton(QStringLiteral("Pair this device"), m_directControls);
    connect(m_pairButton, &QPushButton::clicked, m_model, &ConnectionModel::pair);
    controls->addWidget(m_pairButton, 0, Qt::AlignLeft);

    auto *advanced = new QToolButton(m_directControls);
    advanced->setText(QStringLiteral("Advanced: access token"));
    advanced->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    advanced->setArrowType(Qt::RightArrow);
    advanced->setCheckable(true);
    advanced->setAutoRaise(true);
    m_tokenField = new QLineEdit(m_directControls);
    m_tokenField->setEchoMode(QLineEdit::Password);
    m_tokenField->setPlaceholderText(QStringLiteral("Pairing token"));
    m_tokenField->setAccessibleName(QStringLiteral("Pairing token"));
    m_tokenField->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
    m_tokenField->hide();
    connect(advanced, &QToolButton::toggled, this, [this, advanced](bool open) {
        advanced->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        m_tokenField->setVisible(open);
    });
    connect(m_tokenField, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (m_remote)
            m_remote->setToken(text);
    });
    controls->addWidget(advanced, 0, Qt::AlignLeft);
    controls->addWidget(m_tokenField);

    auto *connectRow = new QHBoxLayout;
    m_connectButton = prominentButton(QStringLiteral("Connect"), m_directControls);
    connect(m_connectButton, &QPushButton::clicked, m_model, &ConnectionModel::connectBridge);
    m_disconnectButton = new QPushButton(QStringLiteral("Disconnect"), m_directControls);
    connect(m_disconnectButton, &QPushButton::clicked, m_model, &ConnectionModel::disconnectBridge);
    connectRow->addWidget(m_connectButton);
    connectRow->addWidget(m_disconnectButton);
    connectRow->addStretch(1);
    controls->addLayout(connectRow);

    m_generateButton = new QPushButton(QStringLiteral("Generate 6-digit pairing code"), m_directControls);
    connect(m_generateButton, &QPushButton::clicked, m_model, &ConnectionModel::generatePairingCode);
    controls->addWidget(m_generateButton, 0, Qt::AlignLeft);

    controls->addWidget(buildPairingCard());

    // Installing, starting and stopping reach only this computer's own bridge.
    if (m_model->isThisComputer()) {
        m_installButton = new QPushButton(QStringLiteral("Install / update bridge"), m_directControls);
        connect(m_installButton, &QPushButton::clicked, this, [this] {
            if (m_openWindow)
                m_openWindow(WindowID::BridgeSetup);
        });
        controls->addWidget(m_installButton, 0, Qt::AlignLeft);
        controls->addWidget(
            Theme::caption(QStringLiteral("Start, stop or restart this computer\u2019s bridge from the Bridges tab."),
                           m_directControls));
    }

    m_shareButton = new QPushButton(Icons::symbol(QStringLiteral("doc.on.doc")),
                                    QStringLiteral("Share pairing details"), m_directControls);
    connect(m_shareButton, &QPushButton::clicked, this, &ConnectionView::sharePairingDetails);
    controls->addWidget(m_shareButton, 0, Qt::AlignLeft);
    m_shareMessage = new MessageLine(m_directControls);
    controls->addWidget(m_shareMessage);
    controls->addWidget(Theme::caption(
        m_model->isThisComputer()
            ? QStringLiteral("Pairing details grant access to this computer. Share them only with your own devices.")
            : QStringLiteral("Pairing details grant access to that computer. Share them only with your own devices."),
        m_directControls));
    return section;
}

QWidget *ConnectionView::buildPairingCard()
{
    m_pairingCard = new Card(m_directControls);
    m_pairingCard->contentLayout()->setContentsMargins(12, 8, 12, 8);
    m_pairingCard->contentLayout()->setSpacing(8);
    m_codeLine = new QLabel(m_pairingCard);
    m_codeLine->setTextFormat(Qt::PlainText);
    m_codeLine->setFont(Theme::codeFont());
    Theme::setTextColor(m_codeLine, Theme::amberColor());
    m_codeLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_countdownLine = Theme::caption(QString(), m_pairingCard);
    m_pairingCard->addWidget(m_codeLine);
    m_pairingCard->addWidget(m_countdownLine);
    m_pairingCard->hide();
    return m_pairingCard;
}

// ---- State ----

void ConnectionView::bindClient()
{
    for (const auto signal : {&Remote::endpointChanged, &Remote::tokenChanged, &Remote::machineNameChanged,
                              &Remote::closeCodexWhenIdleChanged})
        connect(m_remote, signal, this, &ConnectionView::refreshClientFields);
    // The window's alert shows the client's error; this screen names it "Bridge".
    m_errors = new ErrorSource(
        this, m_remote, {QStringLiteral("Bridge"), QMessageBox::Warning},
        [remote = m_remote] { return remote ? remote->error() : QString(); },
        [remote = m_remote] {
            if (remote)
                remote->setError(QString());
        });
    connect(m_remote, &Remote::errorChanged, m_errors, &ErrorSource::errorChanged);
}

void ConnectionView::refreshClientFields()
{
    if (!m_remote)
        return;
    setTextKeepingCursor(m_endpointField, m_remote->endpoint());
    setTextKeepingCursor(m_tokenField, m_remote->token());
    setTextKeepingCursor(m_nameField, m_remote->machineName());
    if (m_idleToggle->isChecked() != m_remote->closeCodexWhenIdle())
        m_idleToggle->setChecked(m_remote->closeCodexWhenIdle());
}

void ConnectionView::refreshControls()
{
    const bool relay = m_model->usesRelay();
    m_relayCaption->setVisible(relay);
    m_relayCaption->setText(m_model->relayCaption());
    m_directControls->setVisible(!relay);
    m_pairButton->setEnabled(m_model->canPair());
    m_connectButton->setText(m_model->connectTitle());
    m_connectButton->setEnabled(m_model->canConnect());
    m_disconnectButton->setVisible(m_model->showsDisconnect());
    m_saveButton->setEnabled(m_model->canSaveSettings());
}

void ConnectionView::refreshPairingCard()
{
    m_pairingCard->setVisible(m_model->showsPairingCard());
    if (!m_model->showsPairingCard())
        return;
    const auto lines = m_model->pairingCard();
    m_codeLine->setText(lines.code);
    m_countdownLine->setText(lines.countdown.value_or(QString()));
    m_countdownLine->setVisible(lines.countdown.has_value());
}

// ---- Actions ----

void ConnectionView::sharePairingDetails()
{
    // No share sheet here: the details go to the clipboard, and the screen says so.
    QGuiApplication::clipboard()->setText(m_model->pairingDetails());
    m_shareMessage->setStatus(QStringLiteral("Pairing details copied to the clipboard."));
}

QWidget *ConnectionView::machineScreen(Screen screen) const
{
    ScreenContext context;
    context.client = m_remote;
    context.remote = m_remote;
    return ScreenRegistry::current().create(screen, context);
}

void ConnectionView::openMachineScreen(Screen screen, const QString &title)
{
    Q_EMIT openScreen(machineScreen(screen), title);
}
