#include "App/FullScreenKeys.h"

#include <QShortcut>
#include <QWidget>

namespace FullScreenKeys {

QList<QKeySequence> keys()
{
    QList<QKeySequence> keys{QKeySequence(Qt::Key_F11)};
    for (const auto &sequence : QKeySequence::keyBindings(QKeySequence::FullScreen)) {
        if (!sequence.isEmpty() && !keys.contains(sequence))
            keys.append(sequence);
    }
    return keys;
}

QString text()
{
    QStringList names;
    for (const auto &sequence : keys())
        names.append(sequence.toString(QKeySequence::NativeText));
    return names.join(QStringLiteral(" or "));
}

void install(QWidget *window)
{
    for (const auto &sequence : keys()) {
        auto *shortcut = new QShortcut(sequence, window);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, window, [window] { toggle(window); });
    }
}

void toggle(QWidget *window)
{
    window->setWindowState(window->windowState() ^ Qt::WindowFullScreen);
}

} // namespace FullScreenKeys
