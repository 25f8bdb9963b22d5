#include "Approvals/MCPElicitationView.h"

#include "Approvals/MCPElicitationModel.h"
#include "Kit/Theme.h"
#include "Kit/WhileShown.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QPushButton *prominent(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setDefault(true);
    button->setAutoDefault(false);
    return button;
}
} // namespace

MCPElicitationView::MCPElicitationView(MCPElicitationModel *model, QWidget *parent) : QWidget(parent), m_model(model)
{
    Q_ASSERT(model);
    new WhileShown(this, [model = QPointer<MCPElicitationModel>(m_model)](CancellationToken) -> QCoro::Task<void> {
        if (model)
            co_await model->logUnsupportedShape();
    });
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(14);
    m_body = new QWidget(this);
    auto *column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    outer->addWidget(m_body);

    switch (m_model->display()) {
    case MCPElicitationModel::Display::Unsupported: {
        auto *notice = Theme::paragraph(
            QStringLiteral("This form shape needs additional support. Its parameter shape is logged privately. "
                           "Decline it or complete the request in the owning computer\u2019s client."),
            font(), m_body);
        Theme::setTextColor(notice, Theme::amberColor());
        column->addWidget(notice);
        break;
    }
    case MCPElicitationModel::Display::Link: {
        column->addWidget(Theme::paragraph(m_model->linkPrompt(), Theme::calloutFont(), m_body));
        if (const auto link = m_model->openableLink()) {
            auto *open = new QPushButton(QStringLiteral("Open secure link"), m_body);
            open->setFlat(true);
            open->setCursor(Qt::PointingHandCursor);
            Theme::setTextColor(open, Theme::blueColor());
            connect(open, &QPushButton::clicked, this, [url = *link] { QDesktopServices::openUrl(url); });
            column->addWidget(open, 0, Qt::AlignLeft);
        } else {
            auto *note = Theme::paragraph(m_model->linkNote(), Theme::calloutFont(), m_body);
            Theme::setTextColor(note, Theme::amberColor());
            column->addWidget(note);
        }
        auto *done = prominent(QStringLiteral("I completed this step"), m_body);
        connect(done, &QPushButton::clicked, m_model, [model = m_model] { model->respond(QStringLiteral("accept")); });
        column->addWidget(done, 0, Qt::AlignLeft);
        break;
    }
    case MCPElicitationModel::Display::Form: {
        const auto fields = m_model->fields();
        for (int index = 0; index < fields.size(); ++index)
            column->addWidget(fieldRow(index));
        auto *send = prominent(fields.isEmpty() ? QStringLiteral("Confirm") : QStringLiteral("Send response"), m_body);
        connect(send, &QPushButton::clicked, m_model, &MCPElicitationModel::accept);
        column->addWidget(send, 0, Qt::AlignLeft);
        break;
    }
    }

    auto *row = new QHBoxLayout;
    auto *decline = new QPushButton(QStringLiteral("Decline"), m_body);
    decline->setAutoDefault(false);
    Theme::setTextColor(decline, Theme::errorColor());
    connect(decline, &QPushButton::clicked, m_model, [model = m_model] { model->respond(QStringLiteral("decline")); });
    row->addWidget(decline, 0, Qt::AlignVCenter);
    auto *cancel = new QPushButton(QStringLiteral("Cancel request"), m_body);
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, m_model, [model = m_model] { model->respond(QStringLiteral("cancel")); });
    row->addWidget(cancel, 0, Qt::AlignVCenter);
    row->addStretch(1);
    column->addLayout(row);

    m_progress = new QWidget(this);
    auto *progressRow = new QHBoxLayout(m_progress);
    progressRow->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QProgressBar(m_progress);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(48);
    progressRow->addWidget(bar);
    progressRow->addWidget(Theme::label(QStringLiteral("Sending response\u2026"), font(), {}, m_progress));
    progressRow->addStretch(1);
    outer->addWidget(m_progress);

    m_error = Theme::paragraph({}, font(), this);
    m_error->setObjectName(QStringLiteral("formError"));
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Theme::setTextColor(m_error, Theme::amberColor());
    outer->addWidget(m_error);

    connect(m_model, &MCPElicitationModel::workingChanged, this, &MCPElicitationView::refreshState);
    connect(m_model, &MCPElicitationModel::errorChanged, this, &MCPElicitationView::refreshState);
    refreshState();
}

