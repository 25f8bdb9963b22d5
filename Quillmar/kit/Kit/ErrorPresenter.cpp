#include "Kit/ErrorPresenter.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace {
// Every window's presenter: an error that one window alerts is not alerted by another as well.
QList<QPointer<ErrorPresenter>> &presenters()
{
    static QList<QPointer<ErrorPresenter>> all;
    return all;
}

int depth(const QWidget *widget)
{
    int levels = 0;
    for (; widget && !widget->isWindow(); widget = widget->parentWidget())
        ++levels;
    return levels;
}
} // namespace

ErrorSource::ErrorSource(QWidget *screen, const QObject *subject, Alert alert, std::function<QString()> error,
                         std::function<void()> dismiss)
    : QObject(screen), m_subject(subject), m_alert(std::move(alert)), m_error(std::move(error)),
      m_dismiss(std::move(dismiss))
{
    // A screen shown later, or in a window shown later, presents what is waiting then.
    screen->installEventFilter(this);
}

QWidget *ErrorSource::screen() const
{
    return static_cast<QWidget *>(parent());
}

QMessageBox *ErrorSource::shownAlert() const
{
    const auto *presenter = ErrorPresenter::of(screen());
    return presenter->alertSource() == this ? presenter->alert() : nullptr;
}

void ErrorSource::errorChanged()
{
    ErrorPresenter::of(screen())->update();
}

bool ErrorSource::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show)
        errorChanged();
    return QObject::eventFilter(watched, event);
}

InlineError::InlineError(QWidget *screen, const QObject *subject) : QObject(screen), m_subject(subject) {}

QWidget *InlineError::screen() const
{
    return static_cast<QWidget *>(parent());
}

ErrorPresenter::ErrorPresenter(QWidget *window) : QObject(window), m_window(window)
{
    auto &all = presenters();
    all.removeAll(nullptr);
    all.append(this);
}

bool ErrorPresenter::alerts(const QObject *subject) const
{
    return m_alert && m_source && m_source->subject() == subject;
}

bool ErrorPresenter::alertedElsewhere(const QObject *subject) const
{
    const auto &all = presenters();
    return std::any_of(all.cbegin(), all.cend(), [this, subject](const QPointer<ErrorPresenter> &presenter) {
        return presenter && presenter != this && presenter->alerts(subject);
    });
}

bool ErrorPresenter::shownInline(const QObject *subject) const
{
    const auto lines = m_window->findChildren<InlineError *>();
    return std::any_of(lines.cbegin(), lines.cend(), [subject](const InlineError *line) {
        return line->subject() == subject && line->screen()->isVisible();
    });
}

ErrorPresenter *ErrorPresenter::of(QWidget *widget)
{
    auto *window = widget->window();
    if (auto *presenter = window->findChild<ErrorPresenter *>(QString(), Qt::FindDirectChildrenOnly))
        return presenter;
    return new ErrorPresenter(window);
}

void ErrorPresenter::update()
{
    if (m_alert) {
        // The alert follows its error: a new text replaces the old one, a cleared error takes it away.
        const auto error = m_source ? m_source->error() : QString();
        if (!error.isEmpty()) {
            m_alert->setText(error);
            return;
        }
        m_alert->close();
        return;
    }
    if (auto *source = nextSource())
        present(source);
}

ErrorSource *ErrorPresenter::nextSource() const
{
    // The first subject in error, shown by the screen most inside the window.
    ErrorSource *chosen = nullptr;
    for (auto *source : m_window->findChildren<ErrorSource *>()) {
        if (!source->screen()->isVisible() || source->error().isEmpty() || alertedElsewhere(source->subject()) ||
            shownInline(source->subject()))
            continue;
        if (!chosen)
            chosen = source;
        else if (source->subject() == chosen->subject() && depth(source->screen()) > depth(chosen->screen()))
            chosen = source;
    }
    return chosen;
}

void ErrorPresenter::present(ErrorSource *source)
{
    m_source = source;
    m_alert = new QMessageBox(source->alert().icon, source->alert().title, source->error(), QMessageBox::Ok, m_window);
    m_alert->setTextFormat(Qt::PlainText);
    m_alert->setAttribute(Qt::WA_DeleteOnClose);
    m_alert->setWindowModality(Qt::WindowModal);
    // OK, Escape or closing the alert in any other way all acknowledge the error.
    connect(m_alert, &QMessageBox::finished, this, &ErrorPresenter::finished);
    m_alert->open();
}

void ErrorPresenter::finished()
{
    const QPointer<ErrorSource> source = m_source;
    m_alert = nullptr;
    m_source = nullptr;
    if (source && !source->error().isEmpty())
        source->dismiss();
    // Another subject's error waiting behind this one comes next, once this alert has gone, in this
    // window or in another that left this one's error to it.
    for (const auto &presenter : std::as_const(presenters())) {
        if (presenter)
            QTimer::singleShot(0, presenter, &ErrorPresenter::update);
    }
}
