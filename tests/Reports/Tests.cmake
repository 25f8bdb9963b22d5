quillmar_test_folder(Reports LINK QuillmarShell
    CLASSES
    AppReportMailboxModelTest
    ReportsEndToEndTest)
