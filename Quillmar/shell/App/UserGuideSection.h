#pragma once

#include "Kit/FormSection.h"

#include <QPointer>

class Sheet;

// The "Help" section of a settings form: opens the About sheet, the user guide and the privacy sheet,
// each in a sheet of its own over the section's window.
class UserGuideSection : public FormSection
{
    Q_OBJECT

public:
    explicit UserGuideSection(QWidget *parent = nullptr);

    // Whether each sheet is shown.
    bool showing() const { return m_showing; }
    bool privacy() const { return m_privacy; }
    bool about() const { return m_about; }

    void showGuide();
    void showPrivacy();
    void showAbout();

    // The sheet that is open, if any (tests).
    Sheet *openSheet() const;

Q_SIGNALS:
    void sheetsChanged();

private:
    void present(QWidget *content, const QString &title, bool UserGuideSection::*flag);

    bool m_showing = false;
    bool m_privacy = false;
    bool m_about = false;
    QPointer<Sheet> m_sheet;
};
