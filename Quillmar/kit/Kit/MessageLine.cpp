#include "Kit/MessageLine.h"

#include "Kit/Theme.h"

MessageLine::MessageLine(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFont(Theme::captionFont());
    QLabel::hide();
}

void MessageLine::setError(const QString &message)
{
    present(message, Kind::Error);
}

void MessageLine::setWarning(const QString &message)
{
    present(message, Kind::Warning);
}

void MessageLine::setStatus(const QString &message)
{
    present(message, Kind::Status);
}

void MessageLine::clear()
{
    present({}, Kind::Status);
}

void MessageLine::present(const QString &message, Kind kind)
{
    m_kind = kind;
    switch (kind) {
    case Kind::Status:
        Theme::setTextColor(this, Theme::secondaryTextColor());
        break;
    case Kind::Warning:
        Theme::setTextColor(this, Theme::warningColor());
        break;
    case Kind::Error:
        Theme::setTextColor(this, Theme::errorColor());
        break;
    }
    setText(message);
    setVisible(!message.isEmpty());
}
