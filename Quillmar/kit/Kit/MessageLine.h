#pragma once

#include <QLabel>

// One line of feedback under a screen's controls: an error in red, a warning in the warning colour
// or a status in the secondary colour. Hidden while empty; its text is always plain text, and it can
// be selected and copied.
class MessageLine : public QLabel
{
    Q_OBJECT

public:
    enum class Kind
    {
        Status,
        Warning,
        Error
    };

    explicit MessageLine(QWidget *parent = nullptr);

    void setError(const QString &message);
    void setWarning(const QString &message);
    void setStatus(const QString &message);
    void clear();
    Kind kind() const { return m_kind; }

private:
    void present(const QString &message, Kind kind);

    Kind m_kind = Kind::Status;
};
