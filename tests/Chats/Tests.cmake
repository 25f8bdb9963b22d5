# The chat screens' tests drive real widgets, so the folder links the shell.
quillmar_test_folder(Chats LINK QuillmarShell PkgConfig::LIBHEIF
    SOURCES
    AttachmentFixtures.cpp AttachmentFixtures.h
    CLASSES
    AttachmentStorageTest
    AttachmentStripTest
    ChatActionsTest
    ChatListTest
    ChatOperationsEndToEndTest
    ChatOperationsTest
    ChatTaskStateTest
    ChatTimelineEndToEndTest
    ChatTimelineModelTest
    ConversationSendTest
    ConversationViewTest
    FileImportTest
    HandOffTest
    MessageComposerTest
    OpeningChatsTest
    PhotoImportTest
    TimelineEntriesTest
    WorkspacePickerTest)
