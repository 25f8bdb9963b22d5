quillmar_test_folder(Notifications LINK QuillmarShell
    CLASSES
    NotificationAnswerEndToEndTest
    NotificationCenterBusTest
    NotificationControllerTest
    NotificationPreferencesViewTest
    RealAgentNoticeTest
    RequestNotificationsTest)
