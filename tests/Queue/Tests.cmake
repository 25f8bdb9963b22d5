quillmar_test_folder(Queue LINK QuillmarClient
    CLASSES
    QueueEditTest
    QueueEndToEndTest
    QueueRulesTest
    QueueSendTest
    QueueStorageTest
    QueueSyncTest)
