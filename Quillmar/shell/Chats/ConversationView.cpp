#include "Chats/ConversationView.h"

#include "Kit/Icons.h"
#include "Kit/Theme.h"
#include "BridgeClient/BridgeClient.h"
#include "Chats/ChatApprovalControl.h"
#include "Chats/ChatPhotos.h"
#include "Chats/ChatTaskIndicator.h"
#include "Chats/ChatTimelineModel.h"
#include "Chats/ChatsState.h"
#include "Chats/ConversationModel.h"
#include "Chats/ConversationPaneModel.h"
#include "Chats/MessageComposer.h"
#include "Chats/TimelinePane.h"
#include "Fleet/BridgeFleet.h"
#include "Fleet/MachineBadge.h"

#include <QButtonGroup>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
QLabel *amberCaption(QWidget *parent)
{
    auto *label = Theme::label(QString(), Theme::captionFont(), Theme::amberColor(), parent);
    label->setWordWrap(true);
    return label;
}

QProgressBar *smallSpinner(QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(48, 6);
    return bar;
}

void paint(QWidget *widget, const QColor &color)
{
    auto palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

QWidget *choosePlaceholder(QWidget *parent)
{
    auto *page = new QWidget(parent);
    auto *column = new QVBoxLayout(page);
    column->addStretch(1);
    auto *icon = new QLabel(page);
    icon->setPixmap(Icons::symbol(QStringLiteral("bubble.left.and.bubble.right"), Theme::secondaryTextColor())
                        .pixmap(QFontMetrics(Theme::largeTitleFont()).height() * 2));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addWidget(Theme::label(QStringLiteral("Choose a chat"), Theme::title2Font(), {}, page), 0,
                      Qt::AlignHCenter);
    column->addWidget(Theme::secondaryLabel(QStringLiteral("Open a saved chat or start one from Projects."),
                                            Theme::calloutFont(), page),
                      0, Qt::AlignHCenter);
    column->addStretch(1);
    return page;
}
} // namespace

