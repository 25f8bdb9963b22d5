#include "Notifications/PushSettingsView.h"

#include "App/ProductInfo.h"
#include "Fleet/BridgeFleet.h"
#include "Fleet/PairedMachinesModel.h"
#include "Kit/ConfirmationBox.h"
#include "Kit/FormSection.h"
#include "Kit/Theme.h"
#include "Kit/Toggle.h"
#include "Kit/WhileShown.h"
#include "Notifications/PushNotifications.h"
#include "Notifications/PushSettingsModel.h"
#include "Projects/RowWidgets.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {
QString askForKeyFile(QWidget *parent)
{
    return QFileDialog::getOpenFileName(parent, QStringLiteral("Choose Apple .p8 file"));
}

QProgressBar *busyBar(QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(48);
    return bar;
}

QWidget *column(QVBoxLayout *&layout)
{
    auto *holder = new QWidget;
    layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    return holder;
}

QLabel *amberCaption(const QString &objectName, QWidget *parent = nullptr)
{
    auto *label = Theme::plainLabel(Theme::captionFont(), objectName, parent);
    Theme::setTextColor(label, Theme::amberColor());
    return label;
}

// One line of a status list, in the caption size.
RowWidgets *lineWidgets(PushStatusLinesModel &model, QVBoxLayout *lines, bool amber, QObject *parent)
{
    return new RowWidgets(
        &model, lines, PushStatusLinesModel::KeyRole,
        [amber](const QModelIndex &) {
            auto *line = Theme::plainLabel(Theme::captionFont(), QStringLiteral("statusLine"));
            if (amber)
                Theme::setTextColor(line, Theme::amberColor());
            return line;
        },
        [](QWidget *line, const QModelIndex &index) { static_cast<QLabel *>(line)->setText(index.data().toString()); },
        parent);
}
} // namespace

PushSettingsView::KeyFileChooser &PushSettingsView::keyFileChooser()
{
    static KeyFileChooser ask = askForKeyFile;
    return ask;
}

