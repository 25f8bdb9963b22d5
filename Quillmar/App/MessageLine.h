#pragma once

#include <QLabel>

// One line of feedback under a screen's controls: an error in red or a status in the secondary
// colour. Hidden while empty; its text is always plain text.
class MessageLine : public QLabel
{
    Q_OBJECT

public:
    enum class Kind
    {
        Status,
        Error
    };

    explicit MessageLine(QWidget *parent = nullptr);

    void setError(const QString &message);
    void setStatus(const QString &message);
    void clear();
    Kind kind() const { return m_kind; }

private:
    void present(const QString &message, Kind kind);

    Kind m_kind = Kind::Status;
};
