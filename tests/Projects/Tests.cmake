quillmar_test_folder(Projects LINK QuillmarShell
    CLASSES
    ProjectLinkControlTest
    ProjectLinkEndToEndTest
    ProjectReferenceTest)