ConversationView::ConversationView(BridgeClient &client, const QString &chatID, QWidget *parent)
    : QWidget(parent), m_model(new ConversationModel(client, chatID, this)),
      m_timeline(new ChatTimelineModel(m_model->client().chats(), this)),
      m_conversationRows(new ConversationPaneModel(false, m_timeline, this)),
      m_activityRows(new ConversationPaneModel(true, m_timeline, this))
{
    auto *screen = new QVBoxLayout(this);
    screen->setContentsMargins(0, 0, 0, 0);
    screen->setSpacing(0);

    // The header: the chat's machine and controls, the hand-off line and the hand-off controls.
    auto *header = new QWidget(this);
    auto *headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(8, 8, 8, 8);
    headerColumn->setSpacing(6);
    m_machineRow = new QHBoxLayout;
    if (auto *fleet = qobject_cast<BridgeFleet *>(client.parent()))
        m_machineRow->addWidget(new MachineBadge(fleet, client.profileID(), header));
    m_busy = smallSpinner(header);
    m_machineRow->addWidget(m_busy);
    m_machineRow->addStretch(1);
    m_workspace = new QPushButton(Icons::symbol(QStringLiteral("folder.badge.gearshape")), QStringLiteral("Workspace"),
                                  header);
    m_workspace->setFont(Theme::captionFont());
    m_machineRow->addWidget(m_workspace);
    headerColumn->addLayout(m_machineRow);
    auto *handoffStatus = new QHBoxLayout;
    handoffStatus->setSpacing(4);
    m_handoffSymbol = new QLabel(header);
    handoffStatus->addWidget(m_handoffSymbol);
    m_handoffLabel = Theme::secondaryLabel(QString(), Theme::captionFont(), header);
    handoffStatus->addWidget(m_handoffLabel);
    headerColumn->addLayout(handoffStatus);
    headerColumn->setAlignment(handoffStatus, Qt::AlignHCenter);
    m_handoffRow = new QHBoxLayout;
    m_handOff = new QPushButton(header);
    m_handOff->setObjectName(QStringLiteral("handOffButton"));
    m_handOff->setFont(Theme::captionFont());
    m_handoffRow->addWidget(m_handOff);
    m_checkRelease = new QPushButton(QStringLiteral("Check release"), header);
    m_checkRelease->setObjectName(QStringLiteral("checkReleaseButton"));
    m_checkRelease->setFont(Theme::captionFont());
    m_handoffRow->addWidget(m_checkRelease);
    m_handoffRow->addStretch(1);
    m_handoffProgress = smallSpinner(header);
    m_handoffRow->addWidget(m_handoffProgress);
    headerColumn->addLayout(m_handoffRow);
    screen->addWidget(header);

    m_body = new QStackedWidget(this);
    paint(m_body, Theme::windowBackgroundColor());
    m_placeholder = choosePlaceholder(m_body);
    m_body->addWidget(m_placeholder);
    auto *content = new QWidget(m_body);
    auto *regions = new QVBoxLayout(content);
    regions->setContentsMargins(0, 0, 0, 0);
    regions->setSpacing(0);
    m_body->addWidget(content);
    screen->addWidget(m_body, 1);

    m_split = new QSplitter(Qt::Horizontal, content);
    m_split->setChildrenCollapsible(false);
    m_conversation = new TimelinePane(*m_model, *m_conversationRows, m_split);
    m_conversation->setMinimumWidth(280);
    m_activity = new TimelinePane(*m_model, *m_activityRows, m_split);
    m_activity->setMinimumWidth(240);
    m_split->addWidget(m_conversation);
    m_split->addWidget(m_activity);
    m_split->setStretchFactor(0, 1);
    m_split->setStretchFactor(1, 0);
    m_split->setSizes({560, 340});
    regions->addWidget(m_split, 1);

    m_offline = new QWidget(content);
    m_offline->setObjectName(QStringLiteral("offlineBanner"));
    auto *offlineRow = new QHBoxLayout(m_offline);
    offlineRow->setContentsMargins(10, 10, 10, 10);
    auto *offlineIcon = new QLabel(m_offline);
    offlineIcon->setPixmap(Icons::bundled(QStringLiteral("wifi.slash"), Theme::amberColor())
                               .pixmap(QFontMetrics(Theme::captionFont()).height()));
    offlineRow->addWidget(offlineIcon);
    m_offlineText = amberCaption(m_offline);
    offlineRow->addWidget(m_offlineText, 1);
    m_reconnect = new QPushButton(QStringLiteral("Reconnect"), m_offline);
    Theme::setTextColor(m_reconnect, Theme::amberColor());
    offlineRow->addWidget(m_reconnect);
    regions->addWidget(m_offline);

    m_workspaceNote = amberCaption(content);
    m_workspaceNote->setContentsMargins(12, 4, 12, 4);
    regions->addWidget(m_workspaceNote);

    m_working = new QWidget(content);
    m_working->setObjectName(QStringLiteral("workingBar"));
    auto *workingRow = new QHBoxLayout(m_working);
    workingRow->setContentsMargins(12, 8, 12, 8);
    workingRow->addWidget(smallSpinner(m_working));
    workingRow->addWidget(Theme::label(QStringLiteral("Codex is working"), Theme::captionFont(), Theme::amberColor(),
                                       m_working));
    workingRow->addStretch(1);
    m_stop = new QPushButton(QStringLiteral("Stop"), m_working);
    Theme::setTextColor(m_stop, Theme::errorColor());
    workingRow->addWidget(m_stop);
    regions->addWidget(m_working);

    m_releaseNotice = amberCaption(content);
    m_releaseNotice->setContentsMargins(12, 4, 12, 4);
    regions->addWidget(m_releaseNotice);
    m_handoffMessage = amberCaption(content);
    m_handoffMessage->setContentsMargins(12, 4, 12, 4);
    regions->addWidget(m_handoffMessage);

    m_deliverySwitch = new QWidget(content);
    auto *switchRow = new QHBoxLayout(m_deliverySwitch);
    switchRow->setContentsMargins(12, 4, 12, 0);
    switchRow->setSpacing(0);
    switchRow->addWidget(Theme::label(QStringLiteral("Send while working"), Theme::captionFont(), {}, m_deliverySwitch));
    switchRow->addSpacing(8);
    auto *choices = new QButtonGroup(m_deliverySwitch);
    m_steer = new QPushButton(QStringLiteral("Add to current work"), m_deliverySwitch);
    m_queue = new QPushButton(QStringLiteral("Queue follow-up"), m_deliverySwitch);
    for (auto *choice : {m_steer, m_queue}) {
        choice->setCheckable(true);
        choice->setFont(Theme::captionFont());
        choices->addButton(choice);
        switchRow->addWidget(choice);
    }
    switchRow->addStretch(1);
    regions->addWidget(m_deliverySwitch);

    auto *strip = new QWidget(content);
    m_stripSlot = new QVBoxLayout(strip);
    m_stripSlot->setContentsMargins(12, 4, 12, 0);
    regions->addWidget(strip);

    auto *composerRow = new QHBoxLayout;
    composerRow->setContentsMargins(12, 8, 12, 12);
    auto *field = new QWidget(content);
    paint(field, Theme::cardColor());
    auto *fieldLayout = new QVBoxLayout(field);
    fieldLayout->setContentsMargins(4, 4, 4, 4);
    m_composer = new MessageComposer(field);
    paint(m_composer->viewport(), Theme::cardColor());
    fieldLayout->addWidget(m_composer);
    composerRow->addWidget(field, 1, Qt::AlignBottom);
    m_send = new QPushButton(Icons::symbol(QStringLiteral("arrow.up")), QString(), content);
    m_send->setAccessibleName(QStringLiteral("Send"));
    m_send->setToolTip(QStringLiteral("Send"));
    m_send->setFixedSize(34, 34);
    m_send->setDefault(true);
    composerRow->addWidget(m_send, 0, Qt::AlignBottom);
    regions->addLayout(composerRow);

    connect(m_reconnect, &QPushButton::clicked, m_model, &ConversationModel::reconnect);
    connect(m_stop, &QPushButton::clicked, m_model, &ConversationModel::stop);
    connect(m_steer, &QPushButton::clicked, m_model, [this] { m_model->setDelivery(ConversationModel::steer); });
    connect(m_queue, &QPushButton::clicked, m_model, [this] { m_model->setDelivery(ConversationModel::queue); });
    connect(m_workspace, &QPushButton::clicked, this, [this] {
        m_model->setChooseWorkspace(true);
        Q_EMIT workspaceRequested();
    });
    connect(m_handOff, &QPushButton::clicked, m_model, [this] { m_model->handOff(); });
    connect(m_checkRelease, &QPushButton::clicked, m_model, [this] { m_model->handOff(true); });
    connect(m_send, &QPushButton::clicked, m_model, &ConversationModel::send);
    connect(m_composer, &MessageComposer::edited, m_model, &ConversationModel::setDraftText);
    connect(m_composer, &MessageComposer::sendRequested, m_model, &ConversationModel::send);
    connect(m_model, &ConversationModel::draftTextChanged, this, [this] {
        m_composer->showText(m_model->draftText());
        m_send->setEnabled(m_model->canSend());
    });
    connect(m_model, &ConversationModel::changed, this, &ConversationView::refresh);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive && isVisible())
            m_model->markShownChatRead();
    });
    m_composer->showText(m_model->draftText());
    refresh();
}

