quillmar_test_folder(Notifications LINK QuillmarClient QuillmarFleet
    CLASSES
    NotificationAnswerEndToEndTest
    NotificationCenterBusTest
    NotificationControllerTest
    RealAgentNoticeTest
    RequestNotificationsTest)
# The settings view, with the widgets that the models' executable does not link.
quillmar_test_folder(NotificationsViews FOLDER Notifications LINK QuillmarShell
    CLASSES
    NotificationPreferencesViewTest)
