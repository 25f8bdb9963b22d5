#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <functional>

class QWidget;

// A screen's claim to show the error of what it shows (a client). While the screen is visible, the
// error goes to the alert of the screen's window; call errorChanged() whenever the error changes.
class ErrorSource : public QObject
{
    Q_OBJECT

public:
    struct Alert
    {
        QString title;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
    };

    // `subject` is what fails: screens of one window that show the same subject share one alert.
    // `error` reads the error (empty: none); `dismiss` acknowledges it when the alert goes away.
    ErrorSource(QWidget *screen, const QObject *subject, Alert alert, std::function<QString()> error,
                std::function<void()> dismiss);

    QWidget *screen() const;
    const QObject *subject() const { return m_subject; }
    const Alert &alert() const { return m_alert; }
    QString error() const { return m_error(); }
    void dismiss() const { m_dismiss(); }
    // The alert that shows this source's error, if its window shows one for it now.
    QMessageBox *shownAlert() const;

    void errorChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<const QObject> m_subject;
    Alert m_alert;
    std::function<QString()> m_error;
    std::function<void()> m_dismiss;
};

// A screen that shows a subject's error in a line of its own: while that screen is visible, its window
// does not alert the same error as well.
class InlineError : public QObject
{
    Q_OBJECT

public:
    InlineError(QWidget *screen, const QObject *subject);

    QWidget *screen() const;
    const QObject *subject() const { return m_subject; }

private:
    QPointer<const QObject> m_subject;
};

// The error alerts of one window: one alert at a time, and one error alerted once, by the screen most
// inside the window among those that show it, and by one window only. Errors of other subjects wait
// for the alert to go.
class ErrorPresenter : public QObject
{
    Q_OBJECT

public:
    // The presenter of the window that holds `widget`, made on first use and owned by the window.
    static ErrorPresenter *of(QWidget *widget);

    QMessageBox *alert() const { return m_alert; }
    ErrorSource *alertSource() const { return m_source; }
    // Looks at the sources of the window again: shows, updates or closes the alert.
    void update();
    // Whether this window's alert shows that subject's error now.
    bool alerts(const QObject *subject) const;

private:
    explicit ErrorPresenter(QWidget *window);
    ErrorSource *nextSource() const;
    bool alertedElsewhere(const QObject *subject) const;
    bool shownInline(const QObject *subject) const;
    void present(ErrorSource *source);
    void finished();

    QWidget *m_window;
    QPointer<QMessageBox> m_alert;
    QPointer<ErrorSource> m_source;
};
