quillmar_test_folder(Approvals LINK QuillmarShell
    CLASSES
    AnswersAndRulesTest
    ApplicationApprovalControlTest
    ApprovalEndToEndTest
    ApprovalSummaryTest
    RealAgentApprovalTest
    ReplyDraftsTest
    RequestLogEndToEndTest
    RequestLogModelTest
    ServerRequestTest)
