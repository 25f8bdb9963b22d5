#include "Approvals/RequestView.h"

#include "Approvals/ApplicationApprovalControl.h"
#include "Approvals/MCPElicitationView.h"
#include "Approvals/RequestCardModel.h"
#include "Chats/ChatApprovalControl.h"
#include "Kit/Icons.h"
#include "Kit/Theme.h"
#include "Kit/WhileShown.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
QPushButton *prominent(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setDefault(true);
    button->setAutoDefault(false);
    return button;
}

QPushButton *bordered(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setAutoDefault(false);
    return button;
}

QLabel *selectable(QLabel *label)
{
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

QWidget *iconLabel(const QString &symbol, const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto *icon = new QLabel(row);
    const int size = QFontMetrics(font).height();
    icon->setPixmap(Icons::bundled(symbol, color).pixmap(size, size));
    layout->addWidget(icon, 0, Qt::AlignTop);
    auto *title = Theme::paragraph(text, font, row);
    Theme::setTextColor(title, color);
    layout->addWidget(title, 1);
    return row;
}

} // namespace

RequestView::RequestView(BridgeFleet &fleet, const HostedRequest &hosted, NotificationRequests *requests,
                         QWidget *parent)
    : QWidget(parent), m_model(new RequestCardModel(&fleet, hosted, requests, this))
{
    new WhileShown(this, [model = QPointer<RequestCardModel>(m_model)](CancellationToken) -> QCoro::Task<void> {
        if (model)
            co_await model->prepare();
    });
    setObjectName(QStringLiteral("requestCard"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 20);
    outer->setSpacing(14);
    m_body = new QWidget(this);
    auto *column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    outer->addWidget(m_body);

    const auto summary = m_model->summary();
    auto titleFont = Theme::title2Font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 0.9);
    column->addWidget(iconLabel(m_model->isQuestion() ? QStringLiteral("questionmark.bubble.fill")
                                                      : QStringLiteral("hand.raised.fill"),
                                summary.title, titleFont, Theme::amberColor(), m_body));
    column->addWidget(Theme::paragraph(summary.explanation, font(), m_body));
    for (const auto &detail : summary.details)
        column->addWidget(selectable(Theme::paragraph(detail, Theme::calloutFont(), m_body)));
    if (m_model->showsPurpose())
        column->addWidget(Theme::paragraph(*summary.purpose, font(), m_body));
    auto *scope = Theme::paragraph(summary.scope, Theme::calloutFont(), m_body);
    Theme::setTextColor(scope, Theme::secondaryTextColor());
    column->addWidget(scope);
    column->addWidget(answerArea());
    if (m_model->showsApplicationRule())
        column->addWidget(new ApplicationApprovalControl(m_model->remote(), m_body));

    m_progress = new QWidget(this);
    auto *progressRow = new QHBoxLayout(m_progress);
    progressRow->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QProgressBar(m_progress);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(48);
    progressRow->addWidget(bar);
    progressRow->addWidget(Theme::label(QStringLiteral("Sending your response\u2026"), font(), {}, m_progress));
    progressRow->addStretch(1);
    outer->addWidget(m_progress);

    m_error = selectable(Theme::paragraph({}, font(), this));
    m_error->setObjectName(QStringLiteral("replyError"));
    Theme::setTextColor(m_error, Theme::amberColor());
    outer->addWidget(m_error);

    column->addWidget(detailsSection());

    connect(m_model, &RequestCardModel::respondingChanged, this, &RequestView::refreshState);
    connect(m_model, &RequestCardModel::replyErrorChanged, this, &RequestView::refreshState);
    connect(m_model, &RequestCardModel::answersChanged, this, &RequestView::refreshAnswers);
    refreshAnswers();
    refreshState();
}