QWidget *MCPElicitationView::fieldRow(int index)
{
    const auto field = m_model->fields().at(index);
    auto *row = new QWidget(m_body);
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    const auto title = MCPElicitationModel::fieldTitle(field.id, field.schema);
    column->addWidget(
        Theme::paragraph(field.required ? title + QStringLiteral(" *") : title, Theme::headlineFont(), row));
    const auto description = field.schema.value(u"description").toString();
    if (!description.isEmpty())
        column->addWidget(Theme::caption(description, row));

    auto *model = m_model;
    QWidget *control = nullptr;
    switch (MCPElicitationModel::kind(field.schema)) {
    case MCPFieldKind::YesNo: {
        auto *picker = new QComboBox(row);
        picker->setAccessibleName(title);
        const QStringList texts{QString(), QStringLiteral("true"), QStringLiteral("false")};
        picker->addItem(QStringLiteral("Choose\u2026"), texts.at(0));
        picker->addItem(QStringLiteral("Yes"), texts.at(1));
        picker->addItem(QStringLiteral("No"), texts.at(2));
        picker->setCurrentIndex(std::max(0, int(texts.indexOf(model->shownText(field)))));
        connect(picker, &QComboBox::activated, model,
                [model, picker, id = field.id] { model->setText(id, picker->currentData().toString()); });
        control = picker;
        break;
    }
    case MCPFieldKind::MultipleChoice: {
        auto *boxes = new QWidget(row);
        auto *list = new QVBoxLayout(boxes);
        list->setContentsMargins(0, 0, 0, 0);
        const auto selection = model->shownSelection(field);
        for (const auto &choice : MCPElicitationModel::choices(field.schema)) {
            auto *box = new QCheckBox(choice.title, boxes);
            box->setChecked(selection.contains(choice.id));
            connect(box, &QCheckBox::clicked, model,
                    [model, field, id = choice.id](bool on) { model->setSelected(field, id, on); });
            list->addWidget(box);
        }
        control = boxes;
        break;
    }
    case MCPFieldKind::SingleChoice: {
        auto *picker = new QComboBox(row);
        picker->setAccessibleName(title);
        picker->addItem(QStringLiteral("Choose\u2026"), -1);
        for (const auto &choice : MCPElicitationModel::choices(field.schema))
            picker->addItem(choice.title, choice.id);
        picker->setCurrentIndex(std::max(0, picker->findData(model->shownChoice(field))));
        connect(picker, &QComboBox::activated, model,
                [model, picker, id = field.id] { model->setChoice(id, picker->currentData().toInt()); });
        control = picker;
        break;
    }
    case MCPFieldKind::Integer:
    case MCPFieldKind::Number:
    case MCPFieldKind::Text: {
        auto *edit = new QLineEdit(row);
        edit->setAccessibleName(title);
        if (MCPElicitationModel::isMasked(field.id))
            edit->setEchoMode(QLineEdit::Password);
        edit->setText(model->shownText(field));
        connect(edit, &QLineEdit::textEdited, model,
                [model, id = field.id](const QString &text) { model->setText(id, text); });
        control = edit;
        break;
    }
    }
    control->setObjectName(field.id);
    m_controls.insert(field.id, control);
    column->addWidget(control);
    return row;
}

QPushButton *MCPElicitationView::button(const QString &text) const
{
    for (auto *button : findChildren<QPushButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

void MCPElicitationView::refreshState()
{
    m_body->setEnabled(!m_model->working());
    m_progress->setVisible(m_model->working());
    m_error->setText(m_model->error());
    m_error->setVisible(!m_model->error().isEmpty());
}
