quillmar_test_folder(Approvals LINK QuillmarShell
    CLASSES
    AnswersAndRulesTest
    ApplicationApprovalControlTest
    ApprovalEndToEndTest
    ApprovalSummaryTest
    ElicitationFormTest
    RealAgentApprovalTest
    ReplyDraftsTest
    RequestCardTest
    RequestLogEndToEndTest
    RequestLogModelTest
    ReviewWindowTest
    ServerRequestTest)
