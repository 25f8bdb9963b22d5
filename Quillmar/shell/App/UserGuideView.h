#pragma once

#include "Kit/InfoSheet.h"

#include <QString>

class GuidePDF;

// The sheet that shows the user guide. Where the desktop would offer a share sheet, its menu opens
// the guide in the desktop's PDF viewer or saves a copy.
class UserGuideView : public InfoSheet
{
    Q_OBJECT

public:
    explicit UserGuideView(QWidget *parent = nullptr);

    // The guide's file, looked up anew on every call; empty when it is not installed.
    static QString guideFile();

    // The viewer; nullptr when the guide was not found.
    GuidePDF *viewer() const { return m_viewer; }
    // Copies the guide to destination, replacing what is there; an error's sentence, or empty.
    static QString saveCopy(const QString &guide, const QString &destination);

private:
    void chooseCopyDestination();

    const QString m_guide;
    GuidePDF *m_viewer = nullptr;
};
