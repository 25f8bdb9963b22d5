quillmar_test_folder(Queue LINK QuillmarClient
    CLASSES
    QueueEditTest
    QueueEndToEndTest
    QueueRulesTest
    QueueSendTest
    QueueStorageTest
    QueueSyncTest)
# The Queue tab and its editor: their models on the fleet and their widgets, against real fleets.
quillmar_test_folder(QueueViews FOLDER Queue LINK QuillmarShell
    SOURCES QueueTabFixtures.h
    CLASSES
    OutboxViewTest
    QueueEditorTest
    QueueModelTest
    QueueTabEndToEndTest)
target_include_directories(tst_QueueViews PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/App)
