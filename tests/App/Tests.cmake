quillmar_test_folder(App LINK QuillmarShell QuillmarScreenTour
    SOURCES FakeAppServices.h LocaleScope.h 
    CLASSES
    AppSettingsViewTest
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
    UsageViewModelTest
    UsageViewTest
    WidgetKitTest
    WindowRouterTest)