PushSettingsView::PushSettingsView(BridgeFleet *fleet, PushNotifications *push, QWidget *parent)
    : QWidget(parent), m_model(new PushSettingsModel(fleet, push, this))
{
    setObjectName(QStringLiteral("PushSettingsView"));
    new WhileShown(this, [model = QPointer(m_model)](CancellationToken) -> QCoro::Task<void> {
        co_await requireAlive(model)->shown();
    });
    const auto [bar, form] = buildFormScreen(this);
    bar->addWidget(Theme::label(QStringLiteral("Background notifications"), Theme::headlineFont()));
    bar->addStretch(1);
    m_refresh = makeRefreshButton(this);
    m_refresh->setObjectName(QStringLiteral("refreshButton"));
    connect(m_refresh, &QToolButton::clicked, this, [this] { detach(m_model->loadStatus()); });
    bar->addWidget(m_refresh);

    // The computer whose bridge sends the pushes.
    QVBoxLayout *layout = nullptr;
    auto *primary = form->addSection(QStringLiteral("Primary notification bridge"));
    primary->addRow(column(layout));
    m_computer = new QComboBox;
    m_computer->setObjectName(QStringLiteral("computerPicker"));
    m_computer->setAccessibleName(QStringLiteral("Computer"));
    if (fleet)
        m_computer->setModel(&fleet->machineList());
    auto *picker = new QHBoxLayout;
    picker->addWidget(Theme::label(QStringLiteral("Computer"), QApplication::font()));
    picker->addWidget(m_computer, 1);
    layout->addLayout(picker);
    layout->addWidget(Theme::caption(
        QStringLiteral("The first paired bridge is the default sender. Other bridges relay their events to it. If it "
                       "is offline, alerts wait; Quillmar does not start a second sender automatically.")));
    m_previews = new Toggle(QStringLiteral("Include question text in push alerts"));
    m_previews->setObjectName(QStringLiteral("previewSwitch"));
    layout->addWidget(m_previews);
    layout->addWidget(Theme::caption(
        QStringLiteral("Apple receives the device token, event identity and alert text. Commands, project files and "
                       "logs are not included. Receiving alerts works while the client is closed; replying needs a "
                       "Tailscale connection to the originating computer.")));
    layout->addWidget(Theme::paragraph(QStringLiteral("Enable device delivery from the iPhone or iPad. You can import "
                                                      "the primary computer\u2019s Apple signing key here."),
                                       Theme::calloutFont()));
    layout->addWidget(Theme::caption(
        QStringLiteral("This computer gets its alerts through its connections: while Quillmar runs, with a window "
                       "open or in the tray, each bridge brings its requests within a second and they appear as "
                       "notifications here.")));
    auto *coordinator = new QHBoxLayout;
    m_pushMessage = amberCaption(QStringLiteral("pushMessage"));
    coordinator->addWidget(m_pushMessage, 1);
    m_pushProgress = busyBar(this);
    coordinator->addWidget(m_pushProgress);
    layout->addLayout(coordinator);

    // The signing key on the selected computer.
    auto *key = form->addSection(QStringLiteral("Apple APNs signing key on the primary computer"));
    key->addRow(column(layout));
    m_configured = Theme::plainLabel(Theme::captionFont(), QStringLiteral("configured"));
    layout->addWidget(m_configured);
    m_environment = new QComboBox;
    m_environment->setObjectName(QStringLiteral("environmentPicker"));
    m_environment->setAccessibleName(QStringLiteral("Apple environment"));
    m_environment->addItem(QStringLiteral("Sandbox (development installs)"), QStringLiteral("development"));
    m_environment->addItem(QStringLiteral("Production (TestFlight / App Store)"), QStringLiteral("production"));
    auto *environment = new QHBoxLayout;
    environment->addWidget(Theme::label(QStringLiteral("Apple environment"), QApplication::font()));
    environment->addWidget(m_environment, 1);
    layout->addLayout(environment);
    m_team = new QLineEdit;
    m_team->setObjectName(QStringLiteral("teamField"));
    m_team->setPlaceholderText(QStringLiteral("Apple Team ID"));
    m_team->setAccessibleName(QStringLiteral("Apple Team ID"));
    layout->addWidget(m_team);
    m_keyID = new QLineEdit;
    m_keyID->setObjectName(QStringLiteral("keyIDField"));
    m_keyID->setPlaceholderText(QStringLiteral("Apple Key ID"));
    m_keyID->setAccessibleName(QStringLiteral("Apple Key ID"));
    layout->addWidget(m_keyID);
    auto *buttons = new QHBoxLayout;
    m_keyFile = new QPushButton;
    m_keyFile->setObjectName(QStringLiteral("keyFileButton"));
    buttons->addWidget(m_keyFile);
    m_import = new QPushButton(m_model->importTitle());
    m_import->setObjectName(QStringLiteral("importButton"));
    buttons->addWidget(m_import);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    m_relayNote = amberCaption(QStringLiteral("relayNote"));
    m_relayNote->setText(QStringLiteral("The signing key is sent only over a direct connection: the relay server "
                                        "keeps request bodies for a day."));
    layout->addWidget(m_relayNote);
    layout->addWidget(Theme::caption(
        QStringLiteral("The key stays in private local app storage on the selected computer. It is not copied to "
                       "other bridges or included in project transfers.")));

    // Apple's own steps for making the key.
    auto *guide = form->addSection(QStringLiteral("Get an Apple signing key"));
    guide->addRow(column(layout));
    auto *steps = Theme::paragraph(PushSettingsModel::guideText(ProductInfo::bundleIdentifier()), Theme::calloutFont());
    steps->setObjectName(QStringLiteral("guide"));
    layout->addWidget(steps);
    layout->addWidget(Theme::link(QStringLiteral("Open Apple Developer keys"),
                                  QUrl(QStringLiteral("https://developer.apple.com/account/resources/authkeys/list")),
                                  QApplication::font()));
    layout->addWidget(
        Theme::link(QStringLiteral("Apple\u2019s key creation guide"),
                    QUrl(QStringLiteral("https://developer.apple.com/help/account/manage-keys/create-a-private-key/")),
                    QApplication::font()));

    // The delivery test and the selected bridge's status.
    auto *delivery = form->addSection(QStringLiteral("Delivery test and status"));
    delivery->addRow(column(layout));
    m_test = new QPushButton(QStringLiteral("Send Apple push test"));
    m_test->setObjectName(QStringLiteral("testButton"));
    layout->addWidget(m_test, 0, Qt::AlignLeft);
    m_devices = Theme::plainLabel(Theme::captionFont(), QStringLiteral("devices"));
    layout->addWidget(m_devices);
    auto *counts = new QVBoxLayout;
    counts->setSpacing(4);
    layout->addLayout(counts);
    m_counts = lineWidgets(m_model->deliveryCounts(), counts, false, this);
    auto *errors = new QVBoxLayout;
    errors->setSpacing(4);
    layout->addLayout(errors);
    m_errors = lineWidgets(m_model->recentErrors(), errors, true, this);
    auto *result = new QHBoxLayout;
    m_message = amberCaption(QStringLiteral("message"));
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    result->addWidget(m_message, 1);
    m_progress = busyBar(this);
    result->addWidget(m_progress);
    layout->addLayout(result);

    connect(m_computer, &QComboBox::activated, this, [this](int row) {
        m_model->choosePrimary(m_computer->itemData(row, PairedMachinesModel::ProfileIDRole).toString());
    });
    connect(m_previews, &Toggle::clicked, m_model, &PushSettingsModel::setPreviews);
    connect(m_environment, &QComboBox::activated, this,
            [this](int row) { m_model->setEnvironment(m_environment->itemData(row).toString()); });
    connect(m_team, &QLineEdit::textEdited, m_model, &PushSettingsModel::setTeam);
    connect(m_keyID, &QLineEdit::textEdited, m_model, &PushSettingsModel::setKeyID);
    connect(m_keyFile, &QPushButton::clicked, this, &PushSettingsView::chooseKeyFile);
    connect(m_import, &QPushButton::clicked, m_model, &PushSettingsModel::requestImport);
    connect(m_test, &QPushButton::clicked, this, [this] { detach(m_model->sendTest()); });

    auto &coordinatorModel = m_model->push();
    connect(&coordinatorModel, &PushNotifications::messageChanged, this, &PushSettingsView::showCoordinator);
    connect(&coordinatorModel, &PushNotifications::workingChanged, this, &PushSettingsView::showCoordinator);
    connect(m_model, &PushSettingsModel::primaryChanged, this, &PushSettingsView::showSelection);
    connect(m_model, &PushSettingsModel::previewsChanged, this, &PushSettingsView::showSelection);
    for (const auto signal : {&PushSettingsModel::environmentChanged, &PushSettingsModel::teamChanged,
                              &PushSettingsModel::keyIDChanged, &PushSettingsModel::keyFileChanged})
        connect(m_model, signal, this, &PushSettingsView::showKey);
    connect(m_model, &PushSettingsModel::statusChanged, this, &PushSettingsView::showStatus);
    for (const auto signal : {&PushSettingsModel::workingChanged, &PushSettingsModel::messageChanged,
                              &PushSettingsModel::selectedStateChanged})
        connect(m_model, signal, this, &PushSettingsView::showState);
    connect(m_model, &PushSettingsModel::confirmingChanged, this, &PushSettingsView::showConfirmation);
    if (fleet) {
        // A renamed or added computer keeps the picker on the chosen one.
        connect(&fleet->machineList(), &QAbstractItemModel::rowsInserted, this, &PushSettingsView::showSelection);
        connect(&fleet->machineList(), &QAbstractItemModel::rowsRemoved, this, &PushSettingsView::showSelection);
    }
    showCoordinator();
    showSelection();
    showKey();
    showStatus();
    showState();
}