QWidget *RequestView::answerArea()
{
    auto *area = new QWidget(m_body);
    auto *column = new QVBoxLayout(area);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto *model = m_model;
    auto *remote = model->remote();
    const auto thread = model->request().thread();
    const auto answer = [model](AnswerChoice choice) { return [model, choice] { model->respond(choice); }; };

    switch (model->answerArea()) {
    case RequestCardModel::AnswerArea::ChatNavigation: {
        auto *open = prominent(QStringLiteral("Open requested chat \u2014 no message sent"), area);
        connect(open, &QPushButton::clicked, model, &RequestCardModel::openRequestedChat);
        column->addWidget(open, 0, Qt::AlignLeft);
        auto *stay = bordered(QStringLiteral("Stay in this chat"), area);
        connect(stay, &QPushButton::clicked, model, answer(AnswerChoice::Decline));
        column->addWidget(stay, 0, Qt::AlignLeft);
        break;
    }
    case RequestCardModel::AnswerArea::Elicitation:
        column->addWidget(new MCPElicitationView(model->elicitation(), area));
        break;
    case RequestCardModel::AnswerArea::CloseApplication: {
        if (remote)
            column->addWidget(new ChatApprovalControl(*remote, thread, area));
        auto *close = prominent(QStringLiteral("Confirm: Close ChatGPT/Codex"), area);
        connect(close, &QPushButton::clicked, model, answer(AnswerChoice::Close));
        column->addWidget(close, 0, Qt::AlignLeft);
        auto *keep = bordered(QStringLiteral("Keep app open; leave command queued"), area);
        connect(keep, &QPushButton::clicked, model, answer(AnswerChoice::KeepOpen));
        column->addWidget(keep, 0, Qt::AlignLeft);
        break;
    }
    case RequestCardModel::AnswerArea::PressPopupButton: {
        const auto dialog = model->dialog();
        column->addWidget(Theme::paragraph(dialog.value(u"title").toString(), Theme::headlineFont(), area));
        column->addWidget(selectable(Theme::paragraph(dialog.value(u"text").toString(), font(), area)));
        const auto buttons = model->dialogButtons();
        for (int index = 0; index < buttons.size(); ++index) {
            auto *press = prominent(QStringLiteral("Confirm: Press \u201c%1\u201d").arg(buttons.at(index)), area);
            connect(press, &QPushButton::clicked, model, [model, index] { model->pressDialogButton(index); });
            column->addWidget(press, 0, Qt::AlignLeft);
        }
        if (model->dialogRequiresComputer()) {
            auto *note = Theme::paragraph(
                QStringLiteral("This popup requires input on the computer. It will not be dismissed remotely."), font(),
                area);
            Theme::setTextColor(note, Theme::amberColor());
            column->addWidget(note);
        }
        auto *leave = bordered(QStringLiteral("Leave popup alone; keep command queued"), area);
        connect(leave, &QPushButton::clicked, model, answer(AnswerChoice::KeepOpen));
        column->addWidget(leave, 0, Qt::AlignLeft);
        break;
    }
    case RequestCardModel::AnswerArea::KeepQueued: {
        auto *keep = bordered(QStringLiteral("Keep command queued"), area);
        connect(keep, &QPushButton::clicked, model, answer(AnswerChoice::KeepOpen));
        column->addWidget(keep, 0, Qt::AlignLeft);
        break;
    }
    case RequestCardModel::AnswerArea::Questions:
        column->addWidget(questionArea());
        break;
    case RequestCardModel::AnswerArea::Approval: {
        if (remote)
            column->addWidget(new ChatApprovalControl(*remote, thread, area));
        auto *row = new QHBoxLayout;
        row->setSpacing(14);
        auto *approve = prominent(QStringLiteral("Approve once"), area);
        // Amber with near-black text, as the card's one action that lets work go on.
        approve->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 6px; "
                                              "padding: 5px 14px; } QPushButton:disabled { background: %3; }")
                                   .arg(Theme::amberColor().name(), Theme::windowBackgroundColor().name(),
                                        Theme::amberColor().darker(180).name()));
        connect(approve, &QPushButton::clicked, model, answer(AnswerChoice::Accept));
        row->addWidget(approve, 0, Qt::AlignVCenter);
        auto *decline = bordered(QStringLiteral("Don\u2019t allow"), area);
        Theme::setTextColor(decline, Theme::errorColor());
        connect(decline, &QPushButton::clicked, model, answer(AnswerChoice::Decline));
        row->addWidget(decline, 0, Qt::AlignVCenter);
        row->addStretch(1);
        column->addLayout(row);
        break;
    }
    case RequestCardModel::AnswerArea::Unsupported: {
        auto *note = Theme::paragraph(
            QStringLiteral("This request type is not supported yet. Its type and parameter shape are logged privately "
                           "for follow-up; no command or answer values are logged."),
            Theme::calloutFont(), area);
        Theme::setTextColor(note, Theme::amberColor());
        column->addWidget(note);
        auto *decline = bordered(QStringLiteral("Decline unsupported request"), area);
        Theme::setTextColor(decline, Theme::errorColor());
        connect(decline, &QPushButton::clicked, model, &RequestCardModel::declineUnsupported);
        column->addWidget(decline, 0, Qt::AlignLeft);
        break;
    }
    }
    return area;
}

