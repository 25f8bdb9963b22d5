quillmar_test_folder(QuillmarUpdater LINK QuillmarUpdater
    CLASSES
    CrashScanTest
    ReportStoreTest)
