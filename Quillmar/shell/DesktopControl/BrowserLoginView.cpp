#include "DesktopControl/BrowserLoginView.h"

#include "DesktopControl/BrowserViewModel.h"
#include "Kit/Theme.h"

#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

BrowserLoginView::BrowserLoginView(BrowserLoginModel *model, QWidget *over)
    : Sheet(over, QStringLiteral("Fill website login")), m_model(model)
{
    setObjectName(QStringLiteral("BrowserLoginView"));
    model->setParent(this);

    auto *bar = new QHBoxLayout;
    m_close = new QPushButton(QStringLiteral("Close"), this);
    bar->addWidget(m_close);
    bar->addStretch();
    bar->addWidget(Theme::label(QStringLiteral("Fill website login"), Theme::headlineFont()));
    bar->addStretch();
    contentLayout()->addLayout(bar);

    auto *website = new QGroupBox(QStringLiteral("Website on the computer"), this);
    auto *websiteLayout = new QVBoxLayout(website);
    auto *address = Theme::label(model->url(), Theme::calloutFont());
    address->setTextFormat(Qt::PlainText);
    address->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    address->setWordWrap(true);
    websiteLayout->addWidget(address);
    addWidget(website);

    auto *fields = new QGroupBox(this);
    auto *fieldsLayout = new QVBoxLayout(fields);
    m_username = new QLineEdit(fields);
    m_username->setPlaceholderText(QStringLiteral("Username or email"));
    m_username->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhSensitiveData);
    m_password = new QLineEdit(fields);
    m_password->setPlaceholderText(QStringLiteral("Password"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    fieldsLayout->addWidget(m_username);
    fieldsLayout->addWidget(m_password);
    addWidget(fields);

    auto *send = new QGroupBox(this);
    auto *sendLayout = new QVBoxLayout(send);
    auto *explanation = Theme::caption(QStringLiteral(
        "Quillmar sends these fields to your paired computer only when you confirm. The host must verify the "
        "actual HTTPS page address and identify empty login fields. Credentials are not saved in Quillmar or "
        "its queue. This cannot unlock a keyring on the computer or approve a fingerprint prompt."));
    explanation->setWordWrap(true);
    sendLayout->addWidget(explanation);
    m_error = Theme::label(QString(), Theme::captionFont(), Theme::amberColor());
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    sendLayout->addWidget(m_error);
    m_fill = new QPushButton(QStringLiteral("Fill login on computer…"), send);
    m_fill->setDefault(true);
    sendLayout->addWidget(m_fill);
    addWidget(send);

    connect(m_username, &QLineEdit::textEdited, model, &BrowserLoginModel::setUsername);
    connect(m_password, &QLineEdit::textEdited, model, &BrowserLoginModel::setPassword);
    connect(m_close, &QPushButton::clicked, model, &BrowserLoginModel::close);
    connect(m_fill, &QPushButton::clicked, this, &BrowserLoginView::confirm);
    connect(model, &BrowserLoginModel::fieldsChanged, this, &BrowserLoginView::updateState);
    connect(model, &BrowserLoginModel::workingChanged, this, &BrowserLoginView::updateState);
    connect(model, &BrowserLoginModel::errorChanged, this, &BrowserLoginView::updateState);
    connect(model, &BrowserLoginModel::dismissed, this, &QDialog::accept);
    if (over && over->window())
        over->window()->installEventFilter(this);
    updateState();
}

BrowserLoginView::~BrowserLoginView()
{
    m_model->disappeared();
}

QMessageBox *BrowserLoginView::confirmation() const
{
    return m_confirmation;
}

void BrowserLoginView::updateState()
{
    if (m_username->text() != m_model->username())
        m_username->setText(m_model->username());
    if (m_password->text() != m_model->password())
        m_password->setText(m_model->password());
    m_fill->setText(m_model->working() ? QStringLiteral("Filling…") : QStringLiteral("Fill login on computer…"));
    m_fill->setEnabled(m_model->canFill());
    m_close->setEnabled(m_model->canClose());
    m_error->setText(m_model->error());
    m_error->setVisible(!m_model->error().isEmpty());
}

void BrowserLoginView::confirm()
{
    if (!m_model->canFill() || m_confirmation)
        return;
    m_confirmation = new QMessageBox(QMessageBox::Question, QStringLiteral("Fill website login"),
                                     m_model->confirmationTitle(), QMessageBox::Cancel, this);
    m_confirmation->setTextFormat(Qt::PlainText);
    auto *fill = m_confirmation->addButton(QStringLiteral("Fill fields without submitting"), QMessageBox::AcceptRole);
    m_confirmation->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_confirmation, &QMessageBox::buttonClicked, this, [this, fill](QAbstractButton *button) {
        if (button == fill)
            m_model->fill();
    });
    m_confirmation->open();
}

void BrowserLoginView::hideEvent(QHideEvent *event)
{
    Sheet::hideEvent(event);
    m_model->disappeared();
}

bool BrowserLoginView::eventFilter(QObject *watched, QEvent *event)
{
    // A window that is minimised or hidden counts as gone to the background: the password goes.
    if (event->type() == QEvent::WindowStateChange || event->type() == QEvent::Hide) {
        const auto *window = qobject_cast<QWidget *>(watched);
        if (window && (window->isMinimized() || !window->isVisible()))
            m_model->sceneBackgrounded();
    }
    return Sheet::eventFilter(watched, event);
}
