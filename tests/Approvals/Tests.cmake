quillmar_test_folder(Approvals LINK QuillmarShell
    CLASSES
    ApprovalSummaryTest
    RequestLogEndToEndTest
    RequestLogModelTest
    ServerRequestTest)