QWidget *RequestView::questionArea()
{
    auto *area = new QWidget(m_body);
    auto *column = new QVBoxLayout(area);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    const auto questions = m_model->questions();
    for (int index = 0; index < questions.size(); ++index) {
        const auto &question = questions.at(index);
        column->addWidget(Theme::paragraph(question.text, Theme::headlineFont(), area));
        QList<QPushButton *> buttons;
        for (const auto &option : question.options) {
            auto *button = bordered(option.label, area);
            button->setObjectName(QStringLiteral("option"));
            button->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 6px 10px; }"));
            connect(button, &QPushButton::clicked, m_model,
                    [model = m_model, index, label = option.label] { model->setAnswer(index, label); });
            column->addWidget(button);
            buttons.append(button);
            if (!option.description.isEmpty()) {
                auto *description = Theme::caption(option.description, area);
                description->setContentsMargins(12, 0, 0, 0);
                column->addWidget(description);
            }
        }
        m_optionButtons.append(buttons);
        auto *field = new QLineEdit(area);
        field->setPlaceholderText(QStringLiteral("Your answer"));
        connect(field, &QLineEdit::textEdited, m_model,
                [model = m_model, index](const QString &text) { model->setAnswer(index, text); });
        column->addWidget(field);
        m_answerFields.append(field);
    }
    m_sendAnswers = prominent(QStringLiteral("Send answers"), area);
    connect(m_sendAnswers, &QPushButton::clicked, m_model, &RequestCardModel::sendAnswers);
    column->addWidget(m_sendAnswers, 0, Qt::AlignLeft);
    return area;
}

QWidget *RequestView::detailsSection()
{
    auto *section = new QWidget(m_body);
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto *toggle = new QToolButton(section);
    toggle->setObjectName(QStringLiteral("detailsToggle"));
    toggle->setText(QStringLiteral("Technical details (optional)"));
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setCheckable(true);
    toggle->setAutoRaise(true);
    toggle->setFont(Theme::captionFont());
    Theme::setTextColor(toggle, Theme::secondaryTextColor());
    column->addWidget(toggle, 0, Qt::AlignLeft);

    m_details = new QWidget(section);
    auto *details = new QVBoxLayout(m_details);
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(6);
    details->addWidget(
        selectable(Theme::paragraph(m_model->requestTypeText(), Theme::monospacedCaptionFont(), m_details)));
    auto *scroll = new QScrollArea(m_details);
    scroll->setWidgetResizable(true);
    scroll->setMaximumHeight(220);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto *params = selectable(Theme::label(m_model->paramsText(), Theme::monospacedCaptionFont(), {}, scroll));
    params->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    scroll->setWidget(params);
    details->addWidget(scroll);
    column->addWidget(m_details);

    const auto show = [toggle, this](bool open) {
        toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        m_details->setVisible(open);
    };
    connect(toggle, &QToolButton::toggled, this, show);
    toggle->setChecked(m_model->detailsOpenAtFirst());
    show(m_model->detailsOpenAtFirst());
    return section;
}

bool RequestView::detailsOpen() const
{
    return m_details && !m_details->isHidden();
}

QPushButton *RequestView::button(const QString &text) const
{
    for (auto *button : findChildren<QPushButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

void RequestView::refreshAnswers()
{
    const auto questions = m_model->questions();
    for (int index = 0; index < m_optionButtons.size() && index < questions.size(); ++index) {
        const auto answer = m_model->answer(index);
        for (auto *button : std::as_const(m_optionButtons[index])) {
            const bool chosen = button->text() == answer;
            button->setIcon(chosen ? Icons::bundled(QStringLiteral("checkmark.circle.fill"), Theme::amberColor())
                                   : Icons::bundled(QStringLiteral("circle")));
        }
        if (auto *field = m_answerFields.value(index); field && field->text() != answer)
            field->setText(answer);
    }
    if (m_sendAnswers)
        m_sendAnswers->setEnabled(m_model->canSendAnswers());
}

void RequestView::refreshState()
{
    m_body->setEnabled(!m_model->responding());
    m_progress->setVisible(m_model->responding());
    m_error->setText(m_model->replyError());
    m_error->setVisible(!m_model->replyError().isEmpty());
}

void RequestView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 16, 16);
    painter.fillPath(path, Theme::themeColor(0.055, 0.075, 0.115));
    auto border = Theme::amberColor();
    border.setAlphaF(0.65);
    painter.setPen(QPen(border, 2));
    painter.drawPath(path);
}
