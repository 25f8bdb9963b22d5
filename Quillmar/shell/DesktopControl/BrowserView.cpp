#include "DesktopControl/BrowserView.h"

#include "Kit/Theme.h"
#include "Kit/Toggle.h"
#include "BridgeClient/BridgeClient.h"
#include "DesktopControl/BrowserLoginView.h"
#include "DesktopControl/BrowserViewModel.h"
#include "DesktopControl/DesktopState.h"
#include "Fleet/BridgeFleet.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {
// The host's window, fitted into the area without distortion; a tap on it becomes a click there.
class LiveImage : public QWidget
{
public:
    LiveImage(BrowserViewModel *model, QWidget *parent) : QWidget(parent), m_model(model)
    {
        setObjectName(QStringLiteral("liveImage"));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        setMinimumHeight(120);
        auto *layout = new QVBoxLayout(this);
        layout->addStretch();
        m_empty = Theme::label(QStringLiteral("No computer view yet"), Theme::headlineFont());
        m_empty->setAlignment(Qt::AlignCenter);
        m_emptyText = Theme::secondaryLabel(QStringLiteral("Refresh with the host computer unlocked and Quillmar’s "
                                                           "desktop control allowed."),
                                            Theme::captionFont());
        m_emptyText->setAlignment(Qt::AlignCenter);
        m_emptyText->setWordWrap(true);
        layout->addWidget(m_empty);
        layout->addWidget(m_emptyText);
        layout->addStretch();
    }

    // A new image is scaled once here, not at every paint.
    void imageChanged()
    {
        m_scaled = {};
        const bool shown = !image().isNull();
        m_empty->setVisible(!shown);
        m_emptyText->setVisible(!shown);
        update();
    }

    QRectF shownRect() const
    {
        const auto fitted = BrowserViewModel::imageFit(QSizeF(size()), aspect());
        return {QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted};
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        m_scaled = {};
    }

