// A window for the desktop-control tests: four colour blocks, a composer and two buttons. It writes
// every pointer press, wheel turn, key and closing request as one line on its standard output, and can
// refuse to close or take its time.
//
//   desktop_test_window [--class C] [--refuse-close] [--slow-close] [--steal-focus] [--dialog] [--busy]
//                       [--x X --y Y --width W --height H]
//
// With "--tree FILE" it is a plain window whose accessible objects are scripted (ScriptedTreeWindow.cpp).

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRect>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

int runScriptedTree(int argc, char **argv, const QString &windowClass, const QString &treeFile, QRect frame);

// Last: Xlib's macros would collide with Qt's names.
#include <X11/Xlib.h>

namespace {
void report(const QString &line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class Blocks : public QWidget
{
public:
    bool refuseClose = false;
    bool slowClose = false;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const int w = width() / 2;
        const int h = height() / 2;
        painter.fillRect(0, 0, w, h, QColor(255, 0, 0));
        painter.fillRect(w, 0, width() - w, h, QColor(0, 255, 0));
        painter.fillRect(0, h, w, height() - h, QColor(0, 0, 255));
        painter.fillRect(w, h, width() - w, height() - h, QColor(255, 255, 0));
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        report(QStringLiteral("press %1 %2 %3")
                   .arg(event->position().x())
                   .arg(event->position().y())
                   .arg(int(event->button())));
    }
    void wheelEvent(QWheelEvent *event) override { report(QStringLiteral("wheel %1").arg(event->angleDelta().y())); }
    void keyPressEvent(QKeyEvent *event) override
    {
        const auto codePoints = event->text().toUcs4();
        if (!codePoints.isEmpty() && QChar::isPrint(codePoints.first()))
            report(QStringLiteral("text ") + QString::fromLatin1(event->text().toUtf8().toHex()));
        else
            report(QStringLiteral("key %1 %2").arg(event->key()).arg(int(event->modifiers())));
    }
    void closeEvent(QCloseEvent *event) override
    {
        report(QStringLiteral("close"));
        if (refuseClose) {
            event->ignore();
        } else if (slowClose) {
            event->ignore();
            QTimer::singleShot(8000, qApp, &QApplication::quit);
        } else {
            event->accept();
        }
    }
};
} // namespace

int main(int argc, char **argv)
{
    // The window class comes from the application name, which must be set before the application exists.
    QString windowClass = QStringLiteral("QuillmarTestWindow");
    for (int index = 1; index + 1 < argc; ++index) {
        if (qstrcmp(argv[index], "--class") == 0)
            windowClass = QString::fromLocal8Bit(argv[index + 1]);
    }
    for (int index = 1; index + 1 < argc; ++index) {
        if (qstrcmp(argv[index], "--tree") == 0)
            return runScriptedTree(argc, argv, windowClass, QString::fromLocal8Bit(argv[index + 1]),
                                   QRect(50, 40, 1000, 700));
    }
    QApplication::setApplicationName(windowClass);
    QApplication application(argc, argv);
    const auto arguments = application.arguments();
    const auto number = [&](const QString &flag, int fallback) {
        const auto index = arguments.indexOf(flag);
        return index > 0 && index + 1 < arguments.size() ? arguments.at(index + 1).toInt() : fallback;
    };

    Blocks window;
    window.setWindowTitle(QStringLiteral("Codex test"));
    window.refuseClose = arguments.contains(QStringLiteral("--refuse-close"));
    window.slowClose = arguments.contains(QStringLiteral("--slow-close"));
    window.setFocusPolicy(Qt::StrongFocus);
    auto *layout = new QVBoxLayout(&window);
    auto *composer = new QTextEdit;
    composer->setFocusPolicy(Qt::NoFocus);
    composer->setFixedHeight(40);
    composer->setPlaceholderText(QStringLiteral("Ask Codex"));
    layout->addStretch();
    layout->addWidget(composer);
    auto *send = new QPushButton(QStringLiteral("Send"));
    send->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(send, 0, Qt::AlignRight);
    if (arguments.contains(QStringLiteral("--busy"))) {
        auto *stop = new QPushButton(QStringLiteral("Stop"));
        stop->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(stop, 0, Qt::AlignRight);
    }
    window.setGeometry(number(QStringLiteral("--x"), 50), number(QStringLiteral("--y"), 40),
                       number(QStringLiteral("--width"), 1000), number(QStringLiteral("--height"), 700));
    window.show();

    // A quit popup, only when asked for: an unshown dialog would still be listed as a window.
    if (arguments.contains(QStringLiteral("--dialog"))) {
        auto *dialog = new QMessageBox(QMessageBox::Question, QStringLiteral("Quit Codex?"),
                                       QStringLiteral("A task is still running."), QMessageBox::Cancel, &window);
        auto *quit = dialog->addButton(QStringLiteral("Quit"), QMessageBox::AcceptRole);
        QObject::connect(quit, &QPushButton::clicked, &application, [] {
            report(QStringLiteral("pressed Quit"));
            QTimer::singleShot(0, qApp, &QApplication::quit);
        });
        QTimer::singleShot(0, dialog, [dialog] { dialog->open(); });
    }

    // Another program that keeps the keyboard: it takes the focus back whenever it loses it.
    if (arguments.contains(QStringLiteral("--steal-focus"))) {
        auto *timer = new QTimer(&window);
        QObject::connect(timer, &QTimer::timeout, &window, [&window] { window.activateWindow(); });
        timer->start(10);
    }
    report(QStringLiteral("shown %1").arg(QCoreApplication::applicationPid()));
    return application.exec();
}