void PushSettingsView::showCoordinator()
{
    const auto &push = m_model->push();
    m_pushMessage->setText(push.message());
    m_pushMessage->setVisible(!push.message().isEmpty());
    m_pushProgress->setVisible(push.working());
}

void PushSettingsView::showSelection()
{
    const auto row = m_computer->findData(m_model->primary(), PairedMachinesModel::ProfileIDRole);
    if (m_computer->currentIndex() != row)
        m_computer->setCurrentIndex(row);
    if (m_previews->isChecked() != m_model->previews())
        m_previews->setChecked(m_model->previews());
    showState();
}

void PushSettingsView::showKey()
{
    const auto row = m_environment->findData(m_model->environment());
    if (m_environment->currentIndex() != row)
        m_environment->setCurrentIndex(row);
    if (m_team->text() != m_model->team())
        m_team->setText(m_model->team());
    if (m_keyID->text() != m_model->keyID())
        m_keyID->setText(m_model->keyID());
    m_keyFile->setText(m_model->keyFileTitle());
    showState();
}

void PushSettingsView::showStatus()
{
    m_configured->setText(m_model->configuredText());
    m_devices->setText(m_model->devicesText());
}

void PushSettingsView::showState()
{
    m_import->setEnabled(m_model->canImport());
    m_test->setEnabled(m_model->canSendTest());
    m_relayNote->setVisible(m_model->selectedThroughRelay());
    m_message->setText(m_model->message());
    m_message->setVisible(!m_model->message().isEmpty());
    m_progress->setVisible(m_model->working());
}

void PushSettingsView::showConfirmation()
{
    QPointer model(m_model);
    followConfirmation(
        m_confirmation, this, m_model->confirming(),
        {m_model->confirmationTitle(),
         QStringLiteral("This lets the selected computer send Quillmar alerts through Apple. The private key is sent "
                        "only to that paired bridge and retained in its local application storage."),
         QStringLiteral("Import key to this computer"), [model] { return model && model->confirming(); },
         [model](bool confirmed) {
             if (model)
                 model->answerImport(confirmed);
         }});
}

void PushSettingsView::chooseKeyFile()
{
    const auto path = keyFileChooser()(this);
    // A cancelled choice changes nothing.
    if (!path.isEmpty())
        m_model->readKeyFile(path);
}
