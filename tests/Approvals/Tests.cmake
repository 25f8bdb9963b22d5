quillmar_test_folder(Approvals LINK QuillmarShell
    CLASSES
    AnswersAndRulesTest
    ApprovalSummaryTest
    ReplyDraftsTest
    RequestLogEndToEndTest
    RequestLogModelTest
    ServerRequestTest)
