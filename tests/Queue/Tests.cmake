quillmar_test_folder(Queue LINK QuillmarClient
    CLASSES
    QueueRulesTest
    QueueSyncTest)
