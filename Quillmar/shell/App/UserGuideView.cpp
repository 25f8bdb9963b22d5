#include "App/UserGuideView.h"

#include "App/GuidePDF.h"
#include "Kit/Icons.h"
#include "Kit/ScreenBar.h"
#include "Kit/Theme.h"
#include "Platform/AppResources.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QSaveFile>
#include <QStandardPaths>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {
const QString guideFileName = QStringLiteral("Quillmar-User-Guide.pdf");

QWidget *unavailableView(QWidget *parent)
{
    auto *view = new QWidget(parent);
    view->setObjectName(QStringLiteral("guideUnavailable"));
    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->setSpacing(10);
    layout->addStretch(1);
    auto *icon = new QLabel(view);
    icon->setPixmap(Icons::symbolOr(QStringLiteral("doc"), QStringLiteral("text-x-generic")).pixmap(48, 48));
    icon->setAlignment(Qt::AlignHCenter);
    layout->addWidget(icon);
    QFont title = Theme::title2Font();
    title.setBold(true);
    auto *heading = Theme::label(QObject::tr("Guide unavailable"), title, {}, view);
    heading->setAlignment(Qt::AlignHCenter);
    layout->addWidget(heading);
    auto *description =
        Theme::secondaryLabel(QObject::tr("The bundled PDF could not be found. Reinstall the latest Quillmar update."),
                              QApplication::font(), view);
    description->setAlignment(Qt::AlignHCenter);
    description->setWordWrap(true);
    layout->addWidget(description);
    layout->addStretch(1);
    return view;
}
} // namespace

UserGuideView::UserGuideView(QWidget *parent)
    : InfoSheet(tr("Quillmar User Guide"), {640, 620}, {820, 800}, parent), m_guide(guideFile())
{
    if (!m_guide.isEmpty()) {
        auto *share = new QToolButton;
        share->setObjectName(QStringLiteral("shareButton"));
        share->setText(tr("Share / Save PDF"));
        share->setIcon(Icons::symbolOr(QStringLiteral("square.and.arrow.up"), QStringLiteral("document-send")));
        share->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        share->setPopupMode(QToolButton::InstantPopup);
        auto *menu = new QMenu(share);
        menu->addAction(tr("Open in PDF viewer"), this,
                        [this] { QDesktopServices::openUrl(QUrl::fromLocalFile(m_guide)); });
        menu->addAction(tr("Save a copy\u2026"), this, &UserGuideView::chooseCopyDestination);
        share->setMenu(menu);
        bar()->addTrailing(share);
    }
    bar()->addDoneButton();

    if (m_guide.isEmpty()) {
        setContent(unavailableView(this));
    } else {
        m_viewer = new GuidePDF(QUrl::fromLocalFile(m_guide), this);
        setContent(m_viewer);
    }
}

QString UserGuideView::guideFile()
{
    return AppResources::find(guideFileName);
}

QString UserGuideView::saveCopy(const QString &guide, const QString &destination)
{
    QFile source(guide);
    if (!source.open(QIODevice::ReadOnly))
        return tr("The guide could not be read: %1").arg(source.errorString());
    QSaveFile target(destination);
    if (!target.open(QIODevice::WriteOnly) || target.write(source.readAll()) < 0 || !target.commit())
        return tr("The copy could not be saved: %1").arg(target.errorString());
    return {};
}

void UserGuideView::chooseCopyDestination()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString destination = QFileDialog::getSaveFileName(this, tr("Save a copy of the guide"),
                                                             QDir(folder).filePath(guideFileName), tr("PDF (*.pdf)"));
    if (destination.isEmpty())
        return;
    const QString failure = saveCopy(m_guide, destination);
    if (failure.isEmpty())
        return;
    QMessageBox box(QMessageBox::Warning, tr("Quillmar User Guide"), failure, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
