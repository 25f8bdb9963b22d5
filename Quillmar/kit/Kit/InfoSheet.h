#pragma once

#include <QSize>
#include <QWidget>

class QVBoxLayout;
class ScreenBar;

// The skeleton of a screen of information shown as a sheet or a single window (About, privacy, the
// user guide, usage): the dark scheme on the window background, a bar with the title and the
// screen's buttons, and below it either a scrolled column of parts or content of the screen's own.
class InfoSheet : public QWidget
{
    Q_OBJECT

public:
    struct Column
    {
        int maximumWidth = QWIDGETSIZE_MAX;
        int inset = 0;
        int spacing = 0;
        // Centred in the available width; else aligned to the leading edge.
        bool centred = false;
    };

    // A valid `minimumSize` and `idealSize` bound the sheet and give the size it asks for.
    explicit InfoSheet(const QString &title, QSize minimumSize = {}, QSize idealSize = {}, QWidget *parent = nullptr);

    ScreenBar *bar() const { return m_bar; }
    // Puts a scrolled column below the bar; its parts are added in order above a closing stretch.
    void setColumn(const Column &column);
    void addPart(QWidget *part);
    void addPart(QLayout *part);
    QWidget *columnWidget() const { return m_column; }
    // Puts `content` below the bar, filling the rest of the sheet.
    void setContent(QWidget *content);

    QSize sizeHint() const override;

private:
    QVBoxLayout *m_layout;
    ScreenBar *m_bar;
    QSize m_idealSize;
    QWidget *m_column = nullptr;
    QVBoxLayout *m_parts = nullptr;
};
