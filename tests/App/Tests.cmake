quillmar_test_folder(App LINK QuillmarShell QuillmarScreenTour
    SOURCES LocaleScope.h MainWindowLaunch.h ShellFakes.h
    CLASSES
    AppSettingsViewTest
    ChatApprovalTest
    ChatControlsEndToEndTest
    ChatsTabEndToEndTest
    ContentModelTest
    ContentViewTest
    FullScreenOnOpenTest
    HelpScreensTest
    HostMenuTest
    HostNavigationTest
    LaunchModeTest
    LinkRelayTest
    LinuxWordsTest
    QuillmarAppTest
    UsageEndToEndTest
    UsageLimitNoticeTest
    UsageStateTest
    UsageViewModelTest
    UsageViewTest
    WidgetKitTest
    WindowRouterTest
    WorkspacePickerEndToEndTest)
