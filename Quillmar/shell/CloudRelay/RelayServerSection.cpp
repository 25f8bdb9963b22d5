#include "CloudRelay/RelayServerSection.h"

#include "CloudRelay/RelayServerSettingsModel.h"
#include "Kit/MessageLine.h"
#include "Kit/Theme.h"

#include <QApplication>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QLineEdit *field(const QString &name, QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setAccessibleName(name);
    edit->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    return edit;
}
} // namespace

RelayServerSection::RelayServerSection(CloudBridgeTransport *transport, QWidget *parent)
    : FormSection(QStringLiteral("Relay server"), parent), m_model(new RelayServerSettingsModel(transport, this))
{
    setObjectName(QStringLiteral("RelayServerSection"));
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto *fields = new QFormLayout;
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    m_address = field(QStringLiteral("Relay server address"), content);
    m_address->setPlaceholderText(QStringLiteral("postgresql://you@relay.example.net:5432/quillmar"));
    m_address->setText(m_model->address());
    fields->addRow(Theme::label(QStringLiteral("Address"), QApplication::font(), {}, content), m_address);

    m_password = field(QStringLiteral("Relay server password"), content);
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setInputMethodHints(m_password->inputMethodHints() | Qt::ImhSensitiveData);
    fields->addRow(Theme::label(QStringLiteral("Password"), QApplication::font(), {}, content), m_password);

    auto *caRow = new QHBoxLayout;
    m_caFile = field(QStringLiteral("Certificate authority file"), content);
    m_caFile->setPlaceholderText(m_model->caFilePlaceholder());
    m_caFile->setText(m_model->caFile());
    auto *choose = new QPushButton(QStringLiteral("Choose…"), content);
    caRow->addWidget(m_caFile, 1);
    caRow->addWidget(choose);
    fields->addRow(Theme::label(QStringLiteral("Authority"), QApplication::font(), {}, content), caRow);
    layout->addLayout(fields);

    auto *buttons = new QHBoxLayout;
    m_save = new QPushButton(QStringLiteral("Save"), content);
    m_save->setObjectName(QStringLiteral("saveRelayServer"));
    m_check = new QPushButton(QStringLiteral("Check connection"), content);
    m_check->setObjectName(QStringLiteral("checkRelayServer"));
    buttons->addWidget(m_save);
    buttons->addWidget(m_check);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    m_message = new MessageLine(content);
    m_message->setObjectName(QStringLiteral("relayServerMessage"));
    m_message->setFont(Theme::captionFont());
    layout->addWidget(m_message);
    addRow(content);
    setFooter(RelayServerSettingsModel::explanation);

    connect(m_address, &QLineEdit::textEdited, m_model, &RelayServerSettingsModel::setAddress);
    connect(m_password, &QLineEdit::textEdited, m_model, &RelayServerSettingsModel::setPassword);
    connect(m_caFile, &QLineEdit::textEdited, m_model, &RelayServerSettingsModel::setCAFile);
    connect(choose, &QPushButton::clicked, this, &RelayServerSection::chooseCAFile);
    connect(m_save, &QPushButton::clicked, m_model, &RelayServerSettingsModel::save);
    connect(m_check, &QPushButton::clicked, m_model, &RelayServerSettingsModel::check);
    for (const auto signal : {&RelayServerSettingsModel::draftChanged, &RelayServerSettingsModel::checkingChanged,
                              &RelayServerSettingsModel::messageChanged})
        connect(m_model, signal, this, &RelayServerSection::refresh);
    refresh();
}

void RelayServerSection::refresh()
{
    // A saved password leaves the field; its placeholder says where it is kept.
    if (!m_model->hasChanges())
        m_password->clear();
    m_password->setPlaceholderText(m_model->passwordPlaceholder());
    if (m_address->text() != m_model->address())
        m_address->setText(m_model->address());
    if (m_caFile->text() != m_model->caFile())
        m_caFile->setText(m_model->caFile());
    m_save->setEnabled(m_model->canSave());
    m_check->setEnabled(m_model->canCheck());
    m_check->setText(m_model->checking() ? QStringLiteral("Checking…") : QStringLiteral("Check connection"));
    const auto problem = m_model->addressProblem();
    if (!problem.isEmpty())
        m_message->setWarning(problem);
    else if (m_model->messageIsProblem())
        m_message->setWarning(m_model->message());
    else
        m_message->setStatus(m_model->message());
}

void RelayServerSection::chooseCAFile()
{
    const auto file =
        QFileDialog::getOpenFileName(this, QStringLiteral("Choose the relay server’s authority"), QString(),
                                     QStringLiteral("Certificates (*.crt *.pem);;All files (*)"));
    if (file.isEmpty())
        return;
    m_caFile->setText(file);
    m_model->setCAFile(file);
}
