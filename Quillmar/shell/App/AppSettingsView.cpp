#include "App/AppSettingsView.h"

#include "App/AppSettings.h"
#include "App/FullScreenKeys.h"
#include "App/ScreenRegistry.h"
#include "Kit/FormSection.h"
#include "Kit/Theme.h"
#include "Kit/Toggle.h"

#include <QVBoxLayout>

QString AppSettingsView::fullScreenCaption()
{
    return QStringLiteral("Applies the next time the main window opens. Press %1 to enter or leave full screen.")
        .arg(FullScreenKeys::text());
}

AppSettingsView::AppSettingsView(AppSettings &settings, OpenWindow openWindow, QWidget *parent)
    : QWidget(parent), m_settings(settings), m_fullScreen(new Toggle(QStringLiteral("Open Quillmar in full screen")))
{
    setWindowTitle(QStringLiteral("Quillmar Settings"));
    setFixedSize(500, 650);
    Theme::preferDark(this);
    Theme::useWindowBackground(this);

    auto *form = new Form(this);
    const auto &screens = ScreenRegistry::current();
    ScreenContext context;
    context.openWindow = std::move(openWindow);
    form->addWidget(screens.create(Screen::UserGuideSection));
    form->addSection(QStringLiteral("iPhone registration"))
        ->addRow(screens.create(Screen::RegistrationStatusView, context));
    form->addSection(QStringLiteral("Notifications"))->addRow(screens.create(Screen::NotificationPreferencesView));
    form->addWidget(screens.create(Screen::DownloadLocationSettings));
    form->addWidget(screens.create(Screen::RelayServerSection));

    auto *mainWindow = form->addSection(QStringLiteral("Main window"));
    m_fullScreen->setChecked(m_settings.openInFullScreen());
    mainWindow->addRow(m_fullScreen);
    mainWindow->setFooter(fullScreenCaption());
    // Stored at once; windows that are already open are left as they are.
    connect(m_fullScreen, &Toggle::toggled, this, [this](bool on) { m_settings.setOpenInFullScreen(on); });
    connect(&m_settings, &AppSettings::openInFullScreenChanged, this,
            [this] { m_fullScreen->setChecked(m_settings.openInFullScreen()); });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addWidget(form);
}
