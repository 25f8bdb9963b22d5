quillmar_test_folder(Approvals LINK QuillmarShell
    CLASSES
    ApprovalSummaryTest
    ReplyDraftsTest
    RequestLogEndToEndTest
    RequestLogModelTest
    ServerRequestTest)