ConversationView::~ConversationView() = default;

void ConversationView::setReviewRequests(NotificationRequests *requests)
{
    m_model->setReviewRequests(requests);
}

void ConversationView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_model->markShownChatRead();
}

void ConversationView::followSelectedChat()
{
    const auto chat = m_model->selectedID();
    const bool selected = m_model->selected().has_value();
    if (m_followsChat && chat == m_shownChat)
        return;
    m_followsChat = true;
    m_shownChat = chat;
    delete m_taskIndicator;
    delete m_approvalControl;
    delete m_photos;
    if (!selected)
        return;
    m_taskIndicator = new ChatTaskIndicator(m_model->client(), chat, this);
    const int afterBadge = m_machineRow->indexOf(m_busy);
    m_machineRow->insertWidget(afterBadge, m_taskIndicator);
    m_approvalControl = new ChatApprovalControl(m_model->client(), chat, this);
    m_machineRow->addWidget(m_approvalControl);
    m_photos = new ChatPhotos(m_model->client().chats(), chat, this);
    m_stripSlot->addWidget(m_photos);
}

void ConversationView::refresh()
{
    followSelectedChat();
    const auto &model = *m_model;
    const bool selected = model.selected().has_value();
    setWindowTitle(model.title());
    const auto &client = model.client();
    m_busy->setVisible(client.chats().busy());
    m_workspace->setEnabled(model.workspaceEnabled());
    m_handoffLabel->setText(model.handoffLabel());
    const auto handoffColor = model.isReleased() ? Theme::amberColor() : Theme::secondaryTextColor();
    Theme::setTextColor(m_handoffLabel, handoffColor);
    const int symbolSize = QFontMetrics(Theme::captionFont()).height();
    m_handoffSymbol->setPixmap(Icons::bundled(model.handoffSymbol(), handoffColor).pixmap(symbolSize, symbolSize));
    m_handOff->setText(model.handOffTitle());
    m_handOff->setEnabled(model.handOffEnabled());
    m_checkRelease->setVisible(model.offersCheckRelease());
    m_checkRelease->setEnabled(model.checkReleaseEnabled());
    m_handoffProgress->setVisible(model.handingOff());
    m_body->setCurrentIndex(selected ? 1 : 0);

    m_activity->setVisible(model.showsActivityPane());
    m_offline->setVisible(!client.connected());
    m_offlineText->setText(model.offlineText());
    m_reconnect->setEnabled(!client.connectionWorking());
    const auto note = model.pendingWorkspaceNote();
    m_workspaceNote->setText(note);
    m_workspaceNote->setVisible(!note.isEmpty());
    m_working->setVisible(model.isTurnActive());
    const auto notice = model.releaseNotice();
    m_releaseNotice->setText(notice);
    m_releaseNotice->setVisible(!notice.isEmpty());
    m_handoffMessage->setText(model.handoffMessage());
    m_handoffMessage->setVisible(!model.handoffMessage().isEmpty());
    m_deliverySwitch->setVisible(model.isTurnActive());
    m_steer->setChecked(model.delivery() == ConversationModel::steer);
    m_queue->setChecked(model.delivery() != ConversationModel::steer);
    if (m_photos)
        m_photos->setEnabled(model.attachmentsEnabled());
    m_composer->setEnabled(model.composerEnabled());
    m_composer->setPlaceholderText(model.placeholder());
    m_send->setEnabled(model.canSend());
}
