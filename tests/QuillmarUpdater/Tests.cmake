quillmar_test_folder(QuillmarUpdater LINK QuillmarUpdaterViews
    CLASSES
    CrashScanTest
    ReportStoreTest
    UpdateComponentTest
    UpdateFeedTest)
