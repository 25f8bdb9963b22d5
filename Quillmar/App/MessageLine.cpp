#include "App/MessageLine.h"

#include "App/Theme.h"

MessageLine::MessageLine(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setFont(Theme::captionFont());
    QLabel::hide();
}

void MessageLine::setError(const QString &message)
{
    present(message, Kind::Error);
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
    auto palette = this->palette();
    palette.setColor(QPalette::WindowText, kind == Kind::Error ? Theme::errorColor() : Theme::secondaryTextColor());
    setPalette(palette);
    setText(message);
    setVisible(!message.isEmpty());
}
