quillmar_test_folder(Notifications LINK QuillmarClient QuillmarFleet QuillmarRelay
    SOURCES NoticeAnswers.h PushFleet.h
    CLASSES
    NotificationAnswerEndToEndTest
    NotificationAnswerRelayTest
    NotificationCenterBusTest
    NotificationControllerTest
    PushRegistrationTest
    PushSettingsTest
    RealAgentNoticeTest
    RequestNotificationsTest)
# The settings view, with the widgets that the models' executable does not link.
quillmar_test_folder(NotificationsViews FOLDER Notifications LINK QuillmarShell
    CLASSES
    NotificationPreferencesViewTest
    PushEndToEndTest)