    void paintEvent(QPaintEvent *) override
    {
        if (image().isNull())
            return;
        const auto rect = shownRect().toRect();
        if (m_scaled.size() != rect.size())
            m_scaled = QPixmap::fromImage(image().scaled(rect.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        QPainter(this).drawPixmap(rect.topLeft(), m_scaled);
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        const auto rect = shownRect();
        if (image().isNull() || event->button() != Qt::LeftButton || !rect.contains(event->position()))
            return;
        m_model->tap(event->position() - rect.topLeft(), rect.size());
    }

private:
    const QImage &image() const { return m_model->remote()->desktop().desktopImage(); }
    double aspect() const { return m_model->remote()->desktop().desktopAspect(); }

    BrowserViewModel *m_model;
    QLabel *m_empty;
    QLabel *m_emptyText;
    QPixmap m_scaled;
};

QCoro::Task<void> fillThrough(QPointer<BrowserViewModel> model, QString url, QString username, QString password)
{
    co_await requireAlive(model)->fillLogin(std::move(url), std::move(username), std::move(password));
}

QPushButton *button(const QString &text, QWidget *parent)
{
    auto *made = new QPushButton(text, parent);
    made->setAutoDefault(false);
    return made;
}
} // namespace

BrowserView::BrowserView(BridgeClient *remote, BridgeFleet *fleet, std::function<void()> requestPermission,
                         QWidget *parent)
    : QWidget(parent), m_model(new BrowserViewModel(remote, nullptr, this)), m_fleet(fleet)
{
    setObjectName(QStringLiteral("BrowserView"));
    Theme::useWindowBackground(this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *titleBar = new QHBoxLayout;
    titleBar->setContentsMargins(16, 10, 16, 6);
    titleBar->addWidget(Theme::label(QStringLiteral("Codex Browser"), Theme::headlineFont()));
    titleBar->addStretch();
    auto *projects = button(QStringLiteral("Projects"), this);
    titleBar->addWidget(projects);
    outer->addLayout(titleBar);

    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setSpacing(12);
    layout->setContentsMargins(16, 12, 16, 16);

    m_picker = new QComboBox(column);
    m_picker->setObjectName(QStringLiteral("projectPicker"));
    m_picker->setModel(m_model->projectList());
    auto *pickerRow = new QHBoxLayout;
    pickerRow->addWidget(Theme::label(QStringLiteral("Project"), Theme::calloutFont()));
    pickerRow->addWidget(m_picker, 1);
    layout->addLayout(pickerRow);

    m_project = Theme::label(QString(), Theme::headlineFont());
    m_project->setTextFormat(Qt::PlainText);
    layout->addWidget(m_project);
    m_machine = Theme::label(QString(), Theme::subheadlineFont());
    m_machine->setTextFormat(Qt::PlainText);
    layout->addWidget(m_machine);
    m_notice = Theme::label(QString(), Theme::captionFont(), Theme::amberColor());
    m_notice->setObjectName(QStringLiteral("notice"));
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setWordWrap(true);
    m_notice->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(m_notice);

    auto *addressRow = new QHBoxLayout;
    m_address = new QLineEdit(column);
    m_address->setObjectName(QStringLiteral("address"));
    m_address->setPlaceholderText(QStringLiteral("https://website.example"));
    m_go = button(QStringLiteral("Go"), column);
    addressRow->addWidget(m_address, 1);
    addressRow->addWidget(m_go);
    layout->addLayout(addressRow);

    auto *openRow = new QHBoxLayout;
    m_newTab = button(QStringLiteral("Open in new tab"), column);
    m_webBrowser = button(QStringLiteral("Open in web browser"), column);
    openRow->addWidget(m_newTab);
    openRow->addWidget(m_webBrowser);
    openRow->addStretch();
    layout->addLayout(openRow);
    auto *separately = Theme::secondaryLabel(
        QStringLiteral("Your web browser opens on this device, separately from the project’s ChatGPT browser."),
        Theme::captionFont());
    separately->setWordWrap(true);
    layout->addWidget(separately);
    m_chooseCaption = Theme::secondaryLabel(QStringLiteral("Choose a project above to connect its ChatGPT browser."),
                                            Theme::captionFont());
    layout->addWidget(m_chooseCaption);

    auto *refreshRow = new QHBoxLayout;
    auto *refresh = button(QStringLiteral("Refresh"), column);
    m_live = new Toggle(QStringLiteral("Live view"), column);
    m_progress = new QProgressBar(column);
    m_progress->setRange(0, 0);
    m_progress->setMaximumWidth(60);
    m_progress->setTextVisible(false);
    refreshRow->addWidget(refresh);
    refreshRow->addWidget(m_live);
    refreshRow->addWidget(m_progress);
    refreshRow->addStretch();
    layout->addLayout(refreshRow);

    m_text = new QPlainTextEdit(column);
    m_text->setObjectName(QStringLiteral("typedText"));
    m_text->setPlaceholderText(QStringLiteral("Text for the focused field"));
    m_text->setTabChangesFocus(true);
    const auto lineHeight = m_text->fontMetrics().lineSpacing();
    m_text->setMinimumHeight(lineHeight + 14);
    m_text->setMaximumHeight(3 * lineHeight + 14);
    layout->addWidget(m_text);

    auto *typeRow = new QHBoxLayout;
    m_typeText = button(QStringLiteral("Type text"), column);
    m_fillLogin = button(QStringLiteral("Fill login…"), column);
    typeRow->addWidget(m_typeText);
    typeRow->addWidget(m_fillLogin);
    typeRow->addStretch();
    layout->addLayout(typeRow);

    m_keys = new QWidget(column);
    auto *keysLayout = new QHBoxLayout(m_keys);
    keysLayout->setContentsMargins(0, 0, 0, 0);
    for (const auto &label : BrowserViewModel::keyLabels) {
        auto *key = button(label, m_keys);
        connect(key, &QPushButton::clicked, m_model, [this, label] { m_model->sendKey(label); });
        keysLayout->addWidget(key);
    }
    keysLayout->addStretch();
    auto *keyStrip = new QScrollArea(column);
    keyStrip->setWidget(m_keys);
    keyStrip->setWidgetResizable(true);
    keyStrip->setFrameShape(QFrame::NoFrame);
    keyStrip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    keyStrip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    keyStrip->setFixedHeight(m_keys->sizeHint().height());
    layout->addWidget(keyStrip);

    m_scrollRow = new QWidget(column);
    auto *scrollLayout = new QHBoxLayout(m_scrollRow);
    scrollLayout->setContentsMargins(0, 0, 0, 0);
    auto *up = button(QStringLiteral("Scroll up"), m_scrollRow);
    auto *down = button(QStringLiteral("Scroll down"), m_scrollRow);
    scrollLayout->addWidget(up);
    scrollLayout->addWidget(down);
    scrollLayout->addStretch();
    layout->addWidget(m_scrollRow);

    auto *autofill = Theme::secondaryLabel(
        QStringLiteral("For a visible autofill suggestion on the computer, tap it in the view, then press Return "
                       "separately when ready. Password, fingerprint and system approval prompts on the computer may "
                       "require someone at the computer."),
        Theme::captionFont());
    autofill->setWordWrap(true);
    layout->addWidget(autofill);
    auto *permissions = button(QStringLiteral("Enable desktop control"), column);
    layout->addWidget(permissions, 0, Qt::AlignLeft);

    m_controls = new QScrollArea(this);
    m_controls->setWidget(column);
    m_controls->setWidgetResizable(true);
    m_controls->setFrameShape(QFrame::NoFrame);
    m_controls->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(m_controls);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    outer->addWidget(divider);

    auto *liveSection = new QVBoxLayout;
    liveSection->setSpacing(4);
    liveSection->setContentsMargins(0, 8, 0, 8);
    auto *liveHeader = new QHBoxLayout;
    liveHeader->setContentsMargins(16, 0, 16, 0);
    m_liveHeader = Theme::label(QString(), Theme::captionFont());
    auto *hideKeyboard = button(QStringLiteral("Hide keyboard"), this);
    liveHeader->addWidget(m_liveHeader);
    liveHeader->addStretch();
    liveHeader->addWidget(hideKeyboard);
    liveSection->addLayout(liveHeader);
    auto *image = new LiveImage(m_model, this);
    m_image = image;
    liveSection->addWidget(image, 1);
    outer->addLayout(liveSection, 1);

    // The controls follow the model.
    connect(projects, &QPushButton::clicked, m_model, &BrowserViewModel::showProjects);
    connect(m_model, &BrowserViewModel::projectsRequested, this, [this] {
        if (m_fleet)
            m_fleet->setRequestedSection(1);
    });
    connect(m_picker, &QComboBox::activated, m_model, [this](int row) {
        m_model->selectProject(m_picker->itemData(row, BrowserProjectList::ProjectIDRole).toString());
    });
    connect(m_address, &QLineEdit::textEdited, m_model, &BrowserViewModel::setUrl);
    connect(m_address, &QLineEdit::returnPressed, m_model, [this] { m_model->openURL(false); });
    connect(m_go, &QPushButton::clicked, m_model, [this] { m_model->openURL(false); });
    connect(m_newTab, &QPushButton::clicked, m_model, [this] { m_model->openURL(true); });
    connect(m_webBrowser, &QPushButton::clicked, m_model, &BrowserViewModel::openInWebBrowser);
    connect(refresh, &QPushButton::clicked, m_model, &BrowserViewModel::refresh);
    connect(m_live, &QAbstractButton::toggled, m_model, &BrowserViewModel::setLive);
    connect(m_text, &QPlainTextEdit::textChanged, m_model, [this] { m_model->setText(m_text->toPlainText()); });
    connect(m_typeText, &QPushButton::clicked, m_model, &BrowserViewModel::typeText);
    connect(m_fillLogin, &QPushButton::clicked, this, &BrowserView::showLogin);
    connect(up, &QPushButton::clicked, m_model, [this] { m_model->scroll(BrowserViewModel::scrollStep); });
    connect(down, &QPushButton::clicked, m_model, [this] { m_model->scroll(-BrowserViewModel::scrollStep); });
    connect(permissions, &QPushButton::clicked, this, [requestPermission = std::move(requestPermission)] {
        if (requestPermission)
            requestPermission();
    });
    connect(hideKeyboard, &QPushButton::clicked, m_model, &BrowserViewModel::editingEnded);
    connect(m_model, &BrowserViewModel::editingEnded, this, [this] {
        if (auto *focus = QApplication::focusWidget(); focus && isAncestorOf(focus))
            focus->clearFocus();
    });
    for (auto signal : {&BrowserViewModel::workingChanged, &BrowserViewModel::noticeChanged,
                        &BrowserViewModel::liveChanged, &BrowserViewModel::selectedProjectIDChanged,
                        &BrowserViewModel::enablingChanged, &BrowserViewModel::urlChanged})
        connect(m_model, signal, this, &BrowserView::updateState);
    connect(m_model, &BrowserViewModel::loginChanged, this, [this] {
        if (m_model->login())
            showLogin();
    });
    if (remote) {
        connect(remote, &BridgeClient::machineNameChanged, this, &BrowserView::updateState);
        connect(&remote->desktop(), &DesktopState::browserProjectChanged, this, &BrowserView::updateState);
        connect(&remote->desktop(), &DesktopState::desktopImageChanged, image, [image] { image->imageChanged(); });
    }
    image->imageChanged();
    updateState();
}

BrowserView::~BrowserView()
{
    // The sheet belongs to the window, which may outlive the tab.
    delete m_loginView;
    if (m_window)
        m_window->removeEventFilter(this);
}

BrowserLoginView *BrowserView::loginView() const
{
    return m_loginView;
}

void BrowserView::updateState()
{
    auto *remote = m_model->remote();
    const bool working = m_model->working();
    const auto shown = m_model->projectList()->rowOf(m_model->shownProjectID());
    if (m_picker->currentIndex() != shown)
        m_picker->setCurrentIndex(shown);
    m_picker->setEnabled(!working);
    const auto browserProject = remote ? remote->desktop().browserProject() : QString();
    m_project->setText(browserProject);
    m_project->setVisible(!browserProject.isEmpty());
    m_machine->setText(QStringLiteral("ChatGPT browser on %1").arg(remote ? remote->machineName() : QString()));
    m_notice->setText(m_model->notice());
    m_notice->setVisible(!m_model->notice().isEmpty());
    if (m_address->text() != m_model->url())
        m_address->setText(m_model->url());
    m_go->setEnabled(m_model->canOpenURL());
    m_newTab->setEnabled(m_model->canOpenURL());
    m_webBrowser->setEnabled(m_model->canOpenInWebBrowser());
    m_chooseCaption->setVisible(!remote || remote->desktop().browserThread().isEmpty());
    if (m_live->isChecked() != m_model->live())
        m_live->setChecked(m_model->live());
    m_progress->setVisible(working);
    m_typeText->setEnabled(m_model->canTypeText());
    m_fillLogin->setEnabled(m_model->canFillLogin());
    m_keys->setEnabled(m_model->inputEnabled());
    m_scrollRow->setEnabled(m_model->inputEnabled());
    m_liveHeader->setText(m_model->live() ? QStringLiteral("● Live computer view · every 2 seconds")
                                          : QStringLiteral("Computer view"));
}

void BrowserView::showLogin()
{
    if (m_loginView)
        return;
    Q_EMIT m_model->editingEnded();
    m_model->setLogin(true);
    auto *login = new BrowserLoginModel(m_model->url(), [model = QPointer<BrowserViewModel>(m_model)](
                                                            QString url, QString username, QString password) {
        return fillThrough(model, std::move(url), std::move(username), std::move(password));
    });
    m_loginView = new BrowserLoginView(login, this);
    m_loginView->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_loginView, &QDialog::finished, m_model, [this] {
        m_model->setLogin(false);
        if (m_loginView)
            m_loginView->deleteLater();
    });
    m_loginView->present();
}

void BrowserView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_controls->setMaximumHeight(int(height() * 0.53));
}

void BrowserView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (window() != m_window) {
        if (m_window)
            m_window->removeEventFilter(this);
        m_window = window();
        m_window->installEventFilter(this);
    }
    updateScene();
}

void BrowserView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_model->disappeared();
}

bool BrowserView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window &&
        (event->type() == QEvent::ActivationChange || event->type() == QEvent::WindowStateChange ||
         event->type() == QEvent::Show || event->type() == QEvent::Hide))
        updateScene();
    return QWidget::eventFilter(watched, event);
}

void BrowserView::updateScene()
{
    // Active: the window is shown, not minimised, and the one the user works in.
    m_model->setSceneActive(m_window && m_window->isVisible() && !m_window->isMinimized() &&
                            m_window->isActiveWindow());
}
